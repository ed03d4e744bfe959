/*
 * Extends a signer's chain through Authority Information Access caIssuers addresses. complete asks
 * the chain builder how far the candidates reach and reads the http caIssuers URLs of the last
 * certificate. It downloads them through the injected HttpFetch until one yields a new issuer,
 * then rebuilds the chain. _issuersFrom turns one URL into verified issuers of one child, reusing
 * bodies from a URL-keyed cache guarded by m_mutex. certificatesOf splits a body into
 * certificates, and caIssuersUrls extracts the addresses; neither keeps state.
 */
#include "core/pki/ca_issuers_fetcher.h"

#include <algorithm>
#include <set>

#include "core/der/der_reader.h"
#include "core/pki/certificate_parts.h"
#include "core/pki/chain_validator.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kAiaOid = "1.3.6.1.5.5.7.1.1";
constexpr std::string_view kCaIssuersOid = "1.3.6.1.5.5.7.48.2";  // id-ad-caIssuers
constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr std::uint8_t kUriTag = der::tag::contextPrimitive(6);  // GeneralName uniformResourceIdentifier

// An http:// URI without blanks or control characters; anything else (https,
// ldap, file) is not fetched.
std::optional<std::string> plainHttpUrl(ByteView octets) {
    const std::string text(octets.begin(), octets.end());
    // Seven octets is the scheme alone, so an address needs at least one character after the
    // scheme, and the prefix loop below never reads past the text.
    if (text.size() <= 7) return std::nullopt;
    for (std::size_t i = 0; i < 7; ++i) {
        const char c = static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
        if (c != "http://"[i]) return std::nullopt;
    }
    // Every octet must lie in 0x21..0x7E, which rejects spaces, control characters and any
    // non-ASCII byte.
    for (const unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    return text;
}

bool contains(const std::vector<Bytes>& list, ByteView item) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Bytes& b) { return std::equal(b.begin(), b.end(), item.begin(), item.end()); });
}

}  // namespace

CaIssuersFetcher::CaIssuersFetcher(HttpFetch fetch) : m_fetch(std::move(fetch)) {}

std::vector<std::string> CaIssuersFetcher::caIssuersUrls(ByteView certificate) {
    //   AuthorityInfoAccessSyntax  ::= SEQUENCE SIZE (1..MAX) OF AccessDescription
    //   AccessDescription  ::=  SEQUENCE {
    //           accessMethod          OBJECT IDENTIFIER,
    //           accessLocation        GeneralName  }
    std::vector<std::string> urls;
    forEachExtension(certificate, [&](const ExtensionView& e) {
        if (e.oid != kAiaOid) return;
        der::Reader value(e.value), descriptions;
        if (!value.readSequence(descriptions)) return;
        while (!descriptions.empty()) {
            der::Reader description;
            std::string method;
            der::Element location;
            // A description that is not a SEQUENCE ends the scan of this extension, keeping the
            // URLs already found; one with an unreadable method or location is only skipped.
            if (!descriptions.readSequence(description)) return;
            if (!description.readOid(method) || !description.readElement(location)) continue;
            if (method != kCaIssuersOid || location.tag != kUriTag) continue;
            if (auto url = plainHttpUrl(location.content)) urls.push_back(std::move(*url));
        }
    });
    return urls;
}

std::vector<Bytes> CaIssuersFetcher::certificatesOf(ByteView body) {
    std::vector<Bytes> out;
    // A body that parses as a certificate counts only when the certificate fills it exactly, since
    // parseCertificate ignores trailing bytes; a certificate followed by extra octets yields
    // nothing.
    if (const auto single = splitCertificate(body)) {
        if (single->encoding.size() == body.size()) out.emplace_back(body.begin(), body.end());
        return out;
    }
    //   ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT SignedData }
    //   SignedData ::= SEQUENCE { version, digestAlgorithms SET, encapContentInfo SEQUENCE,
    //                             certificates [0] IMPLICIT CertificateSet OPTIONAL, ... }
    der::Reader top(body), contentInfo, explicitContent, signedData, certificates;
    std::string type;
    // The three skips pass over version, digestAlgorithms and encapContentInfo; a SignedData
    // without the [0] certificates field gives an empty list.
    if (!top.readSequence(contentInfo) || !contentInfo.readOid(type) || type != kSignedDataOid ||
        !contentInfo.readTagged(der::tag::contextConstructed(0), explicitContent) ||
        !explicitContent.readSequence(signedData) || !signedData.skip() || !signedData.skip() || !signedData.skip() ||
        !signedData.readTagged(der::tag::contextConstructed(0), certificates))
        return out;
    // Elements that are not SEQUENCEs or do not parse are skipped, while an unreadable element
    // ends the list.
    while (!certificates.empty() && out.size() < kMaxCertificatesPerBody) {
        der::Element element;
        if (!certificates.readElement(element)) break;
        if (element.tag == der::tag::kSequence && splitCertificate(element.encoding))
            out.emplace_back(element.encoding.begin(), element.encoding.end());
    }
    return out;
}

