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
    // The certificate names revocation endpoints and none of them gave an
    // acceptable answer. Over plain HTTP anyone on the path can drop the
    // requests, so this is no reason to think the certificate is good.
    bool unanswered = false;
    // The answer as it came (DER OCSPResponse or CRL), for validation data a
    // signature carries; empty without an answer.
    Bytes evidence;
    bool embedded = false;  // the answer came with the signature, not from the network
    // From an answer that says revoked: since when (the earlier of the
    // revocation time and an invalidity date the answer gives), and the
    // CRLReason code (RFC 5280 5.3.1) when it names one.
    std::optional<DateTime> revokedSince;
    std::optional<int> revocationReason;
    // Revoked, but after the time a timestamp proves the signature existed,
    // and for a reason that casts no doubt on the key's use before then:
    // `revoked` is false, and the verdict names the date (revokedSince).
    bool revokedAfterProvenTime = false;

    static RevocationStatus notChecked(std::string detail);
};

// The revocation verdict over a whole chain, as `verify --json` reports it.
enum class RevocationOutcome { good, revoked, unknown, notChecked };
std::string_view revocationOutcomeName(RevocationOutcome outcome);  // "good", "revoked", "unknown", "notChecked"

struct ChainRevocation {
    // Member i of the chain (the signer first) as answered about by its
    // issuer, member i + 1; the last member, the trust anchor, has none.
    std::vector<RevocationStatus> statuses;
    // revoked when any answer says so; unknown when a member names endpoints
    // and none answered; good when every member got an answer; notChecked
    // otherwise, with the first member's reason.
    RevocationOutcome outcome = RevocationOutcome::notChecked;
    std::string reason;
};

// Validation data a signature carries (CAdES revocation-values, XAdES
// RevocationValues, a PDF's DSS): asked before any network endpoint.
struct EmbeddedRevocation {
    std::vector<Bytes> ocspResponses;  // DER OCSPResponse
    std::vector<Bytes> crls;           // DER CertificateList
    bool empty() const { return ocspResponses.empty() && crls.empty(); }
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
    // A certificate names as many endpoints as its issuer likes: only the
    // first two of each kind are asked, all at once, and every request of
    // one verification ends within kTotalTimeout.
    static constexpr std::size_t kMaxUrlsPerKind = 2;
    static constexpr std::chrono::seconds kTotalTimeout{15};
    // RFC 6960 4.2.2.1: without nextUpdate, newer information is always
    // available; an answer older than this is a replay as far as we know.
    static constexpr std::chrono::hours kMaxAgeWithoutNextUpdate{7 * 24};
    // Clocks of responders and of this machine differ a little.
    static constexpr std::chrono::minutes kClockSkew{5};

    // `issuer` is the DER of the certificate that issued `certificate`;
    // answers are judged fresh at `at`. The first two OCSP responders and
    // the first two CRL distribution points (http and https only) are asked
    // in parallel; the first acceptable answer in that order counts.
    static RevocationStatus check(ByteView certificate, ByteView issuer, const HttpFetch& fetch, DateTime at = now());

    // Every member of `chain` (signer first, each followed by its issuer)
    // but the last, all at once. Only a chain that reached a trusted anchor
    // by verified links may make the verifier call the hosts it names: with
    // `contact` false nothing is fetched, and a member that names endpoints
    // is not checked.
    // An answer in `embedded` that is authentic and fresh at `at` stands
    // for a member without any request; only members without one are asked
    // (when `contact` allows).
    // `provenTime` is the time a valid timestamp proves the signature (or
    // token) existed. With it, an embedded answer also stands when it was
    // fresh then or was made since (a responder's word given after that
    // time speaks for it, however long ago it expired), and a revocation
    // after it for a reason other than a compromise is no revocation of
    // the signature (revokedAfterProvenTime). Network answers are always
    // judged fresh at `at`.
    static ChainRevocation checkChain(const std::vector<Bytes>& chain, bool contact, const HttpFetch& fetch,
                                      DateTime at = now(), const EmbeddedRevocation& embedded = {},
                                      std::optional<DateTime> provenTime = std::nullopt);

    // An answer in `embedded` about `certificate` that is authentic and
    // timely (fresh at `at`, or as checkChain says with `provenTime`): the
    // first that says revoked, else the first; nullopt when none is.
    static std::optional<RevocationStatus> checkEmbedded(ByteView certificate, ByteView issuer,
                                                         const EmbeddedRevocation& embedded, DateTime at,
                                                         std::optional<DateTime> provenTime = std::nullopt);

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
    // With `provenTime`, "fresh" is as checkChain says, and a delegated
    // responder's certificate is judged at producedAt, when it signed.
    static std::optional<RevocationStatus> _readOcspResponse(ByteView response, ByteView certificate, ByteView issuer,
                                                             DateTime at,
                                                             std::optional<DateTime> provenTime = std::nullopt);
    // An answer only from a well-formed CRL of the certificate's issuer name,
    // signed by the issuer's key, whose nextUpdate has not passed (with
    // `provenTime`: that is timely as checkChain says) and that carries no
    // critical extension other than issuingDistributionPoint.
    static std::optional<RevocationStatus> _readCrl(ByteView crl, ByteView certificate, ByteView issuer, DateTime at,
                                                    std::optional<DateTime> provenTime = std::nullopt);

    // http(s) URLs of the certificate's OCSP responders (AIA) and CRL
    // distribution points (CDP), in order: URIs whose scheme is http or
    // https, cut at the first blank. Never throw: on malformed input they
    // return what they found before it.
    static std::vector<std::string> _extractOcspUrls(ByteView certificate);
    static std::vector<std::string> _extractCdpUrls(ByteView certificate);
    // Over an extension's value (the content of its extnValue OCTET STRING).
    static std::vector<std::string> _parseAiaUrls(ByteView extensionValue);
    static std::vector<std::string> _parseCrlDistributionPoints(ByteView extensionValue);
};

}  // namespace korvessa::crypto
