#pragma once

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/domain/models.h"
#include "core/pki/revocation_checker.h"

namespace korvessa::crypto {

// Long-term validation data cannot be collected: the chain does not reach a
// trusted anchor, a certificate is revoked, or an endpoint gave no answer.
// `what()` is a whole sentence for the user.
class ValidationDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a signature at level LT carries so that it can be validated without
// the network later (ETSI EN 319 122-1 5.5, EN 319 132-1 5.5, ISO 32000-2
// 12.8.4.3): the certificates of its chain, and for each of them but the
// anchor one revocation answer of its issuer.
struct ValidationData {
    std::vector<Bytes> certificates;   // the signer first, each followed by its issuer, the anchor last
    std::vector<Bytes> ocspResponses;  // DER OCSPResponse
    std::vector<Bytes> crls;           // DER CertificateList

    bool empty() const { return certificates.empty() && ocspResponses.empty() && crls.empty(); }

    // Builds the chain of `signer` from `candidates` and `trusted` and asks
    // each member's own OCSP responders and CRL distribution points (through
    // RevocationChecker, bounded as it is), unless `embedded` already holds
    // a fresh answer. Throws ValidationDataError.
    static ValidationData collect(ByteView signer, const std::vector<Bytes>& candidates,
                                  const std::vector<CertificateInfo>& trusted, const HttpFetch& fetch,
                                  const EmbeddedRevocation& embedded = {}, DateTime at = now());

    // The BasicOCSPResponse inside a successful OCSPResponse (RFC 6960
    // 4.2.1), the form CAdES revocation-values and a PDF's DSS carry;
    // nullopt when it is not one.
    static std::optional<Bytes> basicOcspResponse(ByteView ocspResponse);
};

}  // namespace korvessa::crypto
