#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/result.h"
#include "core/base/time_format.h"

namespace korvessa::crypto {

struct RevocationStatus {
    bool checked = false;        // an OCSP responder or a CRL gave an acceptable answer
    bool revoked = false;        // that answer says the certificate is revoked
    std::string source = "none"; // "OCSP", "CRL" or "none"
    std::string detail;          // a text for the user

    static RevocationStatus notChecked(std::string detail);
};

// One HTTP exchange as the revocation checker needs it. The crypto module
// holds no network code: the caller injects the transport (the verification
// provider wires net::revocationFetch(), a plain client with system trust).
struct FetchRequest {
    std::string method;       // "GET" or "POST"
    std::string url;
    Bytes body;               // POST only
    std::string contentType;  // of the body; empty for none
    std::chrono::milliseconds timeout{0};  // bound on the whole exchange
};

struct HttpReply {
    long status = 0;
    Bytes body;
};

// A Failure when no complete HTTP response arrived (refused, timed out, ...).
// An HTTP error status is a reply like any other.
using HttpFetch = std::function<Result<HttpReply>(const FetchRequest&)>;

// Asks whether a certificate is revoked: its first OCSP responder (RFC 6960)
// and then each CRL distribution point (RFC 5280) in turn, until one gives an
// answer that is authentic, fresh and about this certificate. Stateless.
class RevocationChecker {
public:
    static constexpr std::chrono::seconds kRequestTimeout{8};

    // `issuer` is the DER of the certificate that issued `certificate`;
    // answers are judged fresh at `at`. Requests are made one after another.
    static RevocationStatus check(ByteView certificate, ByteView issuer, const HttpFetch& fetch, DateTime at = now());

    // The DER OCSPRequest for one certificate: a single CertID with SHA-1
    // hashes, no version, requestor name, nonce or extensions. Throws
    // std::runtime_error when either certificate is malformed.
    static Bytes buildOcspRequest(ByteView certificate, ByteView issuer);

private:
    friend struct RevocationCheckerTestAccess;  // the unit test reaches the helpers through it

    // Nullopt when the endpoint gave no acceptable answer: a transport error,
    // an HTTP status other than 200, or a reply that _readOcspResponse or
    // _readCrl refuses.
    static std::optional<RevocationStatus> _checkOcsp(ByteView certificate, ByteView issuer, const std::string& url,
                                                      const HttpFetch& fetch, DateTime at);
    static std::optional<RevocationStatus> _checkCrl(ByteView certificate, ByteView issuer, const std::string& url,
                                                     const HttpFetch& fetch, DateTime at);

    // An answer only from a successful, well-formed BasicOCSPResponse signed
    // by the issuer or by a delegated responder it certified, and only from a
    // fresh SingleResponse (good or revoked) whose CertID names this certificate.
    static std::optional<RevocationStatus> _readOcspResponse(ByteView response, ByteView certificate, ByteView issuer,
                                                             DateTime at);
    // An answer only from a well-formed CRL of the certificate's issuer name,
    // signed by the issuer's key, whose nextUpdate has not passed and that
    // carries no critical extension other than issuingDistributionPoint.
    static std::optional<RevocationStatus> _readCrl(ByteView crl, ByteView certificate, ByteView issuer, DateTime at);

    // http(s) URLs of the certificate's OCSP responders (AIA) and CRL
    // distribution points (CDP), in order. Never throw: on malformed input
    // they return what they found before it.
    static std::vector<std::string> _extractOcspUrls(ByteView certificate);
    static std::vector<std::string> _extractCdpUrls(ByteView certificate);
    // Over an extension's value (the content of its extnValue OCTET STRING).
    static std::vector<std::string> _parseAiaUrls(ByteView extensionValue);
    static std::vector<std::string> _parseCrlDistributionPoints(ByteView extensionValue);
};

}  // namespace korvessa::crypto
