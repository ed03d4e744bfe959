#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/result.h"
#include "core/base/time_format.h"
#include "core/der/der_reader.h"
#include "core/domain/enums.h"
#include "core/domain/timestamp_auth.h"
#include "core/net/http_client.h"
#include "core/net/secure_http.h"

namespace korvessa::net {

// The account the authority wants, as the `timestampAuth` setting chooses:
// nothing, HTTP Basic (RFC 7617), or the Kamu SM identity header (the user
// name is the customer number). Views into the caller's storage.
struct TsaAuthentication {
    TimestampAuth scheme = TimestampAuth::none;
    std::string_view username;
    std::string_view password;
};

// Obtains an RFC 3161 timestamp token over HTTP(S) through SecureHttp.
// Stateless apart from OpenSSL's process-wide DRBG, which draws the nonces
// and is safe from any thread. Calls are synchronous and independent.
class TsaClient {
public:
    // Bound on one attempt, the TLS fallback retry included.
    static constexpr std::chrono::seconds kRequestTimeout{30};

    // The DER TimeStampToken (a CMS ContentInfo) for `imprint`, the digest
    // computed with `algorithm`. Never throws: every failure is a
    // CryptoException whose message says what went wrong. Basic
    // authentication is sent only when `username` is not empty.
    static Result<Bytes> requestTimestamp(ByteView imprint, HashAlgorithm algorithm, std::string_view password,
                                          const std::string& url, std::string_view username);
    // The same with the HTTP client and the per-attempt time limit given.
    static Result<Bytes> requestTimestamp(ByteView imprint, HashAlgorithm algorithm, std::string_view password,
                                          const std::string& url, std::string_view username,
                                          const SecureHttp& http, std::chrono::milliseconds timeout);

    // With the authentication given (the ones above send Basic for a user name).
    static Result<Bytes> requestTimestamp(ByteView imprint, HashAlgorithm algorithm, const std::string& url,
                                          const TsaAuthentication& auth);
    static Result<Bytes> requestTimestamp(ByteView imprint, HashAlgorithm algorithm, const std::string& url,
                                          const TsaAuthentication& auth, const SecureHttp& http,
                                          std::chrono::milliseconds timeout);

    // The genTime of a TimeStampToken (RFC 3161 2.4.2); nullopt when the
    // token does not read as one.
    static std::optional<DateTime> genTimeOf(ByteView token);

private:
    friend struct TsaClientTestAccess;  // the unit test reaches the helpers through it

    // One request and its evaluation.
    static Result<Bytes> _attempt(bool certReq, ByteView imprint, HashAlgorithm algorithm, const std::string& url,
                                  const TsaAuthentication& auth, const SecureHttp& http,
                                  std::chrono::milliseconds timeout);
    // TimeStampReq DER (RFC 3161 2.4.1) with the nonce given as its value.
    static Bytes _buildRequest(ByteView imprint, HashAlgorithm algorithm, std::uint64_t nonce, bool certReq);
    // A fresh 63-bit nonce: eight random octets with the top bit cleared.
    static std::uint64_t _generateNonce();
    static std::uint64_t _bytesToBigInt(ByteView octets);
    static HttpHeaders _headers(std::string_view username, std::string_view password);
    // The headers for `auth`; the Kamu SM identity is made over `imprint`.
    static HttpHeaders _headers(const TsaAuthentication& auth, ByteView imprint);
    // The outcome of an HTTP response: the token, or the failure's text
    // (without the "Timestamp request failed: " of transport errors). A 200
    // answer that is no TimeStampResp but holds strings is a refusal in the
    // Kamu SM manner, and its strings are the reason.
    static Result<Bytes> _evaluate(long status, ByteView body, ByteView imprint, HashAlgorithm algorithm,
                                   std::uint64_t nonce);
    // The first UTF8String of the first PKIFreeText after the status;
    // nullopt when there is none or the structure is malformed.
    static std::optional<std::string> _extractStatusString(ByteView pkiStatusInfo);
    static std::string _summarizeBody(ByteView body);
    static std::string _httpStatusHint(long status);
    // RFC 3161 2.4.2: the token must answer this request (same imprint and
    // algorithm, same nonce). An empty text when it does.
    static std::string _checkToken(ByteView token, ByteView imprint, HashAlgorithm algorithm, std::uint64_t nonce);
    // The contents of the token's TSTInfo SEQUENCE; throws TsaParseError.
    static der::Reader _tstInfo(ByteView token);
    static bool _isRetryable(std::string_view message);
};

}  // namespace korvessa::net
