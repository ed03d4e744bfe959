/*
 * Tests RealVerificationProvider end to end against signatures built inside the test, with no
 * fixture files on disk. The fixture makes an EC root and a signer it issued, writes a small
 * document, and builds CAdES, PAdES and XAdES signatures with the test key. Each test then passes
 * a path and signature type to verify() and checks the status, messages, flags and chain of the
 * result. Trust comes from an injected list of anchors parsed from the test roots. Network access
 * goes through an injected fetch callback that records each URL and either fails or returns OCSP
 * answers forged with the test keys, so the test alone decides what revocation data exists. Some
 * tests first run SignatureExtender and then verify offline, so they depend on the extender and
 * the verifier reading the same embedded data.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/base/file_util.h"
#include "core/cms/cms_builder.h"
#include "core/cms/cms_parser.h"
#include "core/cms/cms_unsigned_attributes.h"
#include "core/crypto/digest.h"
#include "core/pdf/pades_extractor.h"
#include "core/pdf/pades_helper.h"
#include "core/pki/x509_parser.h"
#include "core/xml/xades_builder.h"
#include "core/providers/mock_verification_provider.h"
#include "core/providers/real_verification_provider.h"
#include "core/providers/signature_extender.h"
#include "core/providers/trusted_certificate_store.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"
#include "support/test_pki_builder.h"
#include "support/timestamp_forge.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using crypto::CmsBuilder;

// A root CA, a signer it issued, and signatures made the way the signing
// provider makes them (the test key stands in for the token).
class RealVerification : public ::testing::Test {
protected:
    // Called before every test, so each test gets fresh keys, a fresh root and a fresh document.
    // The root is backdated so that signer certificates and timestamps placed days in the past
    // still fall inside its validity. The document is written last; writeCades digests whatever
    // the document holds at the moment it is called.
    void SetUp() override {
        m_rootKey = test::generateKey("EC");
        test::IssueSpec root;
        root.key = m_rootKey.get();
        root.commonName = "Korvessa Test Root";
        root.basicConstraints = "critical,CA:TRUE";
        root.keyUsage = "critical,keyCertSign,cRLSign";
        // Offsets are seconds from now: -60 * 24 * 3600 = -5,184,000, sixty days back, earlier
        // than any time the tests below place a signature or token.
        root.notBeforeOffset = -60L * 24 * 3600;  // timestamped signatures of days ago
        m_root = test::issueCertificate(root);
        m_signerKey = test::generateKey("EC");
        // Uses the defaults of issue(): valid from one hour ago to thirty days ahead, with no OCSP
        // or CRL address.
        m_signer = issue(m_signerKey.get(), "Ayşe Yılmaz");
        // writeCades puts its signature at this path plus ".p7s", for example contract.txt.p7s,
        // which is where a request naming only the .p7s expects the content to sit.
        m_document = m_dir.path() / "contract.txt";
        writeFileText(m_document, "Sözleşme metni\n");
    }

    // Issues an end-entity certificate for `key` under the fixture's root. notBefore and notAfter
    // are seconds relative to now, so the defaults give validity from -3600 (one hour ago) to 30 *
    // 24 * 3600 = 2,592,000 (thirty days ahead). No authority information access is set, so a
    // verifier finds no revocation endpoint in these certificates and makes no fetch for them.
    Bytes issue(EVP_PKEY* key, const std::string& cn, long notBefore = -3600, long notAfter = 30L * 24 * 3600) {
        test::IssueSpec spec;
        spec.key = key;
        spec.issuerKey = m_rootKey.get();
        spec.issuerCertificate = &m_root;
        spec.commonName = cn;
        spec.keyUsage = "critical,digitalSignature,nonRepudiation";
        spec.notBeforeOffset = notBefore;
        spec.notAfterOffset = notAfter;
        return test::issueCertificate(spec);
    }

    // Builds a detached CMS SignedData over a digest that has already been computed. All three
    // steps must receive the same certificate and time `t`; otherwise the attributes written into
    // the container would differ from the ones that were signed. The optional timestamp token is
    // passed straight to buildSignedData. The default `t = now()` is evaluated on each call, not
    // once.
    Bytes cadesOver(ByteView contentDigest, const Bytes& cert, EVP_PKEY* key,
                    std::optional<ByteView> timestamp = std::nullopt, DateTime t = now()) {
        const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(contentDigest, HashAlgorithm::sha256, cert, t);
        // signLikeToken produces the signature in the form a token returns it, and rawEcdsaToDer
        // converts it before it goes into the container.
        const Bytes signature = CmsBuilder::rawEcdsaToDer(test::signLikeToken(key, HashAlgorithm::sha256, toSign));
        return CmsBuilder::buildSignedData(contentDigest, HashAlgorithm::sha256, signature, cert, t, timestamp);
    }

    // Every call writes to the same path next to m_document, so a later call overwrites an earlier
    // one. The digest is taken from the document as it stands now, so a later edit to the document
    // leaves the signature covering the old text.
    fs::path writeCades(const Bytes& cert, EVP_PKEY* key, std::optional<ByteView> timestamp = std::nullopt,
                        DateTime signingTime = now()) {
        const fs::path p7s = m_document.string() + ".p7s";
        writeFileBytes(p7s, cadesOver(crypto::sha256(readFileBytes(m_document)), cert, key, timestamp, signingTime));
        return p7s;
    }

    // Builds a provider whose only anchor is the fixture's root (or which has no anchor at all).
    // Its fetch records each URL in m_fetched and then fails. In mock mode it also holds a
    // MockVerificationProvider with delays turned off. The anchors are captured by value so the
    // lambda owns its own copy. The fetch captures `this`, so the provider must not outlive the
    // fixture.
    RealVerificationProvider provider(bool trustRoot = true, bool mockMode = true) {
        RealVerificationProvider::Options o;
        std::vector<CertificateInfo> anchors;
        // The test trusts the root by handing it to the verifier as parsed certificate info, not
        // by pointing it at a system store.
        if (trustRoot) anchors.push_back(crypto::X509Parser::parse(m_root, "trusted-store", {}));
        // The lambda returns a fresh copy of the anchor list on each call.
        o.trustedCertificates = [anchors] { return anchors; };
        o.fetch = [this](const crypto::FetchRequest& r) -> Result<crypto::HttpReply> {
            m_fetched.push_back(r.url);
            return CryptoException("unreachable");
        };
        if (mockMode) o.mockVerifier = std::make_shared<MockVerificationProvider>(mock::Delays{false});
        return RealVerificationProvider(std::move(o));
    }

    // A verifier trusting `anchors` with the network down: every address it
    // tries lands in `asked`.
    Result<VerificationResult> verifyOfflineWith(const std::vector<CertificateInfo>& anchors,
                                                 const VerificationRequest& request, std::vector<std::string>& asked) {
        // Unlike provider(), this sets no mock verifier. The fetch holds `asked` by reference.
        // That is sound here because the provider is a temporary that is used and destroyed within
        // the return statement.
        RealVerificationProvider::Options o;
        o.trustedCertificates = [anchors] { return anchors; };
        o.fetch = [&asked](const crypto::FetchRequest& r) -> Result<crypto::HttpReply> {
            asked.push_back(r.url);
            return CryptoException("offline");
        };
        return RealVerificationProvider(std::move(o)).verify(request);
    }

    // A failed Result is recorded as a non-fatal test failure. A default VerificationResult is
    // then returned, so the caller's later expectations still run and report what is missing.
    VerificationResult verifyOk(const VerificationRequest& request, bool trustRoot = true) {
        const auto r = provider(trustRoot).verify(request);
        if (r.isFailure()) ADD_FAILURE() << r.exception().message();
        return r.isSuccess() ? r.value() : VerificationResult{};
    }

    // The fixture's signer key certified with the address of its OCSP
    // responder, so that long-term data has an answer to carry.
    Bytes signerAnsweredAt(const std::string& responder, long notBefore = -3600) {
        // Uses the same key and common name as m_signer, so signatures made with m_signerKey still
        // match. The only differences are the OCSP address and an adjustable notBefore.
        test::IssueSpec spec;
        spec.notBeforeOffset = notBefore;
        spec.key = m_signerKey.get();
        spec.issuerKey = m_rootKey.get();
        spec.issuerCertificate = &m_root;
        spec.commonName = "Ayşe Yılmaz";
        spec.keyUsage = "critical,digitalSignature,nonRepudiation";
        // The value is in OpenSSL's extension-configuration form: the method, then the URI of the
        // responder.
        spec.authorityInfoAccess = "OCSP;URI:" + responder;
        return test::issueCertificate(spec);
    }

    // OCSP answers from the responder at `signerResponder` (good, for
    // `signer` under the fixture's root) and at `tsaResponder` (`tsaStatus`,
    // for the authority's certificate); any other address is offline.
    crypto::HttpFetch answering(std::string signerResponder, const Bytes& signer, std::string tsaResponder,
                                const test::TestTsa& tsa, int tsaStatus = V_OCSP_CERTSTATUS_GOOD) {
        // Addresses are captured by copy, while `signer` and `tsa` are captured by reference and
        // must outlive the returned fetch. For example, a request to tsaResponder with tsaStatus
        // REVOKED returns HTTP 200 carrying a revoked answer for tsa.certificate, signed by
        // tsa.root. Any unknown address returns a failure, as a network that is down would.
        return [=, this, &signer, &tsa](const crypto::FetchRequest& r) -> Result<crypto::HttpReply> {
            const bool forTsa = r.url == tsaResponder;
            if (!forTsa && r.url != signerResponder) return CryptoException("offline");
            test::OcspSpec answer;
            answer.certificate = forTsa ? &tsa.certificate : &signer;
            answer.issuer = forTsa ? &tsa.root : &m_root;
            answer.certStatus = forTsa ? tsaStatus : V_OCSP_CERTSTATUS_GOOD;
            // Each issuer signs its own answers, so no separate responder certificate has to be
            // issued, carried or trusted.
            answer.signerCertificate = answer.issuer;
            answer.signerKey = forTsa ? tsa.rootKey.get() : m_rootKey.get();
            return Result<crypto::HttpReply>::ok(crypto::HttpReply{200, test::makeOcspResponse(answer)});
        };
    }

    // A PDF signed by the fixture's signer, then given a document timestamp
    // from `tsa` (over its byte ranges, or over other data).
    fs::path documentTimestamped(const test::TestTsa& tsa, bool overOtherData = false, DateTime genTime = now()) {
        // Steps: sign a one-page PDF with the fixture's signer, prepare a second placeholder,
        // rewrite that placeholder's dictionary into a document timestamp's, digest its byte
        // ranges, then embed a token from `tsa` over that digest (or over unrelated data). The
        // digest must be taken after the text is rewritten, because the rewrite lies inside the
        // covered bytes.
        const fs::path input = m_dir.path() / "in.pdf";
        writeFileText(input, test::onePagePdf());
        const fs::path signedPdf = m_dir.path() / "signed.pdf";
        std::error_code ignored;
        // Each call starts with no output file, even when a test loop calls this repeatedly in the
        // same directory. The error_code overload of remove does not throw when the file is
        // absent.
        fs::remove(signedPdf, ignored);
        const auto prepared =
            crypto::PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, signedPdf, "Onay", now());
        crypto::PadesHelper::embedSignature(cadesOver(prepared.digest, m_signer, m_signerKey.get()), signedPdf, prepared);
        const fs::path out = m_dir.path() / "stamped.pdf";
        fs::remove(out, ignored);
        // The second placeholder has no reason (nullopt) and its own signing time; its prepared
        // state, `second`, is used again to embed the token below.
        const auto second = crypto::PadesHelper::prepareForSigning(HashAlgorithm::sha256, signedPdf, out, std::nullopt, now());
        // The placeholder's dictionary made a document timestamp's, at the
        // same length, before anything is digested.
        std::string text = readFileText(out);
        // Both strings are 65 characters long, and the replacement's trailing space supplies the
        // last one. The file's length and the byte ranges recorded in `second` therefore stay
        // valid after the rewrite.
        const std::string sig = "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached";
        // rfind finds the last occurrence, which is the placeholder just added, not the dictionary
        // of the earlier signature.
        const auto at = text.rfind(sig);
        EXPECT_NE(at, std::string::npos);
        text.replace(at, sig.size(), "/Type/DocTimeStamp /Filter/Adobe.PPKLite /SubFilter/ETSI.RFC3161 ");
        writeFileText(out, text);
        const auto locations = crypto::PadesExtractor::locateAll(out);
        // Takes the first location flagged as a document timestamp. The earlier signature is not
        // flagged, so this is the rewritten placeholder.
        const auto doc = std::find_if(locations.begin(), locations.end(), [](const auto& l) { return l.documentTimestamp; });
        EXPECT_NE(doc, locations.end());
        // With overOtherData set, the imprint is the SHA-256 of the text "other", which cannot
        // match the file's byte ranges.
        const Bytes digest = overOtherData ? crypto::sha256(toBytes("other"))
                                           : crypto::PadesExtractor::digestSignedContent(out, *doc, HashAlgorithm::sha256);
        // The token is embedded using the prepared state of the second placeholder, so it fills
        // that placeholder's /Contents.
        crypto::PadesHelper::embedSignature(test::makeTimestampToken(tsa, digest, genTime), out, second);
        return out;
    }

    // Fixture state, rebuilt for each test. m_root and m_signer hold the certificates as encoded
    // bytes.
    test::TempDir m_dir;
    EvpPkey m_rootKey, m_signerKey;
    Bytes m_root, m_signer;
    fs::path m_document;
    // Only the fetch built by provider() appends to this list, so tests that use verifyOfflineWith
    // or their own fetch leave it empty.
    std::vector<std::string> m_fetched;
};

// Compares whole entries exactly, not substrings, so an expected message must be the complete
// warning or error text.
bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Only the .p7s path is given, so the content is looked up next to it under the same name without
// ".p7s". The signer has no OCSP or CRL address, so nothing is fetched and m_fetched stays empty.
// The chain holds two certificates, the signer and the anchored root.
TEST_F(RealVerification, DetachedP7sNextToItsContentIsValid) {
    const fs::path p7s = writeCades(m_signer, m_signerKey.get());
    // The request holds the file, an optional separate signature path, and the signature type.
    const auto r = verifyOk({p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.message, "Signature is valid (signer: Ayşe Yılmaz).");
    EXPECT_TRUE(r.isSignatureValid);
    EXPECT_TRUE(r.isCertificateTrusted);
    EXPECT_FALSE(r.isTimestamped);
    EXPECT_TRUE(r.signingTime.has_value());
    ASSERT_TRUE(r.chain.has_value());
    EXPECT_EQ(r.chain->certificates.size(), 2u);
    EXPECT_TRUE(r.chain->isTrusted);
    // No AIA or CDP: revocation is not checked, which alone does not prevent valid.
    EXPECT_TRUE(contains(r.warnings, "Revocation not checked: No CRL/OCSP endpoints in certificate."));
    EXPECT_TRUE(m_fetched.empty());
}

// A table of CAdES signatures, each of which should get one verdict, one expected message and one
// trust flag. Self Made has no issuer key or certificate, so nothing ties it to the root.
TEST_F(RealVerification, CmsVerdicts) {
    EvpPkey strangerKey = test::generateKey("EC");
    test::IssueSpec selfMade;
    selfMade.key = strangerKey.get();
    selfMade.commonName = "Self Made";
    const Bytes stranger = test::issueCertificate(selfMade);
    EvpPkey expiredKey = test::generateKey("EC");
    // Valid from ninety days ago to one day ago, so it has already expired at the signing time
    // now(), and the result is invalid.
    const Bytes expired = issue(expiredKey.get(), "Old Signer", -90L * 24 * 3600, -24 * 3600);
    // Valid from 50 to 30 minutes ago, within the root's validity (from an hour ago).
    const Bytes recentlyExpired = issue(expiredKey.get(), "Recent Signer", -3000, -1800);

    // Expected results: when the content changes, the digest check fails while the chain stays
    // trusted. A key that differs from the certificate's gives a signature check failure while
    // trust holds. A signing time thirty days back lies before m_signer's notBefore (one hour
    // ago), so the result is invalid. A claimed time forty minutes back lies inside
    // recentlyExpired's window (50 to 30 minutes ago), which leaves only indeterminate.
    const struct {
        const char* name;
        std::function<fs::path()> make;
        VerificationStatus status;
        const char* text;  // expected among errors (invalid) or warnings (indeterminate)
        bool trusted;
    } cases[] = {
        {"content changed after signing",
         [&] {
             // The signature is made first and the document is changed after it, so the signed
             // digest is the digest of the old text.
             auto p = writeCades(m_signer, m_signerKey.get());
             writeFileText(m_document, "Sözleşme metni değişti\n");
             return p;
         },
         VerificationStatus::invalid, "Content hash does not match the signed messageDigest.", true},
        {"self-made certificate", [&] { return writeCades(stranger, strangerKey.get()); },
         VerificationStatus::indeterminate, "Chain does not anchor to a trusted CA.", false},
        {"expired signer", [&] { return writeCades(expired, expiredKey.get()); }, VerificationStatus::invalid,
         "Signer certificate is expired.", false},
        // The certificate was valid at the signing time the signature claims,
        // but only a validated timestamp could prove that claim.
        {"signer expired since the claimed signing time",
         [&] { return writeCades(recentlyExpired, expiredKey.get(), std::nullopt, now() - std::chrono::minutes(40)); },
         VerificationStatus::indeterminate,
         "Signer certificate has expired since the signing time, and nothing proves the signature was made before then.",
         false},
        {"signing time claimed before the signer's notBefore",
         [&] { return writeCades(m_signer, m_signerKey.get(), std::nullopt, now() - std::chrono::hours(24 * 30)); },
         VerificationStatus::invalid, "Signer certificate is not yet valid.", false},
        {"signed by another key", [&] { return writeCades(m_signer, strangerKey.get()); }, VerificationStatus::invalid,
         "Signature did not verify against the signer's public key.", true},
    };
    // The document is rewritten before every case, because the first case leaves it altered. The
    // signature is given as a separate path here, unlike the lookup next to the file in the
    // previous test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileText(m_document, "Sözleşme metni\n");
        const fs::path p7s = c.make();
        const auto r = verifyOk({m_document.string(), p7s.string(), SignatureType::cades});
        EXPECT_EQ(r.status, c.status);
        // An invalid verdict must explain itself among the errors; an indeterminate one among the
        // warnings.
        EXPECT_TRUE(contains(c.status == VerificationStatus::invalid ? r.errors : r.warnings, c.text));
        EXPECT_EQ(r.isCertificateTrusted, c.trusted);
    }
}

// The signature timestamp is checked like the signature: a broken one
// invalidates it, one from an authority nobody trusts proves no time, and a
// valid one is the time at which the signer's certificate is judged.
TEST_F(RealVerification, SignatureTimestampIsValidated) {
    // Both certificates start ten days ago. `current` runs to the default thirty days ahead, while
    // `expired` ended one day ago. signedAt, 72 hours ago, falls inside both, so only a trusted
    // timestamp can prove the signature predates the expiry.
    const test::TestTsa tsa = test::TestTsa::make();
    const Bytes current = issue(m_signerKey.get(), "Ayşe Yılmaz", -10L * 24 * 3600);
    const Bytes expired = issue(m_signerKey.get(), "Ayşe Yılmaz", -10L * 24 * 3600, -24L * 3600);
    const DateTime signedAt = now() - std::chrono::hours(72);
    // The imprint is the SHA-256 of the DER signature value, which is the data a signature
    // timestamp covers.
    const auto stamp = [&](ByteView signature) { return test::makeTimestampToken(tsa, crypto::sha256(signature), signedAt); };
    const auto garbage = [](ByteView) { return *fromHex("3003020101"); };
    // A well-formed token from the same authority whose imprint covers other bytes, so only the
    // imprint check can catch it.
    const auto otherImprint = [&](ByteView) { return test::makeTimestampToken(tsa, crypto::sha256(toBytes("x")), signedAt); };
    // `token` is null when the case has no timestamp; trustTsa decides whether the authority's
    // root is among the anchors.
    const struct {
        const char* name;
        const Bytes* certificate;
        std::function<Bytes(ByteView)> token;  // none when empty
        bool trustTsa;
        VerificationStatus status;
        const char* text;  // an error when invalid, else a warning; "" for none
    } cases[] = {
        {"valid timestamp", &current, stamp, true, VerificationStatus::valid, ""},
        {"expired signer, timestamp before the expiry", &expired, stamp, true, VerificationStatus::valid, ""},
        {"expired signer, no timestamp", &expired, nullptr, true, VerificationStatus::indeterminate,
         "Signer certificate has expired since the signing time, and nothing proves the signature was made before "
         "then."},
        {"expired signer, untrusted timestamp", &expired, stamp, false, VerificationStatus::indeterminate,
         "Timestamp: The timestamp authority Korvessa Test TSA does not anchor to a trusted CA."},
        {"token that does not read", &current, garbage, true, VerificationStatus::invalid,
         "Timestamp: The timestamp token cannot be read: Failed to parse CMS: ContentInfo lacks its contentType"},
        {"imprint of other data", &current, otherImprint, true, VerificationStatus::invalid,
         "Timestamp: The timestamp's message imprint does not match the signed data."},
    };
    // For each case a fresh .p7s is signed at signedAt with the case's certificate, optionally
    // given a token, and then verified with the network down.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes digest = crypto::sha256(readFileBytes(m_document));
        const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(digest, HashAlgorithm::sha256, *c.certificate, signedAt);
        const Bytes signature =
            CmsBuilder::rawEcdsaToDer(test::signLikeToken(m_signerKey.get(), HashAlgorithm::sha256, toSign));
        // The token is made from the signature bytes, so it can only be built after signing.
        const std::optional<Bytes> token = c.token ? std::optional<Bytes>(c.token(signature)) : std::nullopt;
        const fs::path p7s = m_document.string() + ".p7s";
        writeFileBytes(p7s, CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, signature, *c.certificate,
                                                        signedAt, token ? std::optional<ByteView>(*token) : std::nullopt));

        // The fixture's root is always trusted; the authority's root is trusted only when the case
        // says so. The fetch fails without recording anything.
        RealVerificationProvider::Options o;
        std::vector<CertificateInfo> anchors{crypto::X509Parser::parse(m_root, "trusted-store", {})};
        if (c.trustTsa) anchors.push_back(crypto::X509Parser::parse(tsa.root, "trusted-store", {}));
        o.trustedCertificates = [anchors] { return anchors; };
        o.fetch = [](const crypto::FetchRequest&) -> Result<crypto::HttpReply> { return CryptoException("offline"); };
        const auto result = RealVerificationProvider(std::move(o)).verify({p7s.string(), std::nullopt, SignatureType::cades});
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        const VerificationResult& r = result.value();
        EXPECT_EQ(r.status, c.status) << (r.errors.empty() ? "" : r.errors.front());
        // isTimestamped only reports that a token is present. It is true for the unreadable and
        // the untrusted token as well.
        EXPECT_EQ(r.isTimestamped, c.token != nullptr);
        if (*c.text) {
            EXPECT_TRUE(contains(c.status == VerificationStatus::invalid ? r.errors : r.warnings, c.text));
        }
        if (c.status == VerificationStatus::valid) {
            ASSERT_TRUE(r.timestampTime);
            // Times are compared at whole-second resolution, so sub-second parts of signedAt play
            // no part.
            EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*r.timestampTime),
                      std::chrono::floor<std::chrono::seconds>(signedAt));
            EXPECT_EQ(r.timestampAuthority.value_or(""), "Korvessa Test TSA");
            // rfind(prefix, 0) is a prefix test; no warning may begin with "Timestamp" when the
            // timestamp is valid.
            for (const auto& w : r.warnings) EXPECT_EQ(w.rfind("Timestamp", 0), std::string::npos) << w;
        } else {
            EXPECT_FALSE(r.timestampTime);
        }
    }
}

// The authority's own certificate is asked about like the signer's, for a
// signature's timestamp and a PDF's document timestamp alike: a revoked
// authority proves no time, unless it was revoked after the token's time for
// an ordinary reason; one whose responder is silent is said.
TEST_F(RealVerification, TimestampAuthorityRevocation) {
    // The authority's certificate is valid for forty days either side of now and names an OCSP
    // responder, so verifying its token leads to a fetch.
    constexpr const char* kResponder = "http://ocsp.tsa.example/";
    const test::TestTsa tsa =
        test::TestTsa::make("critical,timeStamping", -40L * 24 * 3600, 40L * 24 * 3600, std::string("OCSP;URI:") + kResponder);
    // The token is dated one hour ago and the revocation ten minutes ago, so the revocation comes
    // after the time the token proves.
    const DateTime stampedAt = now() - std::chrono::hours(1);
    const DateTime revokedAt = now() - std::chrono::minutes(10);  // after the token's time
    const std::string revokedLater = "Timestamp authority: The authority's certificate was revoked on " +
                                     formatUtcMinutes(revokedAt) + ", after the time its token proves.";
    // Reason codes written into the OCSP answers; -1 in the table means no reason is given.
    constexpr int kKeyCompromise = 1, kSuperseded = 4;
    // With a revocation for key compromise, no time is proven. With a superseded certificate
    // revoked later than the token, the token stands with a warning. When the responder is
    // unreachable, the verdict stays valid but says so.
    const struct {
        const char* name;
        std::optional<int> answer;  // OCSP certStatus; none: unreachable
        int reason;                 // of a revocation
        VerificationStatus status;
        std::string warning;  // after the container's label; "" for none
    } cases[] = {
        {"good", V_OCSP_CERTSTATUS_GOOD, -1, VerificationStatus::valid, ""},
        {"revoked, key compromised", V_OCSP_CERTSTATUS_REVOKED, kKeyCompromise, VerificationStatus::indeterminate,
         "Timestamp authority: "},
        {"revoked after the token's time, superseded", V_OCSP_CERTSTATUS_REVOKED, kSuperseded,
         VerificationStatus::valid, revokedLater},
        {"unreachable", std::nullopt, -1, VerificationStatus::valid, "Timestamp authority: Revocation not checked: "},
    };
    // The same cases run once for a signature timestamp in a .p7s and once for a document
    // timestamp in a PDF. Warnings are expected to start with the matching label.
    for (const bool pdf : {false, true}) {
        const std::string label = pdf ? "Document timestamp: " : "Timestamp: ";
        for (const auto& c : cases) {
            SCOPED_TRACE(label + c.name);
            VerificationRequest request{"", std::nullopt, SignatureType::cades};
            if (pdf) {
                // The PDF's document timestamp is dated stampedAt, the same time the CAdES token
                // gets in the other branch.
                request = {documentTimestamped(tsa, false, stampedAt).string(), std::nullopt, SignatureType::pades};
            } else {
                const Bytes digest = crypto::sha256(readFileBytes(m_document));
                const DateTime signedAt = stampedAt;
                const Bytes toSign =
                    CmsBuilder::computeSignedAttributesDigest(digest, HashAlgorithm::sha256, m_signer, signedAt);
                const Bytes signature =
                    CmsBuilder::rawEcdsaToDer(test::signLikeToken(m_signerKey.get(), HashAlgorithm::sha256, toSign));
                const Bytes token = test::makeTimestampToken(tsa, crypto::sha256(signature), signedAt);
                const fs::path p7s = m_document.string() + ".p7s";
                writeFileBytes(p7s, CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, signature, m_signer,
                                                                signedAt, ByteView(token)));
                request.filePath = p7s.string();
            }

            RealVerificationProvider::Options o;
            const std::vector<CertificateInfo> anchors{crypto::X509Parser::parse(m_root, "trusted-store", {}),
                                                       crypto::X509Parser::parse(tsa.root, "trusted-store", {})};
            o.trustedCertificates = [anchors] { return anchors; };
            std::vector<std::string> asked;
            // The fetch captures the case and `asked` by reference. It answers only at the
            // authority's responder and only when the case gives an answer, about tsa.certificate,
            // signed by tsa.root. The revocation time and reason are filled in for every answer.
            o.fetch = [&](const crypto::FetchRequest& r) -> Result<crypto::HttpReply> {
                asked.push_back(r.url);
                if (!c.answer || r.url != kResponder) return CryptoException("offline");
                test::OcspSpec spec;
                spec.certificate = &tsa.certificate;
                spec.issuer = &tsa.root;
                spec.certStatus = *c.answer;
                spec.revocationTime = revokedAt;
                spec.revocationReason = c.reason;
                spec.signerCertificate = &tsa.root;
                spec.signerKey = tsa.rootKey.get();
                return Result<crypto::HttpReply>::ok(crypto::HttpReply{200, test::makeOcspResponse(spec)});
            };
            const auto result = RealVerificationProvider(std::move(o)).verify(request);
            ASSERT_TRUE(result.isSuccess()) << result.exception().message();
            const VerificationResult& r = result.value();
            EXPECT_EQ(r.status, c.status);
            // Exactly one request goes to the authority's responder in each case, including the
            // unreachable one. The signer's certificate names no responder, so the authority's is
            // the only one asked.
            EXPECT_EQ(std::count(asked.begin(), asked.end(), kResponder), 1);
            std::vector<std::string> stampWarnings;
            // Only warnings about the authority are gathered, so unrelated warnings (such as the
            // signer's unchecked revocation) do not disturb the count.
            for (const auto& w : r.warnings)
                if (w.find("Timestamp authority") != std::string::npos) stampWarnings.push_back(w);
            if (!c.warning.empty()) {
                ASSERT_EQ(stampWarnings.size(), 1u);
                // Only a prefix is checked, so the key-compromise case pins nothing beyond
                // "Timestamp authority: " after the label.
                EXPECT_EQ(stampWarnings[0].rfind(label + c.warning, 0), 0u) << stampWarnings[0];
            } else {
                EXPECT_TRUE(stampWarnings.empty()) << stampWarnings.front();
            }
            if (!pdf) {
                EXPECT_EQ(r.timestampTime.has_value(), c.status == VerificationStatus::valid);
            } else {
                // The PDF reports the signature first and the document timestamp second; the
                // verdict checked is the timestamp's.
                ASSERT_EQ(r.signatures.size(), 2u);
                EXPECT_EQ(r.signatures[1].status, c.status);
            }
        }
    }
}

// LT carries the authority's chain and its revocation answer beside the
// signer's, so the token is judged without the network; a revoked authority
// gets no long-term signature.
TEST_F(RealVerification, LongTermDataCoversTheTimestampAuthority) {
    // Two responders: one for the signer's certificate and one for the authority's. answering()
    // serves both during extension, and verification afterwards runs with the network down.
    constexpr const char* kSignerResponder = "http://ocsp.ca.example/";
    constexpr const char* kTsaResponder = "http://ocsp.tsa.example/";
    const test::TestTsa tsa =
        test::TestTsa::make("critical,timeStamping", -40L * 24 * 3600, 40L * 24 * 3600, std::string("OCSP;URI:") + kTsaResponder);
    const Bytes signer = signerAnsweredAt(kSignerResponder);
    const Bytes digest = crypto::sha256(readFileBytes(m_document));
    const DateTime signedAt = now() - std::chrono::hours(1);
    const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(digest, HashAlgorithm::sha256, signer, signedAt);
    const Bytes signature = CmsBuilder::rawEcdsaToDer(test::signLikeToken(m_signerKey.get(), HashAlgorithm::sha256, toSign));
    const Bytes token = test::makeTimestampToken(tsa, crypto::sha256(signature), signedAt);
    const Bytes cms = CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, signature, signer, signedAt, ByteView(token));
    const std::vector<CertificateInfo> anchors{crypto::X509Parser::parse(m_root, "trusted-store", {}),
                                               crypto::X509Parser::parse(tsa.root, "trusted-store", {})};

    // A good authority answer must lead to an LT signature that verifies offline. A revoked one
    // must stop extension with ExtendError.
    for (const int tsaStatus : {V_OCSP_CERTSTATUS_GOOD, V_OCSP_CERTSTATUS_REVOKED}) {
        SCOPED_TRACE(tsaStatus);
        SignatureExtender::Sources sources;
        sources.trustedCertificates = [anchors] { return anchors; };
        sources.fetch = answering(kSignerResponder, signer, kTsaResponder, tsa, tsaStatus);
        SignatureExtender::Outcome outcome;
        // Returns the precomputed SHA-256 digest whatever algorithm is asked for; the signature
        // was made with SHA-256.
        const auto content = [&](HashAlgorithm) { return digest; };
        if (tsaStatus == V_OCSP_CERTSTATUS_REVOKED) {
            EXPECT_THROW(SignatureExtender::extendCms(cms, 0, SignatureLevel::baseline_lt, content, sources, outcome),
                         ExtendError);
            continue;
        }
        const Bytes extended = SignatureExtender::extendCms(cms, 0, SignatureLevel::baseline_lt, content, sources, outcome);
        const crypto::ParsedSignerInfo lt = crypto::CmsParser::parse(extended).signerInfos.at(0);
        // Two OCSP values, one for the signer's certificate and one for the authority's, show that
        // extension covered the timestamp's chain too.
        EXPECT_EQ(lt.ocspValues.size(), 2u) << "the signer's answer and the authority's";
        EXPECT_NE(std::find(lt.certificateValues.begin(), lt.certificateValues.end(), tsa.root), lt.certificateValues.end());

        const fs::path p7s = m_document.string() + ".p7s";
        writeFileBytes(p7s, extended);
        std::vector<std::string> asked;
        // An empty `asked` after a valid verdict shows that every answer the verifier needed came
        // from inside the signature.
        const auto result = verifyOfflineWith(anchors, {p7s.string(), std::nullopt, SignatureType::cades}, asked);
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().status, VerificationStatus::valid)
            << (result.value().warnings.empty() ? "" : result.value().warnings.front());
        EXPECT_TRUE(asked.empty()) << asked.front();
    }
}

// An LT signature read long after its OCSP answer expired: the answer is
// judged at the time the signature's timestamp proves (twenty days ago), so
// it stands offline without a request when it was made after that time, and
// a revocation recorded since for an ordinary reason leaves the verdict as
// it is, with a warning. CAdES and XAdES share the path; a PDF signature
// without a timestamp of its own takes the time from the document
// timestamp over it.
TEST_F(RealVerification, LongTermAnswersJudgedAtTheTimestampsTime) {
    // T is twenty days ago: -20 * 86400 = -1,728,000 seconds. The signer becomes valid a day
    // before T, at -1,814,400 seconds. The signer's certificate names kResponder, so any answer
    // the verifier rejects sends it to the network, which is down.
    constexpr const char* kResponder = "http://ocsp.ca.example/";
    constexpr long kDay = 24L * 3600;
    const long t = -20 * kDay;  // the timestamp's time, from now
    const DateTime signedAt = now() + std::chrono::seconds(t);
    const test::TestTsa tsa = test::TestTsa::make();
    const Bytes signer = signerAnsweredAt(kResponder, t - kDay);
    const std::vector<CertificateInfo> anchors{crypto::X509Parser::parse(m_root, "trusted-store", {}),
                                               crypto::X509Parser::parse(tsa.root, "trusted-store", {})};
    // Builds an OCSP answer about `signer`, signed by the root. thisUpdate and nextUpdate are
    // offsets from now, like t. With the defaults, the answer says good and carries no revocation
    // reason.
    const auto answer = [&](long thisUpdate, long nextUpdate, int status = V_OCSP_CERTSTATUS_GOOD,
                            DateTime revokedAt = {}, int reason = -1) {
        test::OcspSpec spec;
        spec.certificate = &signer;
        spec.issuer = &m_root;
        spec.signerCertificate = &m_root;
        spec.signerKey = m_rootKey.get();
        spec.certStatus = status;
        spec.thisUpdateOffset = thisUpdate;
        spec.nextUpdateOffset = nextUpdate;
        spec.revocationTime = revokedAt;
        spec.revocationReason = reason;
        return test::makeOcspResponse(spec);
    };
    // afterT is five days after the timestamp, beforeT one day before it; these are the revocation
    // times used below.
    const DateTime afterT = signedAt + std::chrono::hours(5 * 24), beforeT = signedAt - std::chrono::hours(24);
    const std::string revokedLater = "The signer's certificate was revoked on " + formatUtcMinutes(afterT) +
                                     ", after the time its timestamp proves.";
    // Case by case: an answer made one hour after T that expired nineteen days ago still stands,
    // with no fetch. One that ran from two days to one day before T cannot vouch for T, so the
    // responder is asked and the result is indeterminate. The revoked answers are current (from a
    // minute ago to an hour ahead): unspecified after T gives valid with a warning, before T gives
    // invalid, and key compromise gives invalid even after T.
    constexpr int kUnspecified = 0, kKeyCompromise = 1;
    const struct {
        const char* name;
        Bytes ocsp;
        VerificationStatus status;
        bool asked;          // the responder was asked (the network is down)
        std::string text;    // among the warnings (valid, indeterminate) or errors (invalid); "" for none
    } cases[] = {
        {"made after T, expired long ago", answer(t + 3600, t + kDay), VerificationStatus::valid, false, ""},
        {"made before T, expired before T", answer(t - 2 * kDay, t - kDay), VerificationStatus::indeterminate, true,
         "Revocation not checked: All revocation endpoints unreachable."},
        {"revoked after T", answer(-60, 3600, V_OCSP_CERTSTATUS_REVOKED, afterT, kUnspecified),
         VerificationStatus::valid, false, revokedLater},
        {"revoked before T", answer(-60, 3600, V_OCSP_CERTSTATUS_REVOKED, beforeT, kUnspecified),
         VerificationStatus::invalid, false,
         "Certificate is REVOKED via OCSP: OCSP indicates revoked. (validation data in the signature)"},
        {"key compromised after T", answer(-60, 3600, V_OCSP_CERTSTATUS_REVOKED, afterT, kKeyCompromise),
         VerificationStatus::invalid, false,
         "Certificate is REVOKED via OCSP: OCSP indicates revoked. (validation data in the signature)"},
    };
    // Every case runs for all three formats. Each builds its own file carrying the case's answer
    // and a timestamp at T, then verifies it offline with the same anchors.
    for (const SignatureType format : {SignatureType::cades, SignatureType::xades, SignatureType::pades}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(format == SignatureType::cades   ? "CAdES: "
                                     : format == SignatureType::xades ? "XAdES: "
                                                                      : "PAdES: ") +
                         c.name);
            fs::path path;
            if (format == SignatureType::pades) {
                // No signature timestamp: T comes from a document timestamp
                // over the signature, the answer from the document's store.
                const fs::path input = m_dir.path() / "in.pdf";
                // The PDF is signed with signing time T and has no signature timestamp; a document
                // timestamp added next supplies T.
                writeFileText(input, test::onePagePdf());
                path = m_dir.path() / "signed.pdf";
                std::error_code ignored;
                // Clears the output of the previous iteration; the error_code form does not throw
                // when the file is missing.
                fs::remove(path, ignored);
                const auto prepared =
                    crypto::PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, path, "Onay", signedAt);
                crypto::PadesHelper::embedSignature(
                    cadesOver(prepared.digest, signer, m_signerKey.get(), std::nullopt, signedAt), path, prepared);
                // Copies the current file into a TemporaryOutput for `path` with mode 0644, lets
                // `update` write onto the end of it, then commits, so each call adds one increment
                // to the file.
                const auto append = [&](const std::function<void(TemporaryOutput&)>& update) {
                    TemporaryOutput working(path, 0644);
                    writeAll(working.fd(), readFileBytes(path), path);
                    update(working);
                    working.commit();
                };
                // The document timestamp is dated T and covers the signature, which has no
                // timestamp of its own.
                append([&](TemporaryOutput& working) {
                    const auto stamp = crypto::PadesHelper::prepareDocumentTimestamp(HashAlgorithm::sha256, working);
                    crypto::PadesHelper::embedSignature(test::makeTimestampToken(tsa, stamp.digest, signedAt), working,
                                                        stamp);
                });
                // The store is appended after the document timestamp and holds only the case's
                // OCSP answer, so that answer is the only revocation data the file carries.
                append([&](TemporaryOutput& working) {
                    crypto::DssContents store;
                    store.ocspResponses = {c.ocsp};
                    crypto::PadesHelper::appendDss(working, store);
                });
            } else if (format == SignatureType::cades) {
                const Bytes digest = crypto::sha256(readFileBytes(m_document));
                const Bytes toSign =
                    CmsBuilder::computeSignedAttributesDigest(digest, HashAlgorithm::sha256, signer, signedAt);
                const Bytes signature =
                    CmsBuilder::rawEcdsaToDer(test::signLikeToken(m_signerKey.get(), HashAlgorithm::sha256, toSign));
                const Bytes token = test::makeTimestampToken(tsa, crypto::sha256(signature), signedAt);
                const Bytes cms = CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, signature, signer,
                                                              signedAt, ByteView(token));
                path = m_document.string() + ".p7s";
                // The answer is added as a revocation-values unsigned attribute with no
                // certificate values, after the container with its timestamp is built.
                writeFileBytes(path, crypto::CmsUnsignedAttributes::append(
                                         cms, 0, {crypto::CmsUnsignedAttributes::revocationValues({c.ocsp}, {})}));
            } else {
                // The signed object is a small XML snippet, signed with the answered signer at T.
                auto prepared = crypto::XadesBuilder::prepare(toBytes("<a>merhaba</a>"), HashAlgorithm::sha256,
                                                              "text/xml", signer, signedAt);
                prepared.qualifyingPropertiesLast = true;  // room for the unsigned properties
                const Bytes signature =
                    test::signLikeToken(m_signerKey.get(), HashAlgorithm::sha256, prepared.digestToSign);
                crypto::XadesUnsignedValues values;
                // The signature timestamp covers the canonical form of the signature value; its
                // time is T, as in the other formats.
                values.signatureTimestamp = test::makeTimestampToken(
                    tsa, crypto::sha256(crypto::XadesBuilder::canonicalSignatureValue(signature)), signedAt);
                values.ocspResponses = {c.ocsp};
                path = m_dir.path() / "signed.xml";
                writeFileText(path, crypto::XadesBuilder::assemble(prepared, signature,
                                                                   crypto::XadesBuilder::unsignedProperties(values)));
            }
            std::vector<std::string> asked;
            const auto result = verifyOfflineWith(anchors, {path.string(), std::nullopt, format}, asked);
            ASSERT_TRUE(result.isSuccess()) << result.exception().message();
            const VerificationResult& r = result.value();
            EXPECT_EQ(r.status, c.status) << (r.errors.empty() ? "" : r.errors.front());
            if (format == SignatureType::pades)
                ASSERT_EQ(r.signatures.size(), 2u);  // the signature, then the document timestamp
            else
                ASSERT_TRUE(r.timestampTime.has_value()) << (r.warnings.empty() ? "" : r.warnings.front());
            // The responder appears in `asked` only when the embedded answer could not vouch for
            // T, and then exactly once.
            EXPECT_EQ(asked, c.asked ? std::vector<std::string>{kResponder} : std::vector<std::string>{});
            if (!c.text.empty()) {
                EXPECT_TRUE(contains(c.status == VerificationStatus::invalid ? r.errors : r.warnings, c.text))
                    << (r.warnings.empty() ? "" : r.warnings.front());
            }
            if (c.status == VerificationStatus::valid) {
                EXPECT_TRUE(r.errors.empty());
                // A valid verdict carries no errors and no warnings other than the case's own
                // text, so nothing else may be reported.
                EXPECT_EQ(r.warnings, c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
            }
        }
    }
}

TEST_F(RealVerification, RequestLevelFailures) {
    writeFileText(m_dir.path() / "lonely.p7s", "0");
    writeFileText(m_dir.path() / "text.PDF", "not a pdf");
    writeFileBytes(m_dir.path() / "garbage.p7s", Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
    writeFileText(m_dir.path() / "garbage", "x");
    const struct {
        VerificationRequest request;
        const char* message;
    } cases[] = {
        {{m_document.string(), std::nullopt, SignatureType::cades},
         "CAdES verification requires a detached signature (.p7s) file."},
        {{(m_dir.path() / "lonely.p7s").string(), std::nullopt, SignatureType::cades},
         "Original file not found next to the signature: "},
        // A cades request for a ".PDF" file is verified as PAdES.
        {{(m_dir.path() / "text.PDF").string(), std::nullopt, SignatureType::cades},
         "File does not look like a PDF (missing %PDF header)."},
        {{(m_dir.path() / "garbage.p7s").string(), std::nullopt, SignatureType::cades}, "Failed to parse CMS: "},
        {{m_document.string(), (m_dir.path() / "absent.p7s").string(), SignatureType::cades}, "Verification failed: "},
    };
    // Each request fails as a whole, with a VerificationException whose message begins with the
    // expected text; the rest of the message is not pinned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = provider().verify(c.request);
        ASSERT_TRUE(r.isFailure());
        EXPECT_TRUE(r.exception().is<VerificationException>());
        EXPECT_EQ(r.exception().message().rfind(c.message, 0), 0u) << r.exception().message();
    }
}

// Anybody can write a mock signature: only in mock mode does the mock
// verifier take it; elsewhere nothing real was signed.
TEST_F(RealVerification, MockSignaturesVerifyOnlyInMockMode) {
    // The signature file holds JSON marked as a mock signature, with no CMS content. The second
    // file is JSON whose mock flag is false.
    const fs::path sig = m_dir.path() / "contract.p7s";
    writeFileText(sig, "{\"mock\": true, \"certificate\": {\"subject\": \"CN=Test User\"}}");
    const fs::path other = m_dir.path() / "other.p7s";
    writeFileText(other, "{\"mock\": false}");
    const VerificationRequest request{m_document.string(), sig.string(), SignatureType::cades};
    const VerificationRequest bare{sig.string(), std::nullopt, SignatureType::cades};

    // Only in mock mode does the mock verifier take the file and report it valid.
    const auto inMockMode = provider(true, true).verify(request);
    ASSERT_TRUE(inMockMode.isSuccess());
    EXPECT_EQ(inMockMode.value().status, VerificationStatus::valid);
    EXPECT_EQ(inMockMode.value().message, "Mock signature verified successfully");

    // Outside mock mode, both forms of request, with and without separate content, give
    // indeterminate with a single warning. No certificate is reported and the signature is not
    // marked valid.
    for (const VerificationRequest& r : {request, bare}) {
        SCOPED_TRACE(r.filePath);
        const auto outside = provider(true, false).verify(r);
        ASSERT_TRUE(outside.isSuccess()) << outside.exception().message();
        EXPECT_EQ(outside.value().status, VerificationStatus::indeterminate);
        EXPECT_EQ(outside.value().warnings, std::vector<std::string>{"Mock signature — not a real signature."});
        EXPECT_TRUE(outside.value().errors.empty());
        EXPECT_FALSE(outside.value().signerCertificate.has_value());
        EXPECT_FALSE(outside.value().isSignatureValid);
    }
    // JSON that is no mock signature is read as what it claims to be.
    const auto notMock = provider(true, false).verify({m_document.string(), other.string(), SignatureType::cades});
    ASSERT_TRUE(notMock.isFailure());
    EXPECT_EQ(notMock.exception().message().rfind("Failed to parse CMS: ", 0), 0u) << notMock.exception().message();
}

// A freshly signed PDF must be valid. Bytes appended after the signed revision make it
// indeterminate. A byte range edited so that it no longer brackets just /Contents makes it
// invalid.
TEST_F(RealVerification, PadesCoverageDecidesBetweenValidIndeterminateAndInvalid) {
    const fs::path input = m_dir.path() / "in.pdf";
    writeFileText(input, test::onePagePdf());
    const fs::path signedPdf = m_dir.path() / "signed.pdf";
    const auto prepared = crypto::PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, signedPdf, "Onay", now());
    crypto::PadesHelper::embedSignature(cadesOver(prepared.digest, m_signer, m_signerKey.get()), signedPdf, prepared);

    const auto good = verifyOk({signedPdf.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(good.status, VerificationStatus::valid) << (good.errors.empty() ? "" : good.errors[0]);

    // An incremental update appended after signing changes what a reader shows.
    const fs::path appended = m_dir.path() / "appended.pdf";
    // The appended text is 8 + 10 + 7 = 25 bytes, so the expected warning reads "25 bytes added
    // after the signed revision".
    const std::string update = "1 0 obj\n(changed)\nendobj\n";
    writeFileText(appended, readFileText(signedPdf) + update);
    const auto changed = verifyOk({appended.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(changed.status, VerificationStatus::indeterminate);
    EXPECT_TRUE(contains(changed.warnings, "The document was changed after it was signed (" +
                                               std::to_string(update.size()) + " bytes added after the signed revision)."));
    EXPECT_EQ(changed.message, "Signature could not be conclusively verified.");

    // A byte range that leaves out more than the /Contents string.
    std::string shifted = readFileText(signedPdf);
    // Reads the four byte-range numbers, which are assumed to sit on one line inside the brackets.
    const auto br = shifted.find("/ByteRange [");
    ASSERT_NE(br, std::string::npos);
    const auto open = br + std::string("/ByteRange [").size();
    const auto close = shifted.find(']', open);
    std::istringstream numbers(shifted.substr(open, close - open));
    std::uint64_t a, b, c, d;
    numbers >> a >> b >> c >> d;
    // The first range's length b is shortened by one, so the gap between the ranges becomes one
    // byte wider than the /Contents string. For example, b = 1000 becomes 999.
    std::string replacement = std::to_string(a) + " " + std::to_string(b - 1) + " " + std::to_string(c) + " " +
                              std::to_string(d);
    // Pads the new text with spaces to the old width. The file's other offsets stay put even when
    // b - 1 loses a digit, as 1000 becomes 999 does.
    replacement.resize(close - open, ' ');
    shifted.replace(open, close - open, replacement);
    const fs::path shiftedPath = m_dir.path() / "shifted.pdf";
    writeFileText(shiftedPath, shifted);
    const auto mismatch = verifyOk({shiftedPath.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(mismatch.status, VerificationStatus::invalid);
    EXPECT_TRUE(contains(mismatch.errors, "The signature's byte range does not match its /Contents."));
}

// Attacks on a signed PDF that dress a change of what was signed as
// long-term data: the page's content stream written again as a store, and
// a store that brings along the object the signed page names but never had.
// A reader draws the forged text; the signature must not read VALID.
TEST_F(RealVerification, PdfUpdateDressedAsLongTermDataIsAChange) {
    // The page names two content streams: object 4, defined below, and object 30, which the file
    // never defines. The text in object 4 is the one the forged versions replace.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 30 0 R] >>";
    const std::string content = "BT /F1 24 Tf 20 100 Td (100 TL) Tj ET";
    const fs::path input = m_dir.path() / "in.pdf";
    writeFileText(input, test::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
                                             "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                                                 content + "\nendstream"}));
    const fs::path signedPdf = m_dir.path() / "signed.pdf";
    const auto prepared = crypto::PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, signedPdf, "Onay", now());
    crypto::PadesHelper::embedSignature(cadesOver(prepared.digest, m_signer, m_signerKey.get()), signedPdf, prepared);
    const std::string original = readFileText(signedPdf);
    // Rebuilds the catalog as the signature's update wrote it and adds a /DSS entry. The 9 skipped
    // characters are the newline, "1 0 obj" and the newline after it. The final ">>" of the body
    // is cut so that /DSS lands inside the dictionary.
    const auto catalog = [&](const std::string& dss) {
        // The catalog as the signature's update left it, with the store.
        const auto at = original.rfind("\n1 0 obj\n");
        const std::string body = original.substr(at + 9, original.find("\nendobj", at) - at - 9);
        return "1 0 obj\n" + body.substr(0, body.rfind(">>")) + " /DSS " + dss + " >>\nendobj\n";
    };
    const std::string forged = "BT /F1 24 Tf 20 100 Td (1,000,000 TL) Tj ET";
    // A stream object numbered `number` that holds the forged text, with `extra` added to its
    // dictionary.
    const auto streamObject = [&](int number, const std::string& extra) {
        return std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(forged.size()) + extra +
               " >>\nstream\n" + forged + "\nendstream\nendobj\n";
    };
    // First update: object 4 is redefined with a /Type /DSS and referenced as the store, so the
    // page's own content changes. Second update: object 30, which the page named but never had, is
    // supplied next to an empty store object 31.
    const std::pair<const char*, std::string> updates[] = {
        {"content written again as a store", catalog("4 0 R") + streamObject(4, " /Type /DSS")},
        {"named content supplied with a store",
         catalog("31 0 R") + streamObject(30, "") + "31 0 obj\n<< /Type /DSS >>\nendobj\n"},
    };
    for (const auto& [name, update] : updates) {
        SCOPED_TRACE(name);
        const fs::path file = m_dir.path() / "forged.pdf";
        writeFileText(file, original + update);
        const auto r = verifyOk({file.string(), std::nullopt, SignatureType::pades});
        // Neither update may pass for long-term data: the result is indeterminate, and the single
        // signature's modification is classed as "other".
        EXPECT_EQ(r.status, VerificationStatus::indeterminate);
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_EQ(r.signatures[0].modification, "other");
    }
}

// A PDF made LTA keeps, after its last document timestamp, that
// timestamp's own authority data: the file is judged offline, the last
// authority's revocation included, and the closing store is an allowed
// update.
TEST_F(RealVerification, PdfLtaKeepsTheLastTimestampsAuthorityData) {
    // Two authorities: `first` gives level T, and `last` gives the archive timestamp and names a
    // responder. Only the signer and `last` get OCSP answers from answering().
    constexpr const char* kSignerResponder = "http://ocsp.ca.example/";
    constexpr const char* kTsaResponder = "http://ocsp.tsa2.example/";
    const test::TestTsa first = test::TestTsa::make();
    const test::TestTsa last =
        test::TestTsa::make("critical,timeStamping", -40L * 24 * 3600, 40L * 24 * 3600, std::string("OCSP;URI:") + kTsaResponder);
    const Bytes signer = signerAnsweredAt(kSignerResponder);
    const fs::path input = m_dir.path() / "in.pdf";
    writeFileText(input, test::onePagePdf());
    const fs::path pdf = m_dir.path() / "signed.pdf";
    const auto prepared = crypto::PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, pdf, "Onay", now());
    crypto::PadesHelper::embedSignature(cadesOver(prepared.digest, signer, m_signerKey.get()), pdf, prepared);
    const std::vector<CertificateInfo> anchors{crypto::X509Parser::parse(m_root, "trusted-store", {}),
                                               crypto::X509Parser::parse(first.root, "trusted-store", {}),
                                               crypto::X509Parser::parse(last.root, "trusted-store", {})};

    SignatureExtender::Sources sources;
    sources.trustedCertificates = [anchors] { return anchors; };
    sources.fetch = answering(kSignerResponder, signer, kTsaResponder, last);
    // Level T from the first authority, the archive timestamp from the second.
    int stamps = 0;
    sources.timestamp = [&](ByteView imprint, HashAlgorithm) {
        return test::makeTimestampToken(stamps++ == 0 ? first : last, imprint, now());
    };
    // Passing nullopt for both optional arguments extends the PDF in place to baseline LTA.
    const auto outcome =
        SignatureExtender::extendFile(pdf, std::nullopt, std::nullopt, SignatureLevel::baseline_lta, sources);
    // The order shows that the store for the last document timestamp is written after that
    // timestamp.
    EXPECT_EQ(outcome.added, (std::vector<std::string>{"document timestamp", "validation data", "document timestamp",
                                                       "timestamp validation data"}));

    std::vector<std::string> asked;
    const auto result = verifyOfflineWith(anchors, {pdf.string(), std::nullopt, SignatureType::pades}, asked);
    ASSERT_TRUE(result.isSuccess()) << result.exception().message();
    const VerificationResult& r = result.value();
    EXPECT_EQ(r.status, VerificationStatus::valid) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_TRUE(asked.empty()) << asked.front();
    for (const auto& w : r.warnings) EXPECT_EQ(w.find("Timestamp authority"), std::string::npos) << w;
    // The signature and two document timestamps. The last entry is classed as "ltaUpdates", the
    // allowed kind of closing update, and it is still valid.
    ASSERT_EQ(r.signatures.size(), 3u);
    EXPECT_EQ(r.signatures.back().modification, "ltaUpdates");
    EXPECT_EQ(r.signatures.back().status, VerificationStatus::valid);
}

// A document timestamp (/Type /DocTimeStamp) after the signature covers the
// whole file: it is checked as a timestamp over its byte ranges, not taken
// for a signature, and what it covers is no change after signing.
TEST_F(RealVerification, PdfDocumentTimestampIsCheckedOverItsByteRanges) {
    // Each case builds a PDF with one signature and a document timestamp over it, then verifies it
    // offline. Only the fixture's root, and the authority's root when trustTsa is set, are
    // trusted.
    const test::TestTsa tsa = test::TestTsa::make();
    const struct {
        const char* name;
        bool overOtherData;
        bool trustTsa;
        VerificationStatus status;
        const char* text;
    } cases[] = {
        {"valid", false, true, VerificationStatus::valid, ""},
        {"imprint of other data", true, true, VerificationStatus::invalid,
         "Document timestamp: The timestamp's message imprint does not match the signed data."},
        {"authority not trusted", false, false, VerificationStatus::indeterminate,
         "Document timestamp: The timestamp authority Korvessa Test TSA does not anchor to a trusted CA."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // overOtherData makes the token's imprint cover other data instead of the file's byte
        // ranges.
        const fs::path pdf = documentTimestamped(tsa, c.overOtherData);
        RealVerificationProvider::Options o;
        std::vector<CertificateInfo> anchors{crypto::X509Parser::parse(m_root, "trusted-store", {})};
        if (c.trustTsa) anchors.push_back(crypto::X509Parser::parse(tsa.root, "trusted-store", {}));
        o.trustedCertificates = [anchors] { return anchors; };
        o.fetch = [](const crypto::FetchRequest&) -> Result<crypto::HttpReply> { return CryptoException("offline"); };
        const auto result = RealVerificationProvider(std::move(o)).verify({pdf.string(), std::nullopt, SignatureType::pades});
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        const VerificationResult& r = result.value();
        EXPECT_EQ(r.status, c.status) << (r.errors.empty() ? "" : r.errors.front());
        if (*c.text) {
            EXPECT_TRUE(contains(c.status == VerificationStatus::invalid ? r.errors : r.warnings, c.text));
        }
        // The update that holds the document timestamp is what it covers, so it is never reported
        // as a change after signing.
        for (const auto& w : r.warnings) EXPECT_EQ(w.find("changed after it was signed"), std::string::npos) << w;
        // The reported signer certificate is the signature's, not the timestamp authority's.
        EXPECT_EQ(r.signerCertificate ? r.signerCertificate->subjectCN() : "", "Ayşe Yılmaz");
    }
}

// The same XAdES file verifies as valid with the root trusted and as indeterminate without it,
// while the signature itself stays valid. Changing the embedded document makes it invalid.
TEST_F(RealVerification, XadesNeedsATrustedChainToBeValid) {
    const Bytes document = toBytes("<a>merhaba</a>");
    const auto prepared = crypto::XadesBuilder::prepare(document, HashAlgorithm::sha256, "text/xml", m_signer, now());
    const std::string xml = crypto::XadesBuilder::assemble(
        prepared, test::signLikeToken(m_signerKey.get(), HashAlgorithm::sha256, prepared.digestToSign));
    const fs::path path = m_dir.path() / "signed.xml";
    writeFileText(path, xml);

    const auto trusted = verifyOk({path.string(), std::nullopt, SignatureType::xades});
    EXPECT_EQ(trusted.status, VerificationStatus::valid) << (trusted.errors.empty() ? "" : trusted.errors[0]);
    EXPECT_TRUE(trusted.isSignatureValid);

    const auto untrusted = verifyOk({path.string(), std::nullopt, SignatureType::xades}, /*trustRoot=*/false);
    EXPECT_EQ(untrusted.status, VerificationStatus::indeterminate);
    EXPECT_TRUE(contains(untrusted.warnings, "Chain does not anchor to a trusted CA."));
    EXPECT_FALSE(untrusted.isCertificateTrusted);
    EXPECT_TRUE(untrusted.isSignatureValid);

    // The document travels Base64-encoded in the first ds:Object.
    std::string tampered = xml;
    // The tampered document is the same length, so only its bytes differ and the reference digest
    // no longer matches.
    const std::string encoded = base64Encode(document);
    const auto at = tampered.find(encoded);
    ASSERT_NE(at, std::string::npos);
    tampered.replace(at, encoded.size(), base64Encode(toBytes("<a>MERHABA</a>")));
    writeFileText(path, tampered);
    const auto bad = verifyOk({path.string(), std::nullopt, SignatureType::xades});
    EXPECT_EQ(bad.status, VerificationStatus::invalid);
    EXPECT_FALSE(bad.isSignatureValid);
}

