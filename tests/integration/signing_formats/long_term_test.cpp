// Long-term signatures end to end: a CAdES and a XAdES signature over a
// certificate whose OCSP responder and CRL run on loopback (`openssl ocsp`,
// `openssl ca -gencrl`), extended to LT and LTA with timestamps from `openssl
// ts -reply`. The verifier then needs no network: the validation data is in
// the signature. `openssl cms -cmsout -print` reads the unsigned attributes,
// xmlsec1 still accepts the XML signature, and an archive timestamp that no
// longer matches what it covers makes the signature invalid.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/base/file_util.h"
#include "core/cms/cms_builder.h"
#include "core/cms/cms_parser.h"
#include "core/crypto/digest.h"
#include "core/net/revocation_fetch.h"
#include "core/net/tsa_client.h"
#include "core/pki/x509_parser.h"
#include "core/providers/real_verification_provider.h"
#include "core/providers/signature_extender.h"
#include "core/xml/xades_builder.h"
#include "support/command_line.h"
#include "support/loopback_servers.h"
#include "support/revocation_server.h"
#include "support/test_pki_builder.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

class LongTermSignatures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::toolAvailable("openssl")) return;
        s_server = new test::RevocationServer(KORVESSA_REVOCATION_PKI_SCRIPT);
        s_tsa = new test::LocalTsa(test::TsaBehaviour::grant);
    }
    static void TearDownTestSuite() {
        delete s_tsa;
        delete s_server;
    }

    void SetUp() override {
        KORVESSA_REQUIRE_TOOL("openssl", "openssl");
        m_signer = s_server->certificate("leaf-good");
        m_key = test::loadPrivateKeyPem((s_server->pkiDir() / "leaf.key").string());
        m_document = m_dir.path() / "contract.txt";
        writeFileText(m_document, "Sözleşme: 12 ay.\n");
    }

    std::vector<CertificateInfo> anchors() const {
        return {crypto::X509Parser::parse(s_server->certificate("ca"), "trusted-store", {}),
                crypto::X509Parser::parse(readPem(test::netPki().file("tsa-ca.pem")), "trusted-store", {})};
    }

    static Bytes readPem(const fs::path& file) {
        const Bio bio(BIO_new_file(file.c_str(), "r"));
        const X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!x) throw std::runtime_error("cannot read " + file.string());
        return test::derOf<X509, i2d_X509>(x.get());
    }

    SignatureExtender::Sources sources() const {
        SignatureExtender::Sources s;
        s.trustedCertificates = [a = anchors()] { return a; };
        s.fetch = net::revocationFetch();
        s.timestamp = [url = s_tsa->url()](ByteView imprint, HashAlgorithm h) {
            auto token = net::TsaClient::requestTimestamp(imprint, h, "", url, "");
            if (token.isFailure()) throw ExtendError(token.exception().message());
            return std::move(token).value();
        };
        return s;
    }

    // Verified with no network at all: what is not in the file is not there.
    VerificationResult verifyOffline(const VerificationRequest& request) {
        RealVerificationProvider::Options o;
        o.trustedCertificates = [a = anchors()] { return a; };
        o.fetch = [this](const crypto::FetchRequest& r) -> Result<crypto::HttpReply> {
            m_fetched.push_back(r.url);
            return CryptoException("offline");
        };
        const auto r = RealVerificationProvider(std::move(o)).verify(request);
        if (r.isFailure()) ADD_FAILURE() << r.exception().message();
        return r.isSuccess() ? r.value() : VerificationResult{};
    }

    fs::path cadesB() {
        const DateTime t = now();
        const Bytes digest = crypto::sha256(readFileBytes(m_document));
        const Bytes toSign = crypto::CmsBuilder::computeSignedAttributesDigest(digest, HashAlgorithm::sha256, m_signer, t);
        const Bytes signature =
            crypto::CmsBuilder::rawEcdsaToDer(test::signLikeToken(m_key.get(), HashAlgorithm::sha256, toSign));
        const fs::path p7s = m_document.string() + ".p7s";
        writeFileBytes(p7s, crypto::CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, signature, m_signer, t));
        return p7s;
    }

    fs::path xadesB() {
        const crypto::XadesPrepared prepared = crypto::XadesBuilder::prepare(
            readFileBytes(m_document), HashAlgorithm::sha256, "text/plain", m_signer, now());
        const fs::path xml = m_dir.path() / "signed.xml";
        writeFileText(xml, crypto::XadesBuilder::assemble(
                               prepared, test::signLikeToken(m_key.get(), HashAlgorithm::sha256, prepared.digestToSign)));
        return xml;
    }

    test::CommandResult tool(const std::string& command) const { return test::runCaptured(command, m_dir.path()); }

    static test::RevocationServer* s_server;
    static test::LocalTsa* s_tsa;
    test::TempDir m_dir;
    Bytes m_signer;
    EvpPkey m_key;
    fs::path m_document;
    std::vector<std::string> m_fetched;
};
test::RevocationServer* LongTermSignatures::s_server = nullptr;
test::LocalTsa* LongTermSignatures::s_tsa = nullptr;

