/*
 * Helpers for reading the application server's replies. quotedBody turns raw bytes into one
 * bounded line of text for error messages. getBounded streams a GET through SecureHttp while
 * capping the body it keeps. signedManifest accepts a 200 answer as a JSON object only when
 * ManifestSignature::verify holds for it.
 */
#include "core/net/server_reply.h"

#include <stdexcept>

namespace korvessa::net {

std::string ServerReply::quotedBody(ByteView body) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < body.size()) {
        // This counts characters, not bytes, and is checked before decoding, so the ellipsis
        // appears only when input remains after 200 characters; a body of exactly 200 characters
        // gets none.
        if (chars == kMaxQuotedBodyChars) {
            out += "\xE2\x80\xA6";  // …
            break;
        }
        const std::uint8_t b0 = body[i];
        std::size_t len = 0;
        if (b0 < 0x80) len = 1;
        else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3;
        else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4;
        bool valid = len > 0 && i + len <= body.size();
        for (std::size_t k = 1; valid && k < len; ++k) valid = (body[i + k] & 0xC0) == 0x80;
        // The first two bytes settle the range. E0 80 80 gives cp 0, an overlong form, and ED A0
        // 80 gives 0xD800, a surrogate; both are rejected.
        if (valid && len == 3) {
            const unsigned cp = ((b0 & 0x0Fu) << 12) | ((body[i + 1] & 0x3Fu) << 6);
            valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        }
        // In the same way, F0 80 gives 0 (overlong) and F4 90 gives 0x110000, which is above the
        // Unicode limit.
        if (valid && len == 4) {
            const unsigned cp = ((b0 & 0x07u) << 18) | ((body[i + 1] & 0x3Fu) << 12);
            valid = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Skipping a single byte lets the next valid sequence be read again. For example, C3
            // 41 yields U+FFFD and then 'A'.
            i += 1;
        } else if (len == 1) {
            out.push_back(b0 < 0x20 || b0 == 0x7F ? ' ' : static_cast<char>(b0));
            i += 1;
        } else {
            out.append(reinterpret_cast<const char*>(body.data() + i), len);
            i += len;
        }
        ++chars;
    }
    return out;
}

std::string ServerReply::statusMessage(long status, ByteView body) {
    return "HTTP " + std::to_string(status) + ": " + quotedBody(body);
}

HttpResponse ServerReply::getBounded(const SecureHttp& http, const std::string& url, std::chrono::milliseconds timeout,
                                     std::size_t maxBytes, const std::string& tooLargeMessage) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    Bytes body;
    bool tooLarge = false;
    HttpResponse response;
    try {
        response = http.send(request, [&](ByteView chunk) {
            // Returning false stops the transfer. The flag lets the catch below tell this stop
            // apart from a network error.
            if (body.size() + chunk.size() > maxBytes) {
                tooLarge = true;
                return false;
            }
            body.insert(body.end(), chunk.begin(), chunk.end());
            return true;
        });
    } catch (const HttpError&) {
        if (tooLarge) throw std::runtime_error(tooLargeMessage);
        throw;
    }
    response.body = std::move(body);
    return response;
}

nlohmann::ordered_json ServerReply::signedManifest(const HttpResponse& response, const ManifestKeys& keys,
                                                   const std::string& mismatchMessage) {
    if (response.status != 200) throw std::runtime_error(statusMessage(response.status, response.body));
    // With exceptions off, malformed JSON becomes a discarded value instead of a parse exception,
    // so it gets the same mismatch message.
    auto document = nlohmann::ordered_json::parse(response.body.begin(), response.body.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object() || !ManifestSignature::verify(document, keys))
        throw std::runtime_error(mismatchMessage);
    return document;
}

}  // namespace korvessa::net