// Issuers are looked up by name, so a certificate issued under the trusted
// root's name by another key reaches the anchor; only the link's signature
// tells it apart.
TEST_F(RealVerification, XadesFromACertificateUnderAForgedIssuerIsInvalid) {
    // The forged root copies the real root's name and extensions but has its own key; the signer
    // certificate is issued under it and carries the fixture signer's key.
    EvpPkey forgerKey = test::generateKey("EC");
    test::IssueSpec forgedRoot;
    forgedRoot.key = forgerKey.get();
    forgedRoot.commonName = "Korvessa Test Root";
    forgedRoot.basicConstraints = "critical,CA:TRUE";
    forgedRoot.keyUsage = "critical,keyCertSign,cRLSign";
    const Bytes forgedRootCert = test::issueCertificate(forgedRoot);
    test::IssueSpec spec;
    spec.key = m_signerKey.get();
    spec.issuerKey = forgerKey.get();
    spec.issuerCertificate = &forgedRootCert;
    spec.commonName = "Ayşe Yılmaz";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    const Bytes forged = test::issueCertificate(spec);

    const auto prepared =
        crypto::XadesBuilder::prepare(toBytes("<a/>"), HashAlgorithm::sha256, "text/xml", forged, now());
    const fs::path path = m_dir.path() / "forged.xml";
    writeFileText(path, crypto::XadesBuilder::assemble(prepared, test::signLikeToken(m_signerKey.get(),
                                                                                     HashAlgorithm::sha256,
                                                                                     prepared.digestToSign)));
    // The signature value checks out against the certificate's key. The chain reaches the trusted
    // anchor by name, and only the link's signature fails, at position 1.
    const auto r = verifyOk({path.string(), std::nullopt, SignatureType::xades});
    EXPECT_EQ(r.status, VerificationStatus::invalid);
    EXPECT_EQ(r.errors, std::vector<std::string>{"Issuer signature invalid at chain position 1."});
    EXPECT_TRUE(r.isSignatureValid);
}

// The DOCTYPE declares an internal entity. The file is refused as a whole with an exact message
// before any signature is looked at.
TEST_F(RealVerification, XmlWithADoctypeIsRefused) {
    const fs::path path = m_dir.path() / "dtd.xml";
    writeFileText(path, "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>");
    const auto r = provider().verify({path.string(), std::nullopt, SignatureType::xades});
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.exception().message(), "Verification failed: XML documents with a DTD are not accepted.");
}

}  // namespace
}  // namespace korvessa
