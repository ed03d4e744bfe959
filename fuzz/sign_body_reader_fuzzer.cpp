// SignBodyReader against the body parsed whole: whatever the body and however
// it is cut into pieces, the streamed reading must come to the same refusal,
// the same parameters and the same document bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/browser/bridge_request.h"
#include "core/browser/sign_body_reader.h"

namespace {
namespace fs = std::filesystem;
using namespace korvessa;

struct Outcome {
    std::string error;
    std::string fileName, pin;
    bool hasDocument = false;
    std::optional<Bytes> document;
    bool operator==(const Outcome&) const = default;
};

template <class F>
Outcome outcomeOf(F read) {
    Outcome o;
    try {
        read(o);
    } catch (const BadRequest& e) {
        o = Outcome{};
        o.error = std::string("bad request: ") + e.what();
    } catch (const nlohmann::json::exception&) {
        o = Outcome{};
        o.error = "json error";
    }
    return o;
}

void take(Outcome& o, const SignParameters& p) {
    o.fileName = p.fileName;
    o.pin = p.pin;
    o.hasDocument = !p.fileBase64.empty();
}

// A folder of its own, removed at exit (libFuzzer ends with exit()).
struct ScratchFolder {
    ScratchFolder() {
        std::string templ = (fs::temp_directory_path() / "sign-body-reader-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFolder scratch;
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const Outcome whole = outcomeOf([&](Outcome& o) {
        const SignParameters p = BridgeRequest::readSignParameters(BridgeRequest::parseObject(body));
        take(o, p);
        if (o.hasDocument) o.document = base64Decode(p.fileBase64);
    });

    const fs::path folder = scratch.path / "request";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const Outcome streamed = outcomeOf([&](Outcome& o) {
        SignBodyReader reader(folder);
        for (std::size_t at = 0; at < body.size(); at += piece) reader.feed(std::string_view(body).substr(at, piece));
        reader.finish();
        if (reader.status() != SignBodyReader::Status::reading) std::abort();
        const SignParameters p = BridgeRequest::readSignParameters(
            BridgeRequest::parseObject(reader.kept(), [&](std::size_t k) { return reader.bodyOffset(k); }));
        take(o, p);
        if (!o.hasDocument) return;
        const auto document = reader.document(p.fileBase64);
        if (!document) std::abort();
        if (document->validBase64) o.document = readFileBytes(document->path);
    });
    if (!(whole == streamed)) std::abort();
    return 0;
}
