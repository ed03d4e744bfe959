#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/domain/enums.h"

namespace korvessa {

// A body the bridge refuses with 400; the message never quotes the body.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parameters of a signing request, read from the body object or from
// its member "data" when that is an object.
struct SignParameters {
    std::string fileBase64;
    std::string fileName = "document";
    std::string pin;
    std::int64_t terminalIndex = 0;
    int type = 1;
    std::string profile;
    std::int64_t id = 0;
    std::string digitKey;
};

// Pure helpers of the HTTP bridge: no server, no providers.
struct BridgeRequest {
    static constexpr int kMaxJsonDepth = 64;

    // Parses a body as one JSON object. Throws BadRequest for malformed
    // UTF-8, nesting deeper than kMaxJsonDepth, a syntax error (named by its
    // byte offset only) or a value that is not an object.
    // `bodyOffset` maps an offset of `body` to the one the caller received,
    // when `body` is a text derived from it (SignBodyReader).
    static nlohmann::json parseObject(std::string_view body,
                                      const std::function<std::size_t(std::size_t)>& bodyOffset = {});
    // Reads the parameters. A member of the wrong JSON type throws
    // nlohmann's type_error (an internal error, as for any other caller
    // mistake the bridge does not name); a number that is not finite or
    // beyond ±2^53 throws BadRequest.
    static SignParameters readSignParameters(nlohmann::json body);

    static SignatureType signatureTypeFromInt(int type);
    static SignatureLevel signatureLevelFromString(std::string_view profile);
    // The extension of fileName's last path component (dot included, lower
    // case) when it is 1 to 10 letters or digits; else the type's default.
    static std::string extensionForType(SignatureType type, std::string_view fileName);
};

}  // namespace korvessa
