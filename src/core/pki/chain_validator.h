#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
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

// Builds the signer's chain from embedded candidates and trusted CA
// certificates, and checks each link's signature. Issuers are matched by the
// name text X509Parser forms, not by key identifiers. Stateless.
class ChainValidator {
public:
    // Never throws: problems become warnings and errors of the result.
    static ChainBuildResult buildChain(const std::vector<Bytes>& candidates, ByteView signer,
                                       const std::vector<CertificateInfo>& trusted);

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

private:
    friend struct ChainValidatorTestAccess;  // the unit test reaches the helpers through it

    // The first candidate that parses and whose subject equals `issuerName`.
    static std::optional<Bytes> _findIssuerInList(const std::string& issuerName, const std::vector<Bytes>& candidates);
    static std::optional<HashAlgorithm> _hashAlgFromSigOid(std::string_view oid);
    static void _requireCaIssuers(ChainBuildResult& result);
};

}  // namespace korvessa::crypto
