#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvessa::net {

// Authenticates the JSON documents of the application's server (trusted-CA
// manifest, update manifest). Such a document carries a "signature" member:
// the lower-case hex HMAC-SHA256 over the UTF-8 canonical JSON of all its
// other members, keyed with the response key of the build
// (build::kResponseHmacKey). The key is a 64-character hex text whose UTF-8
// bytes are the key as they stand: it is not hex-decoded.
//
// Both nlohmann::json and nlohmann::ordered_json are accepted; member order
// does not matter since the canonical form sorts the keys.
class SignedResponse {
public:
    static constexpr const char* kSignatureMember = "signature";

    // Recursively: objects with their members sorted by key, compared as
    // UTF-16 code units; arrays in order; strings with \" \\ \b \f \n \r \t,
    // \u00xx for other control characters and everything else as it stands;
    // integers in decimal (one beyond the signed 64-bit range counts as
    // floating point, as 64-bit JSON decoders read it); floating-point
    // numbers in their shortest round-trip form, keeping ".0" when integral
    // (2.50 -> 2.5, 3.0 -> 3.0, 1e21 -> 1e+21); no white space. Throws std::invalid_argument for what
    // JSON cannot hold (NaN, infinities, binary values) or nesting deeper
    // than kMaxDepth.
    static std::string canonicalJson(const nlohmann::json& value);
    static std::string canonicalJson(const nlohmann::ordered_json& value);

    // 64 lower-case hex digits of HMAC-SHA256 over canonicalJson(value).
    static std::string hmacOf(const nlohmann::json& value);
    static std::string hmacOf(const nlohmann::ordered_json& value);
    static std::string hmacOf(const nlohmann::json& value, std::string_view key);
    static std::string hmacOf(const nlohmann::ordered_json& value, std::string_view key);

    // False without a "signature" member (or for a value that is not an
    // object); otherwise whether it equals hmacOf of the object without it,
    // compared in constant time and case-sensitively. Throws
    // std::invalid_argument when "signature" is not a string.
    static bool verify(const nlohmann::json& document);
    static bool verify(const nlohmann::ordered_json& document);
    static bool verify(const nlohmann::json& document, std::string_view key);
    static bool verify(const nlohmann::ordered_json& document, std::string_view key);

    static constexpr int kMaxDepth = 512;
};

}  // namespace korvessa::net
