#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/result.h"
#include "core/net/secure_http.h"

namespace korvessa::net {

// The account check of the Kamu SM timestamp service, which takes no HTTP
// Basic credentials. Each request carries an `identity` header: the hex of
//
//   ESYAReqEx ::= SEQUENCE {
//        userid                   INTEGER,        -- the customer number
//        salt                     OCTET STRING,   -- 16 random octets
//        iterationCount           INTEGER,        -- 100
//        iv                       OCTET STRING,   -- the salt again
//        encryptedMessageImprint  OCTET STRING }
//
// where the request's hash bytes are encrypted with AES-256-CBC (PKCS#7
// padding) under PBKDF2-HMAC-SHA256(password, salt, 100, 32 octets). The
// password itself never travels. The service answers a refused account with
// HTTP 200 and a small ASN.1 body whose strings hold the reason.
class KamusmClient {
public:
    static constexpr unsigned kIterations = 100;
    static constexpr std::size_t kSaltLength = 16;
    // The service's reasons are short; more is cut.
    static constexpr std::size_t kMaxMessageChars = 200;

    // The customer number as the INTEGER the service expects: decimal digits
    // only, at most 18 of them; nullopt for anything else.
    static std::optional<std::uint64_t> customerNumber(std::string_view text);

    // The DER ESYAReqEx for `hash` with the given 16-octet salt. Throws
    // std::invalid_argument for a salt of another length, std::runtime_error
    // when OpenSSL fails.
    static Bytes identity(std::uint64_t customer, std::string_view password, ByteView hash, ByteView salt);
    // The header value for `hash` with a fresh salt: lower-case hex of the
    // DER read as one unsigned number, so without leading zeros (the
    // service's own client prints it so). Throws std::invalid_argument when
    // `customer` is not a customer number.
    static std::string identityHeader(std::string_view customer, std::string_view password, ByteView hash);
    static std::string hexWithoutLeadingZeros(ByteView bytes);

    // The text strings of a DER body in document order (UTF8String,
    // PrintableString, IA5String, VisibleString, T61String), each trimmed,
    // at most eight of them; empty when the body holds none or is no DER.
    static std::vector<std::string> messagesOf(ByteView body);
    // The messages joined by "; " as plain text of at most kMaxMessageChars
    // characters: control characters and invalid UTF-8 never reach whoever
    // shows it.
    static std::string reasonOf(ByteView body);

    // The remaining timestamp credits of the account: an empty POST with
    // `credit_req` = customer number, `credit_req_time` = `nowMs` in decimal,
    // and the identity made over SHA-1 of the two texts one after the other.
    // The count is an answer string (or the whole plain-text body) that is a
    // number alone; any other answer fails with the service's text. Never
    // throws.
    static Result<std::uint64_t> requestCredits(const std::string& url, std::string_view customer,
                                                std::string_view password, const SecureHttp& http,
                                                std::chrono::milliseconds timeout, std::int64_t nowMs);
    static Result<std::uint64_t> requestCredits(const std::string& url, std::string_view customer,
                                                std::string_view password);
    // What the credit answer says; a failure with its text otherwise.
    static Result<std::uint64_t> _creditsOf(long status, ByteView body);
};

}  // namespace korvessa::net
