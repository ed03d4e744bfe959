/*
 * Tests CaIssuersFetcher, which follows caIssuers addresses in certificates to download missing
 * issuers through an injected HTTP fetch. Routes scripts the replies by URL and counts requests.
 * Ladder builds a root, two intermediates and a leaf, where each certificate names its issuer's
 * URL. The tests check that fetched issuers let ChainValidator reach the trusted root, that wrong
 * or malformed bodies are never added, and that only plain http addresses are followed. They also
 * check that a fetcher remembers answers per instance and stops after a fixed number of fetches.
 */
#include "core/pki/ca_issuers_fetcher.h"

#include <openssl/pkcs7.h>

#include <gtest/gtest.h>

#include <map>

#include "core/pki/chain_validator.h"
#include "core/pki/x509_parser.h"
#include "support/test_pki_builder.h"

namespace korvessa::crypto {
namespace {

using namespace test;

// Replies by URL and counts the requests; a URL without a route is refused.
struct Routes {
    std::map<std::string, Bytes> bodies;
    std::map<std::string, int> hits;
    HttpFetch fetch() {
        // The lambda captures this, so the Routes must outlive any fetcher holding it. Every
        // request must be a GET within the fetcher's timeout, and an unrouted URL gives a failed
        // Result, not an HTTP status.
        return [this](const FetchRequest& r) -> Result<HttpReply> {
            ++hits[r.url];
            EXPECT_EQ(r.method, "GET");
            EXPECT_LE(r.timeout, std::chrono::milliseconds(CaIssuersFetcher::kRequestTimeout));
            const auto it = bodies.find(r.url);
            if (it == bodies.end()) return Failure{AppException("Connection refused")};
            return Result<HttpReply>::ok(HttpReply{200, it->second});
        };
    }
    // Sum of the requests over all URLs.
    int total() const {
        int n = 0;
        for (const auto& [url, count] : hits) n += count;
        return n;
    }
};

// Builds a degenerate signed PKCS#7 holding only the given certificates, in order; sslCheck throws
// with the given label when any step fails.
Bytes certsOnly(const std::vector<const Bytes*>& certificates) {
    CHandle<PKCS7, PKCS7_free> p7(PKCS7_new());
    sslCheck(p7 && PKCS7_set_type(p7.get(), NID_pkcs7_signed) == 1 &&
                 PKCS7_content_new(p7.get(), NID_pkcs7_data) == 1,
             "PKCS7 certs-only");
    for (const Bytes* c : certificates) sslCheck(PKCS7_add_certificate(p7.get(), toX509(*c).get()) == 1, "add");
    return derOf<PKCS7, i2d_PKCS7>(p7.get());
}

// OpenSSL extension text for one caIssuers access entry.
std::string aia(const std::string& url) { return "caIssuers;URI:" + url; }

// root -> first -> second -> leaf; the signature carries only the leaf, the
// trust folder only the root. Each certificate names where its issuer is.
struct Ladder {
    EvpPkey rootKey = generateKey("EC"), firstKey = generateKey("EC"), secondKey = generateKey("EC"),
            leafKey = generateKey("EC");
    Bytes root = issueRoot(rootKey.get(), "AIA Root");
    Bytes first, second, leaf;
    // The trust list holds only the parsed root, so the leaf reaches trust only when both
    // intermediates are found.
    std::vector<CertificateInfo> trusted{X509Parser::parse(root, "trusted-store", {})};