bool mentions(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST_F(LongTermSignatures, CadesExtendedToLtAndLta_ValidWithoutNetwork) {
    const fs::path p7s = cadesB();
    const auto lt = SignatureExtender::extendFile(p7s, std::nullopt, std::nullopt, SignatureLevel::baseline_lt, sources());
    EXPECT_EQ(lt.added, (std::vector<std::string>{"signature timestamp", "validation data"}));
    ASSERT_TRUE(lt.timestampTime);

    const crypto::ParsedCms parsed = crypto::CmsParser::parse(readFileBytes(p7s));
    const auto& signer = parsed.signerInfos.at(0);
    EXPECT_TRUE(signer.timestampToken);
    EXPECT_GE(signer.certificateValues.size(), 2u);  // the signer, the CA, the TSA's
    EXPECT_EQ(signer.ocspValues.size() + signer.crlValues.size(), 1u);

    const test::CommandResult printed = tool("openssl cms -cmsout -print -inform DER -in " + test::shellQuote(p7s));
    ASSERT_EQ(printed.status, 0) << printed.err;
    for (const char* attribute : {"id-smime-aa-timeStampToken", "id-smime-aa-ets-certValues",
                                  "id-smime-aa-ets-revocationValues"})
        EXPECT_NE(printed.out.find(attribute), std::string::npos) << attribute;
    const test::CommandResult verified =
        tool("openssl cms -verify -binary -inform DER -in " + test::shellQuote(p7s) + " -content " +
             test::shellQuote(m_document) + " -CAfile " + test::shellQuote(s_server->pkiDir() / "ca.pem") +
             " -out /dev/null");
    EXPECT_EQ(verified.status, 0) << verified.err;

    VerificationResult r = verifyOffline({p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_TRUE(m_fetched.empty()) << m_fetched.front();
    ASSERT_TRUE(r.revocation);
    EXPECT_EQ(r.revocation->status, "good");
    EXPECT_TRUE(r.timestampTime);

    const auto lta = SignatureExtender::extendFile(p7s, std::nullopt, std::nullopt, SignatureLevel::baseline_lta, sources());
    EXPECT_EQ(lta.added, std::vector<std::string>{"archive timestamp"});
    r = verifyOffline({p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_EQ(crypto::CmsParser::parse(readFileBytes(p7s)).signerInfos.at(0).archiveTimestamps.size(), 1u);

    // A certificate value changed after the archive timestamp: the index it
    // carries no longer names what is there.
    Bytes tampered = readFileBytes(p7s);
    const Bytes ca = s_server->certificate("ca");
    const auto at = std::search(tampered.begin(), tampered.end(), ca.begin(), ca.end());
    ASSERT_NE(at, tampered.end());
    *(at + static_cast<std::ptrdiff_t>(ca.size()) - 3) ^= 0x01;  // inside the CA certificate's signature
    writeFileBytes(p7s, tampered);
    r = verifyOffline({p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::invalid);
    EXPECT_TRUE(mentions(r.errors, "Archive timestamp: The timestamp's message imprint does not match"));
}

TEST_F(LongTermSignatures, XadesExtendedToLta_ValidWithoutNetworkAndXmlsecAccepts) {
    KORVESSA_REQUIRE_TOOL("xmlsec1", "xmlsec1");
    const fs::path xml = xadesB();
    const auto lta = SignatureExtender::extendFile(xml, std::nullopt, std::nullopt, SignatureLevel::baseline_lta, sources());
    EXPECT_EQ(lta.added, (std::vector<std::string>{"signature timestamp", "validation data", "archive timestamp"}));

    const VerificationResult r = verifyOffline({xml.string(), std::nullopt, SignatureType::xades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_TRUE(m_fetched.empty());
    EXPECT_TRUE(r.timestampTime);
    const std::string text = readFileText(xml);
    for (const char* element : {"SignatureTimeStamp", "CertificateValues", "RevocationValues", "ArchiveTimeStamp"})
        EXPECT_NE(text.find(element), std::string::npos) << element;

    const test::CommandResult accepted =
        tool("xmlsec1 --verify --trusted-pem " + test::shellQuote(s_server->pkiDir() / "ca.pem") +
             " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " + test::shellQuote(xml));
    EXPECT_EQ(accepted.status, 0) << accepted.out << accepted.err;
}

// A chain without a trusted anchor gets no validation data: the level
// asked for is not reached, and the file stays as it was.
TEST_F(LongTermSignatures, UntrustedChain_RefusedAndFileUnchanged) {
    const fs::path p7s = cadesB();
    const Bytes before = readFileBytes(p7s);
    SignatureExtender::Sources s = sources();
    s.trustedCertificates = [] { return std::vector<CertificateInfo>{}; };
    EXPECT_THROW(SignatureExtender::extendFile(p7s, std::nullopt, std::nullopt, SignatureLevel::baseline_lt, s),
                 ExtendError);
    EXPECT_EQ(readFileBytes(p7s), before);
}

}  // namespace
}  // namespace korvessa