std::vector<Bytes> CaIssuersFetcher::_issuersFrom(const std::string& url, ByteView child) const {
    std::vector<Bytes> fetched;
    bool cached = false;
    {
        // The lock covers only the lookup. The download runs unlocked, so two threads may fetch
        // the same URL, and emplace keeps whichever answer was stored first.
        std::lock_guard lock(m_mutex);
        if (auto it = m_cache.find(url); it != m_cache.end()) {
            fetched = it->second;
            cached = true;
        }
    }
    if (!cached) {
        if (!m_fetch) return {};
        FetchRequest request;
        request.method = "GET";
        request.url = url;
        request.timeout = kRequestTimeout;
        // Starts as a failure so the variable holds a value before the call replaces it; a
        // transport that throws ends the attempt like a failed reply.
        Result<HttpReply> reply = Failure{AppException("no transport")};
        try {
            reply = m_fetch(request);
        } catch (const std::exception&) {
            return {};
        }
        if (reply.isFailure() || reply.value().status != 200 || reply.value().body.size() > kMaxBodyBytes) return {};
        fetched = certificatesOf(reply.value().body);
        // Only answers are kept: an address that failed may answer on the
        // next verification.
        if (!fetched.empty()) {
            std::lock_guard lock(m_mutex);
            // Once kMaxCachedUrls addresses are stored, new answers are still used but not kept.
            if (m_cache.size() < kMaxCachedUrls) m_cache.emplace(url, fetched);
        }
    }
    // Cached or fresh, the certificates are filtered again for each child, because one body may
    // hold certificates unrelated to this child.
    const auto childParts = splitCertificate(child);
    if (!childParts) return {};
    std::vector<Bytes> issuers;
    for (const Bytes& candidate : fetched) {
        const auto parts = splitCertificate(candidate);
        // The name comparison runs first; only certificates named as the child's issuer are
        // checked for being a CA and for a signature over the child.
        if (parts && ChainValidator::sameName(parts->subject.encoding, childParts->issuer.encoding) &&
            ChainValidator::isCaCertificate(candidate) && ChainValidator::verifyIssuerSignature(child, candidate))
            issuers.push_back(candidate);
    }
    return issuers;
}

std::vector<Bytes> CaIssuersFetcher::complete(ByteView signer, std::vector<Bytes> candidates,
                                              const std::vector<CertificateInfo>& trusted) const {
    // URLs tried in this call, so an address that gave nothing is not downloaded again when a
    // later step names it.
    std::set<std::string> tried;
    std::size_t fetches = 0;
    while (fetches < kMaxFetches) {
        // Rebuilt after every gain, so the next round starts from the new end of the chain.
        const ChainBuildResult chain = ChainValidator::buildChain(candidates, signer, trusted);
        if (chain.isComplete || chain.certificates.empty()) break;
        const Bytes& last = chain.certificates.back().der;
        bool grew = false;
        // The first URL that adds an issuer ends the round. With kMaxFetches 4, two dead addresses
        // and then a good one spend three fetches, leaving one for the next level.
        for (const std::string& url : caIssuersUrls(last)) {
            if (fetches == kMaxFetches) break;
            if (!tried.insert(url).second) continue;
            ++fetches;
            for (Bytes& issuer : _issuersFrom(url, last)) {
                // Issuers already among the candidates add nothing; when every one found is known
                // the chain cannot change, so the search ends.
                if (contains(candidates, issuer)) continue;
                candidates.push_back(std::move(issuer));
                grew = true;
            }
            if (grew) break;
        }
        if (!grew) break;
    }
    return candidates;
}

}  // namespace korvessa::crypto
