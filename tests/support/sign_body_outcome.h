#pragma once

// What the bridge makes of a /sign body, read the two ways it can be: held
// whole and parsed at once (the behaviour to keep), or streamed through
// SignBodyReader in pieces. The two must agree on the refusal, the
// parameters and the document's bytes; a test and a fuzzer check it.
// Header-only, so the fuzz build needs nothing of the test support library.

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/browser/bridge_request.h"
#include "core/browser/sign_body_reader.h"

namespace korvessa::test {

struct SignBodyOutcome {
    // The refusal, or empty.
    std::string error;
    std::string fileName, pin;
    bool hasDocument = false;
    // The document's bytes; nullopt when it is not Base64.
    std::optional<Bytes> document;
    bool operator==(const SignBodyOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SignBodyOutcome& o) {
    return os << "{error '" << o.error << "', fileName '" << o.fileName << "', pin '" << o.pin << "', document "
              << (!o.hasDocument ? std::string("none")
                  : o.document   ? std::to_string(o.document->size()) + " bytes"
                                 : std::string("invalid"))
              << "}";
}

namespace detail {

template <class F>
SignBodyOutcome outcomeOf(F read) {
    SignBodyOutcome o;
    try {
        read(o);
    } catch (const BadRequest& e) {
        o = SignBodyOutcome{};
        o.error = std::string("bad request: ") + e.what();
    } catch (const nlohmann::json::exception&) {
        o = SignBodyOutcome{};
        o.error = "json error";
    }
    return o;
}

inline void take(SignBodyOutcome& o, const SignParameters& p) {
    o.fileName = p.fileName;
    o.pin = p.pin;
    o.hasDocument = !p.fileBase64.empty();
}

}  // namespace detail

// The body held whole and parsed at once.
inline SignBodyOutcome readSignBodyWhole(const std::string& body) {
    return detail::outcomeOf([&](SignBodyOutcome& o) {
        const SignParameters p = BridgeRequest::readSignParameters(BridgeRequest::parseObject(body));
        detail::take(o, p);
        if (o.hasDocument) o.document = base64Decode(p.fileBase64);
    });
}

// The body fed to SignBodyReader `pieceSize` bytes at a time, its document
// staged in `folder` (emptied first). Throws std::logic_error where the reader
// breaks its own promises (still reading after finish, a document it lost).
inline SignBodyOutcome readSignBodyStreamed(const std::string& body, std::size_t pieceSize,
                                            const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    return detail::outcomeOf([&](SignBodyOutcome& o) {
        SignBodyReader reader(folder);
        for (std::size_t at = 0; at < body.size(); at += pieceSize)
            reader.feed(std::string_view(body).substr(at, pieceSize));
        reader.finish();
        if (reader.status() != SignBodyReader::Status::reading)
            throw std::logic_error("the reader stopped reading a body it was given whole");
        const SignParameters p = BridgeRequest::readSignParameters(
            BridgeRequest::parseObject(reader.kept(), [&](std::size_t k) { return reader.bodyOffset(k); }));
        detail::take(o, p);
        if (!o.hasDocument) return;
        const auto document = reader.document(p.fileBase64);
        if (!document) throw std::logic_error("the reader has no document for the body's reference");
        if (document->validBase64) o.document = readFileBytes(document->path);
    });
}

}  // namespace korvessa::test