    Ladder(const std::string& secondUrl, const std::string& firstUrl) {
        first = issueCa(firstKey.get(), "AIA First", rootKey.get(), root);
        IssueSpec s;
        s.key = secondKey.get();
        s.commonName = "AIA Second";
        s.issuerKey = firstKey.get();
        s.issuerCertificate = &first;
        s.basicConstraints = "critical,CA:TRUE";
        s.keyUsage = "critical,keyCertSign,cRLSign";
        s.authorityInfoAccess = aia(firstUrl);
        second = issueCertificate(s);
        IssueSpec l;
        l.key = leafKey.get();
        l.commonName = "AIA Signer";
        l.issuerKey = secondKey.get();
        l.issuerCertificate = &second;
        l.keyUsage = "critical,nonRepudiation";
        // The leaf also carries an OCSP entry, which is not a caIssuers address.
        l.authorityInfoAccess = aia(secondUrl) + ",OCSP;URI:http://127.0.0.1:9/ocsp";
        leaf = issueCertificate(l);
    }
};

// True when the candidates together with the trust list build a chain from the leaf to the root.
bool reachesTrust(const Ladder& l, const std::vector<Bytes>& candidates) {
    return ChainValidator::buildChain(candidates, l.leaf, l.trusted).isTrusted;
}

TEST(CaIssuersFetcher, LadderOfTwoMissingIntermediates_DerAndCertsOnly_FetchedOnceEach) {
    // second.cer serves plain DER, while first.p7c serves a bundle whose match comes after an
    // unrelated root. The fetcher keeps only the issuer of the current certificate, so the result
    // is second then first.
    Ladder l("http://ca.example/second.cer", "http://ca.example/first.p7c");
    Routes net;
    net.bodies["http://ca.example/second.cer"] = l.second;
    const EvpPkey other = generateKey("EC");
    const Bytes unrelated = issueRoot(other.get(), "Unrelated");
    net.bodies["http://ca.example/first.p7c"] = certsOnly({&unrelated, &l.first});
    ASSERT_FALSE(reachesTrust(l, {}));

    const CaIssuersFetcher fetcher(net.fetch());
    const std::vector<Bytes> found = fetcher.complete(l.leaf, {}, l.trusted);
    EXPECT_EQ(found, (std::vector<Bytes>{l.second, l.first})) << "the unrelated certificate is left out";
    EXPECT_TRUE(reachesTrust(l, found));
    EXPECT_EQ(net.total(), 2);

    // Per run: the same fetcher asks no more; a chain the signature already
    // completes asks nothing at all.
    EXPECT_EQ(fetcher.complete(l.leaf, {}, l.trusted), found);
    // When the supplied intermediates already complete the chain, they come back as given and
    // nothing is fetched.
    EXPECT_EQ(fetcher.complete(l.leaf, {l.second, l.first}, l.trusted), (std::vector<Bytes>{l.second, l.first}));
    EXPECT_EQ(net.total(), 2);
}

TEST(CaIssuersFetcher, WhatIsNotTheIssuerIsNeverAdded) {
    Ladder l("http://ca.example/second.cer", "http://ca.example/first.cer");
    // Same subject name, another key: it did not sign the leaf.
    const EvpPkey impostorKey = generateKey("EC");
    // The impostor has the issuer's subject name but another key, so a name match alone must not
    // be enough.
    const Bytes impostor = issueCa(impostorKey.get(), "AIA Second", l.firstKey.get(), l.first);
    struct Case {
        const char* what;
        Bytes body;
        int requests;  // over two searches: an answer holding certificates is kept, a failure is not
    };
    const Case cases[] = {
        {"another key under the same name", impostor, 1},
        {"the issuer's own issuer", l.first, 1},
        {"not a certificate", toBytes("<html>moved</html>"), 2},
        {"a certificate with bytes after it",
         [&] {
             // A single trailing byte after a valid certificate is enough to refuse the whole
             // body.
             Bytes b = l.second;
             b.push_back(0);
             return b;
         }(),
         2},
        {"too large", Bytes(CaIssuersFetcher::kMaxBodyBytes + 1, 0x30), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Routes and fetcher for each case keep the hit counts separate.
        Routes net;
        net.bodies["http://ca.example/second.cer"] = c.body;
        const CaIssuersFetcher fetcher(net.fetch());
        EXPECT_TRUE(fetcher.complete(l.leaf, {}, l.trusted).empty());
        EXPECT_TRUE(fetcher.complete(l.leaf, {}, l.trusted).empty());
        EXPECT_EQ(net.hits["http://ca.example/second.cer"], c.requests);
    }
}

TEST(CaIssuersFetcher, OnlyPlainHttpCaIssuersAddresses) {
    const EvpPkey key = generateKey("EC");
    const EvpPkey caKey = generateKey("EC");
    const Bytes ca = issueRoot(caKey.get(), "CA");
    IssueSpec s;
    s.key = key.get();
    s.issuerKey = caKey.get();
    s.issuerCertificate = &ca;
    // Of the five entries, only the http and HTTP caIssuers ones are kept, in order and unchanged;
    // the OCSP, https and ldap entries are dropped. A certificate without the extension yields
    // none.
    s.authorityInfoAccess =
        "OCSP;URI:http://ocsp.example/,caIssuers;URI:https://ca.example/a.cer,caIssuers;URI:ldap://ca.example/"
        "cn=CA,caIssuers;URI:http://ca.example/b.cer,caIssuers;URI:HTTP://CA.example/c.cer";
    const Bytes cert = issueCertificate(s);
    EXPECT_EQ(CaIssuersFetcher::caIssuersUrls(cert),
              (std::vector<std::string>{"http://ca.example/b.cer", "HTTP://CA.example/c.cer"}));
    EXPECT_TRUE(CaIssuersFetcher::caIssuersUrls(ca).empty());
}

TEST(CaIssuersFetcher, EndlessLadder_StopsAfterTheBound) {
    // Each intermediate names the next one up; there are more than the bound.
    const EvpPkey rootKey = generateKey("EC");
    const Bytes root = issueRoot(rootKey.get(), "Far Root");
    std::vector<EvpPkey> keys;
    std::vector<Bytes> ladder{root};
    Routes net;
    for (int i = 0; i < 7; ++i) {
        keys.push_back(generateKey("EC"));
        IssueSpec s;
        s.key = keys.back().get();
        s.commonName = "Step " + std::to_string(i);
        s.issuerKey = i == 0 ? rootKey.get() : keys[keys.size() - 2].get();
        s.issuerCertificate = &ladder.back();
        s.basicConstraints = "critical,CA:TRUE";
        s.keyUsage = "critical,keyCertSign,cRLSign";
        // Step i names URL i-1, and that URL serves the certificate just before step i; for
        // example, step 0 names '-1', which serves the root.
        s.authorityInfoAccess = aia("http://ca.example/" + std::to_string(i - 1));
        ladder.push_back(issueCertificate(s));
        net.bodies["http://ca.example/" + std::to_string(i - 1)] = ladder[ladder.size() - 2];
    }
    const CaIssuersFetcher fetcher(net.fetch());
    const auto found = fetcher.complete(ladder.back(), {}, {X509Parser::parse(root, "trusted-store", {})});
    // Each fetch brings one certificate, so the stop shows as equal counts of found certificates
    // and requests.
    EXPECT_EQ(found.size(), CaIssuersFetcher::kMaxFetches);
    EXPECT_EQ(net.total(), static_cast<int>(CaIssuersFetcher::kMaxFetches));
}

}  // namespace
}  // namespace korvessa::crypto
