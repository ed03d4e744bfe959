#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"
#include "core/domain/models.h"

namespace korvessa::crypto {

// One member of a built chain.
struct CertWithDer {
    CertificateInfo info;
    Bytes der;
};

struct ChainBuildResult {
    std::vector<CertWithDer> certificates;  // the signer first, each followed by its issuer
    bool isComplete = false;                // ends at a trusted CA or at a self-signed certificate
    bool isTrusted = false;                 // reaches a certificate of the trusted list
    std::optional<std::string> trustAnchor; // subjectCN of the trusted certificate reached
    std::vector<std::string> warnings;      // produced while building, in order
    // Faults of the chain itself that make any signature over it invalid:
    // "Issuer at chain position N is not a CA certificate." (N counts from
    // the signer at 0). A chain with errors is never trusted.
    std::vector<std::string> errors;
};

// What the RFC 5280 6.1 rules that need a time say about a built chain.
struct PathCheck {
    std::vector<std::string> errors;    // the signature is invalid
    std::vector<std::string> warnings;  // nothing shows it valid: indeterminate at best
    bool passed() const { return errors.empty() && warnings.empty(); }
};

// Builds the signer's chain from embedded candidates and trusted CA
// certificates, and checks each link. Issuers are matched by their Name's
// DER (RFC 5280 7.1), never by the display text X509Parser forms: "O=a,CN=b"
// is also what a one-RDN name whose O value is "a,CN=b" displays. Stateless.
class ChainValidator {
public:
    // Real chains have three to five members; the builder stops well beyond
    // that, so that a signature carrying a long ladder of certificates that
    // issue one another costs a bounded number of steps.
    static constexpr std::size_t kMaxChainLength = 16;

    // Never throws: problems become warnings and errors of the result. An
    // unknown critical extension anywhere in the chain (RFC 5280 4.2) makes
    // it untrusted with a warning; an issuer that is not a CA, or one whose
    // pathLenConstraint is exceeded, and a signer whose key usage allows
    // neither digitalSignature nor nonRepudiation are errors.
    static ChainBuildResult buildChain(const std::vector<Bytes>& candidates, ByteView signer,
                                       const std::vector<CertificateInfo>& trusted);

    // The rules that need a time: every certificate within its validity at
    // `at` (the signing time when one is claimed, else `present`); one that
    // was valid then but has expired by `present` is a warning, since a
    // claimed signing time proves nothing. Each link's signature (errors
    // "Issuer signature invalid at chain position N."); SHA-1 and MD5
    // signatures and RSA keys under 2048 bits are warnings "Weak algorithm:
    // …" instead, never checked and never valid.
    static PathCheck checkPath(const ChainBuildResult& chain, DateTime at, DateTime present);

    // One entry per member but the last: entry i tells whether member i is
    // signed by member i + 1.
    static std::vector<bool> verifyChainSignatures(const std::vector<CertWithDer>& chain);

    // Whether `issuer`'s public key verifies `child`'s signature over its
    // TBSCertificate. SHA-256/384/512 with RSA (PKCS#1 v1.5) or ECDSA on
    // P-256/384/521 only; anything else, and any error, is false.
    static bool verifyIssuerSignature(ByteView child, ByteView issuer) noexcept;

    // The same check over any signed structure (a certificate, a CRL, an OCSP
    // response): `signature` made with `signatureAlgorithmOid` over
    // `signedBytes`, against the key of a DER SubjectPublicKeyInfo. Never throws.
    static bool verifySignedBytes(std::string_view signatureAlgorithmOid, ByteView signedBytes, ByteView signature,
                                  ByteView subjectPublicKeyInfo) noexcept;

    // RFC 5280 4.2.1.9 / 4.2.1.3: basicConstraints with cA TRUE, and
    // keyCertSign set when a key-usage extension is present. False for
    // anything that is not a well-formed certificate.
    static bool isCaCertificate(ByteView der) noexcept;

    // RFC 5280 7.1: two DER Names are the same name when they are equal
    // octet for octet, or when RDN by RDN they hold the same attribute types
    // with values that match after PrintableString and UTF8String values
    // are case-folded (ASCII) and their insignificant spaces removed.
    static bool sameName(ByteView a, ByteView b) noexcept;

    // "Weak algorithm: …" when a certificate signature algorithm is SHA-1 or
    // MD5 based; nullopt otherwise.
    static std::optional<std::string> weakSignatureAlgorithm(std::string_view oid);

private:
    friend struct ChainValidatorTestAccess;  // the unit test reaches the helpers through it

    // The first candidate that splits and whose subject is `issuerName` (DER).
    static std::optional<Bytes> _findIssuerInList(ByteView issuerName, const std::vector<Bytes>& candidates);
    static std::optional<HashAlgorithm> _hashAlgFromSigOid(std::string_view oid);
    static void _requireCaIssuers(ChainBuildResult& result);
    static void _checkExtensions(ChainBuildResult& result);
};

}  // namespace korvessa::crypto
