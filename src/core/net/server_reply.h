#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/bytes.h"
#include "core/net/http_client.h"
#include "core/net/manifest_signature.h"
#include "core/net/secure_http.h"

namespace korvessa::net {

// What the trust store and the update service share when they talk to the
// application's server.
class ServerReply {
public:
    static constexpr std::size_t kMaxQuotedBodyChars = 200;

    // "HTTP <status>: <body>" with the body as plain text of at most 200
    // characters: invalid UTF-8 and control characters become replacement
    // characters and spaces, and a longer body ends in "…". An error page
    // of any size so stays one readable line, and nothing in it is markup
    // to whoever shows it.
    static std::string statusMessage(long status, ByteView body);
    static std::string quotedBody(ByteView body);

    // GET through `http` that keeps at most `maxBytes` of body; a larger
    // body stops the transfer and throws std::runtime_error(tooLargeMessage).
    // Network errors pass through as HttpError.
    static HttpResponse getBounded(const SecureHttp& http, const std::string& url, std::chrono::milliseconds timeout,
                                   std::size_t maxBytes, const std::string& tooLargeMessage);

    // The body of a 200 answer as a signed manifest: another status throws
    // statusMessage; a body that is not a JSON object, or whose signatures do
    // not both hold, throws std::runtime_error(mismatchMessage).
    static nlohmann::ordered_json signedManifest(const HttpResponse& response, const ManifestKeys& keys,
                                                 const std::string& mismatchMessage);
};

}  // namespace korvessa::net
