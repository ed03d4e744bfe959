#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/domain/models.h"
#include "core/pki/revocation_checker.h"

namespace korvessa::crypto {

// Finds the intermediate certificates that neither a signature nor the trust
// folders hold through the Authority Information Access caIssuers entries of
// the chain itself (RFC 5280 4.2.2.1): a signer's card rarely carries its
// issuing CA, and users should not have to install every intermediate by hand.
//
// The addresses come from certificates nobody trusts yet, so every step is
// bounded: plain http only (an https address would need the very chain being
// built), at most kMaxFetches downloads per chain, each within kRequestTimeout
// and kMaxBodyBytes, and a downloaded certificate is kept only when it is a
// CA whose subject is the child's issuer and whose key verifies the child's
// signature. Whether the chain then reaches a trusted anchor is still the
// chain builder's decision: nothing fetched is ever trusted for being found.
//
// Bodies are a DER certificate (application/pkix-cert) or a certs-only
// PKCS#7 SignedData (application/pkcs7-mime), as RFC 5280 allows. Answers
// are kept by URL for the fetcher's lifetime (the verifier makes one per
// signature it judges), at most kMaxCachedUrls of them. Thread-safe.
class CaIssuersFetcher {
public:
    static constexpr std::size_t kMaxFetches = 4;
    static constexpr std::chrono::seconds kRequestTimeout{8};
    static constexpr std::size_t kMaxBodyBytes = 256u << 10;
    static constexpr std::size_t kMaxCachedUrls = 64;
    static constexpr std::size_t kMaxCertificatesPerBody = 16;

    explicit CaIssuersFetcher(HttpFetch fetch);

    // `candidates` and whatever issuers the chain of `signer` needed from
    // the network to go on (the signer's issuer, its issuer, ...) until the
    // chain built from them and `trusted` ends at a trusted or self-signed
    // certificate, names no more http caIssuers address, or the bound is
    // reached. Never throws; a failed download only ends the search.
    std::vector<Bytes> complete(ByteView signer, std::vector<Bytes> candidates,
                                const std::vector<CertificateInfo>& trusted) const;

    // The http caIssuers URLs of a certificate, in order; empty for none or
    // for a malformed extension.
    static std::vector<std::string> caIssuersUrls(ByteView certificate);
    // The certificates of a body: one DER certificate, or the certificates
    // of a certs-only SignedData ContentInfo. Empty when it is neither.
    static std::vector<Bytes> certificatesOf(ByteView body);

private:
    // The issuers of `child` that one download from `url` gives.
    std::vector<Bytes> _issuersFrom(const std::string& url, ByteView child) const;

    HttpFetch m_fetch;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, std::vector<Bytes>> m_cache;
};

}  // namespace korvessa::crypto
