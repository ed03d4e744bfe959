// Long-term signatures end to end: a CAdES and a XAdES signature over a
// certificate whose OCSP responder and CRL run on loopback (`openssl ocsp`,
// `openssl ca -gencrl`), extended to LT and LTA with timestamps from `openssl
// ts -reply`. The verifier then needs no network: the validation data is in
// the signature. `openssl cms -cmsout -print` reads the unsigned attributes,
// xmlsec1 still accepts the XML signature, and an archive timestamp that no
// longer matches what it covers makes the signature invalid. Signed PDFs get
// their store and document timestamps as incremental updates, read back by
// qpdf, pdfsig and mutool; PDFs signed twice are reported signature by
// signature.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/file_util.h"
#include "core/cms/cms_builder.h"
#include "core/cms/cms_parser.h"
#include "core/crypto/digest.h"
#include "core/net/revocation_fetch.h"
#include "core/net/tsa_client.h"
#include "core/pdf/pades_helper.h"
#include "core/pdf/pdf_revisions.h"
#include "core/pki/x509_parser.h"
#include "core/providers/real_verification_provider.h"
#include "core/providers/signature_extender.h"
#include "core/xml/xades_builder.h"
#include "support/command_line.h"
#include "support/loopback_servers.h"
#include "support/minimal_pdf.h"
#include "support/object_stream_pdf.h"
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

    // `input` signed into `output` by `certificate` (the test key) as
    // PadesHelper prepares it, at level B, or T with a signature timestamp.
    void padesSign(const fs::path& input, const fs::path& output, const Bytes& certificate, bool stamped = false) {
        TemporaryOutput pending(output, 0644);
        const DateTime t = now();
        const crypto::PadesPrepareResult prepared =
            crypto::PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, pending, std::nullopt, t);
        const Bytes toSign =
            crypto::CmsBuilder::computeSignedAttributesDigest(prepared.digest, HashAlgorithm::sha256, certificate, t);
        const Bytes signature =
            crypto::CmsBuilder::rawEcdsaToDer(test::signLikeToken(m_key.get(), HashAlgorithm::sha256, toSign));
        std::optional<Bytes> token;
        if (stamped) token = sources().timestamp(crypto::sha256(signature), HashAlgorithm::sha256);
        const Bytes cms = crypto::CmsBuilder::buildSignedData(prepared.digest, HashAlgorithm::sha256, signature,
                                                              certificate, t,
                                                              token ? std::optional<ByteView>(*token) : std::nullopt);
        crypto::PadesHelper::embedSignature(cms, pending, prepared);
        pending.commit();
    }

    fs::path padesB(bool stamped = false) {
        const fs::path plain = m_dir.path() / "plain.pdf";
        writeFileText(plain, test::onePagePdf());
        const fs::path signedPdf = m_dir.path() / "signed.pdf";
        padesSign(plain, signedPdf, m_signer, stamped);
        return signedPdf;
    }

    // Checked by the independent readers: qpdf's structure check (0, or 3
    // for warnings only) and poppler's signature check of every field.
    void expectReadersAccept(const fs::path& pdf, std::size_t signatureFields) {
        const test::CommandResult checked = tool("qpdf --check " + test::shellQuote(pdf));
        EXPECT_TRUE(checked.status == 0 || checked.status == 3) << checked.out << checked.err;
        const test::CommandResult sig = tool("pdfsig " + test::shellQuote(pdf));
        EXPECT_EQ(sig.status, 0) << sig.out << sig.err;
        std::size_t fields = 0;
        for (std::size_t at = sig.out.find("Signature #"); at != std::string::npos;
             at = sig.out.find("Signature #", at + 1))
            ++fields;
        EXPECT_EQ(fields, signatureFields) << sig.out;
        // The signer's signature still holds over its revision.
        EXPECT_NE(sig.out.find("Signature Validation: Signature is Valid."), std::string::npos) << sig.out;

        // MuPDF: every field, the signature valid with the later updates
        // seen as edits, and the catalog's store with its arrays.
        const test::CommandResult mu = tool("mutool sign -v " + test::shellQuote(pdf));
        EXPECT_EQ(mu.status, 0) << mu.out << mu.err;
        std::size_t verified = 0;
        for (std::size_t at = mu.out.find("Verifying signature"); at != std::string::npos;
             at = mu.out.find("Verifying signature", at + 1))
            ++verified;
        EXPECT_EQ(verified, signatureFields) << mu.out;
        EXPECT_NE(mu.out.find("The signature is valid"), std::string::npos) << mu.out;
        const test::CommandResult dss = tool("mutool show " + test::shellQuote(pdf) + " trailer/Root/DSS");
        EXPECT_EQ(dss.status, 0) << dss.err;
        EXPECT_NE(dss.out.find("/Certs"), std::string::npos) << dss.out;
        EXPECT_NE(dss.out.find("/OCSPs"), std::string::npos) << dss.out;
    }

    VerificationResult verifyOnline(const fs::path& pdf) {
        RealVerificationProvider::Options o;
        o.trustedCertificates = [a = anchors()] { return a; };
        o.fetch = net::revocationFetch();
        const auto r = RealVerificationProvider(std::move(o)).verify({pdf.string(), std::nullopt, SignatureType::pades});
        if (r.isFailure()) ADD_FAILURE() << r.exception().message();
        return r.isSuccess() ? r.value() : VerificationResult{};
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
    // An object no reference names: the signature does not cover it, the
    // archive timestamp does.
    std::string signedB = readFileText(xml);
    const auto close = signedB.rfind("</ds:Signature>");
    ASSERT_NE(close, std::string::npos);
    signedB.insert(close, "<ds:Object Id=\"note\"><note>Ek bilgi</note></ds:Object>");
    writeFileText(xml, signedB);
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

    std::string changed = readFileText(xml);
    changed.replace(changed.find("Ek bilgi"), 8, "Ek bilgI");
    writeFileText(xml, changed);
    EXPECT_EQ(verifyOffline({xml.string(), std::nullopt, SignatureType::xades}).status, VerificationStatus::invalid);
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

std::vector<std::string> modifications(const VerificationResult& r) {
    std::vector<std::string> out;
    for (const auto& s : r.signatures) out.push_back((s.documentTimestamp ? "timestamp:" : "signature:") + s.modification);
    return out;
}

std::string firstProblem(const VerificationResult& r) {
    return r.errors.empty() ? (r.warnings.empty() ? "" : r.warnings.front()) : r.errors.front();
}

// A PAdES B signature made LT and then LTA by incremental updates: a
// document timestamp gives it level T, the store its chain's answers, and
// a second document timestamp covers all of it. Offline, the verifier reads
// everything from the file; qpdf, pdfsig and mutool still read the file and the
// signature over its revision, and MuPDF the store as well.
TEST_F(LongTermSignatures, PadesExtendedToLtAndLta_ValidWithoutNetworkAndReadersAccept) {
    KORVESSA_REQUIRE_TOOL("qpdf", "qpdf");
    KORVESSA_REQUIRE_TOOL("pdfsig", "poppler-utils");
    KORVESSA_REQUIRE_TOOL("mutool", "mupdf-tools");
    const fs::path pdf = padesB();
    const Bytes signedRevision = readFileBytes(pdf);

    const auto lt = SignatureExtender::extendFile(pdf, std::nullopt, std::nullopt, SignatureLevel::baseline_lt, sources());
    EXPECT_EQ(lt.added, (std::vector<std::string>{"document timestamp", "validation data"}));
    ASSERT_TRUE(lt.timestampTime);
    const Bytes extended = readFileBytes(pdf);
    ASSERT_GT(extended.size(), signedRevision.size());
    EXPECT_TRUE(std::equal(signedRevision.begin(), signedRevision.end(), extended.begin()));
    const crypto::DssContents dss = crypto::PdfRevisions::readDss(pdf);
    EXPECT_GE(dss.certificates.size(), 3u);  // the signer, the CA, the TSA's
    EXPECT_EQ(dss.ocspResponses.size() + dss.crls.size(), 1u);

    VerificationResult r = verifyOffline({pdf.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << firstProblem(r);
    EXPECT_TRUE(m_fetched.empty()) << m_fetched.front();
    ASSERT_TRUE(r.revocation);
    EXPECT_EQ(r.revocation->status, "good");
    EXPECT_EQ(modifications(r), (std::vector<std::string>{"signature:ltaUpdates", "timestamp:ltaUpdates"}));
    expectReadersAccept(pdf, 2);

    const auto lta = SignatureExtender::extendFile(pdf, std::nullopt, std::nullopt, SignatureLevel::baseline_lta, sources());
    EXPECT_EQ(lta.added, std::vector<std::string>{"document timestamp"});
    r = verifyOffline({pdf.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << firstProblem(r);
    EXPECT_TRUE(m_fetched.empty());
    ASSERT_EQ(r.signatures.size(), 3u);
    EXPECT_TRUE(r.signatures.back().documentTimestamp);
    EXPECT_TRUE(r.signatures.back().coversWholeDocument());
    EXPECT_EQ(r.signatures.back().status, VerificationStatus::valid);
    expectReadersAccept(pdf, 3);

    // The store changed after the last timestamp: an update, but a
    // document timestamp no longer covers what the reader shows.
    Bytes tampered = readFileBytes(pdf);
    const Bytes ca = s_server->certificate("ca");
    const auto at = std::search(tampered.begin(), tampered.end(), ca.begin(), ca.end());
    ASSERT_NE(at, tampered.end());
    *(at + static_cast<std::ptrdiff_t>(ca.size()) - 3) ^= 0x01;
    writeFileBytes(pdf, tampered);
    r = verifyOffline({pdf.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(r.status, VerificationStatus::invalid);
}

// A signature that has its own timestamp needs no document timestamp for
// T; a chain that reaches no trusted anchor gets nothing and leaves the
// file as it was.
TEST_F(LongTermSignatures, PadesWithSignatureTimestamp_LtAddsOnlyTheStore_UntrustedRefused) {
    const fs::path pdf = padesB(true);
    const Bytes before = readFileBytes(pdf);
    SignatureExtender::Sources untrusted = sources();
    untrusted.trustedCertificates = [] { return std::vector<CertificateInfo>{}; };
    EXPECT_THROW(SignatureExtender::extendFile(pdf, std::nullopt, std::nullopt, SignatureLevel::baseline_lta, untrusted),
                 ExtendError);
    EXPECT_EQ(readFileBytes(pdf), before);

    const auto lt = SignatureExtender::extendFile(pdf, std::nullopt, std::nullopt, SignatureLevel::baseline_lt, sources());
    EXPECT_EQ(lt.added, std::vector<std::string>{"validation data"});
    const VerificationResult r = verifyOffline({pdf.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << firstProblem(r);
    EXPECT_TRUE(r.timestampTime);
    EXPECT_EQ(modifications(r), std::vector<std::string>{"signature:ltaUpdates"});
    // Extending again finds everything there already.
    const auto again = SignatureExtender::extendFile(pdf, std::nullopt, std::nullopt, SignatureLevel::baseline_lt, sources());
    EXPECT_TRUE(again.added.empty());
}

// A document as Word or qpdf writes it (catalog and page tree only inside
// object streams), signed with a signature timestamp, then extended to LT
// twice over: by us, and by another producer whose update keeps the
// catalog and the store in an object stream. Both read offline, graded as
// long-term data, and accepted by the independent readers.
TEST_F(LongTermSignatures, PadesOfObjectStreamDocument_ExtendedAndStoreReadFromObjectStream) {
    KORVESSA_REQUIRE_TOOL("qpdf", "qpdf");
    KORVESSA_REQUIRE_TOOL("pdfsig", "poppler-utils");
    KORVESSA_REQUIRE_TOOL("mutool", "mupdf-tools");
    const fs::path raw = m_dir.path() / "raw.pdf", plain = m_dir.path() / "objs.pdf",
                   ours = m_dir.path() / "ours.pdf", foreign = m_dir.path() / "foreign.pdf";
    writeFileText(raw, test::onePagePdf());
    const test::CommandResult q =
        tool("qpdf --object-streams=generate " + test::shellQuote(raw) + " " + test::shellQuote(plain));
    ASSERT_EQ(q.status, 0) << q.err;
    ASSERT_NE(readFileText(plain).find("/Type /ObjStm"), std::string::npos);
    padesSign(plain, ours, m_signer, true);
    fs::copy_file(ours, foreign);

    const auto lt = SignatureExtender::extendFile(ours, std::nullopt, std::nullopt, SignatureLevel::baseline_lt, sources());
    EXPECT_EQ(lt.added, std::vector<std::string>{"validation data"});
    VerificationResult r = verifyOffline({ours.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << firstProblem(r);
    EXPECT_TRUE(m_fetched.empty());
    EXPECT_EQ(modifications(r), std::vector<std::string>{"signature:ltaUpdates"});
    expectReadersAccept(ours, 1);

    // The same validation data as another producer writes it.
    const crypto::DssContents dss = crypto::PdfRevisions::readDss(ours);
    ASSERT_FALSE(dss.certificates.empty());
    std::string text = readFileText(foreign);
    const auto lastBody = [&text](std::uint64_t number) {
        const std::string header = "\n" + std::to_string(number) + " 0 obj\n";
        const auto begin = text.rfind(header) + header.size();
        return text.substr(begin, text.find("\nendobj", begin) - begin);
    };
    const std::uint64_t root = test::lastNumberAfter(text, "/Root", 0);
    std::uint64_t next = test::lastNumberAfter(text, "/Size", 0) + 10;
    const std::uint64_t dssNumber = next++;
    test::CompressedUpdate update;
    update.root = std::to_string(root) + " 0 R";
    std::string store = "<< /Type /DSS";
    const std::pair<const char*, const std::vector<Bytes>*> arrays[] = {
        {"/Certs", &dss.certificates}, {"/OCSPs", &dss.ocspResponses}, {"/CRLs", &dss.crls}};
    for (const auto& [key, items] : arrays) {
        if (items->empty()) continue;
        store += std::string(" ") + key + " [";
        for (const Bytes& item : *items) {
            const std::uint64_t number = next++;
            update.plain.push_back({number, "<< /Length " + std::to_string(item.size()) + " >>\nstream\n" +
                                                std::string(item.begin(), item.end()) + "\nendstream"});
            store += std::to_string(number) + " 0 R ";
        }
        store += "]";
    }
    std::string catalog = lastBody(root);
    catalog = catalog.substr(0, catalog.rfind(">>")) + " /DSS " + std::to_string(dssNumber) + " 0 R >>";
    update.compressed = {{root, catalog}, {dssNumber, store + " >>"}};
    text = test::withCompressedUpdate(text, update);
    writeFileText(foreign, text);
    ASSERT_EQ(text.find("/Type /DSS"), std::string::npos) << "the store is to be compressed";

    r = verifyOffline({foreign.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << firstProblem(r);
    EXPECT_TRUE(m_fetched.empty()) << m_fetched.front();
    EXPECT_EQ(modifications(r), std::vector<std::string>{"signature:ltaUpdates"});
    expectReadersAccept(foreign, 1);
    // Extending the foreign file finds its store complete; at LTA the
    // document timestamp's update takes the compressed catalog and form.
    const auto again = SignatureExtender::extendFile(foreign, std::nullopt, std::nullopt, SignatureLevel::baseline_lt, sources());
    EXPECT_TRUE(again.added.empty());
    const auto lta =
        SignatureExtender::extendFile(foreign, std::nullopt, std::nullopt, SignatureLevel::baseline_lta, sources());
    EXPECT_EQ(lta.added, std::vector<std::string>{"document timestamp"});
    r = verifyOffline({foreign.string(), std::nullopt, SignatureType::pades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << firstProblem(r);
    EXPECT_TRUE(m_fetched.empty());
    EXPECT_EQ(modifications(r), (std::vector<std::string>{"signature:ltaUpdates", "timestamp:none"}));
    expectReadersAccept(foreign, 2);
}

// `pdf` with an update appended: these objects (number, body) and a
// cross-reference section pointing back to the previous one.
void appendUpdate(const fs::path& pdf, const std::vector<std::pair<int, std::string>>& objects) {
    std::string text = readFileText(pdf);
    const auto at = text.rfind("startxref");
    const std::string previous = text.substr(at + 10, text.find('\n', at + 10) - at - 10);
    std::vector<std::pair<int, std::size_t>> offsets;
    for (const auto& [number, body] : objects) {
        offsets.emplace_back(number, text.size());
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = text.size();
    text += "xref\n";
    for (const auto& [number, offset] : offsets) {
        const std::string digits = std::to_string(offset);
        text += std::to_string(number) + " 1\n" + std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    text += "trailer\n<< /Size 40 /Root 1 0 R /Prev " + previous + " >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
    writeFileText(pdf, text);
}

// Two signers, one after the other, and what may happen between them: the
// second signature keeps the first's field, form filling between them is
// allowed, a change of the page content is not; after the last signature
// nothing but long-term data may follow.
TEST_F(LongTermSignatures, PdfSignedTwice_EverySignatureReportedAndChangesGraded) {
    KORVESSA_REQUIRE_TOOL("pdfsig", "poppler-utils");
    const Bytes second = s_server->certificate("leaf-crl-only");
    const std::string content = "BT /F1 24 Tf 20 100 Td (Paid) Tj ET";
    const std::vector<std::pair<int, std::string>> formFilling = {
        {30, "<< /FT /Tx /T (note) /V (approved) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >>"}};
    const std::vector<std::pair<int, std::string>> contentChange = {
        {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"}};
    struct Case {
        const char* name;
        const std::vector<std::pair<int, std::string>>* between;  // after the first signature
        const std::vector<std::pair<int, std::string>>* after;    // after the second
        VerificationStatus status;
        std::vector<std::string> modifications;
    } cases[] = {
        {"two signers", nullptr, nullptr, VerificationStatus::valid, {"signature:formFilling", "signature:none"}},
        {"form filled between", &formFilling, nullptr, VerificationStatus::valid,
         {"signature:formFilling", "signature:none"}},
        {"content changed between", &contentChange, nullptr, VerificationStatus::indeterminate,
         {"signature:other", "signature:none"}},
        {"form filled after the last", nullptr, &formFilling, VerificationStatus::indeterminate,
         {"signature:formFilling", "signature:formFilling"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path first = padesB();
        if (c.between) appendUpdate(first, *c.between);
        const fs::path both = m_dir.path() / "both.pdf";
        padesSign(first, both, second);
        if (c.after) appendUpdate(both, *c.after);

        const VerificationResult r = verifyOnline(both);
        EXPECT_EQ(r.status, c.status) << firstProblem(r);
        EXPECT_EQ(modifications(r), c.modifications);
        ASSERT_EQ(r.signatures.size(), 2u);
        EXPECT_EQ(r.signatures[0].signer, "leaf-good");
        EXPECT_EQ(r.signatures[1].signer, "leaf-crl-only");
        // Each signature holds over its own revision; only a content change
        // after it takes its standing away.
        EXPECT_EQ(r.signatures[0].status,
                  c.between == &contentChange ? VerificationStatus::indeterminate : VerificationStatus::valid);
        EXPECT_EQ(r.signatures[1].status, VerificationStatus::valid);
        EXPECT_FALSE(r.signatures[0].coversWholeDocument());
        EXPECT_EQ(r.signatures[1].coversWholeDocument(), c.after == nullptr);
        const Json json = r.toJson();
        ASSERT_EQ(json["signatures"].size(), 2u);
        EXPECT_EQ(json["signatures"][1]["signer"], "leaf-crl-only");

        // The second signature's form holds both fields.
        const test::CommandResult sig = tool("pdfsig " + test::shellQuote(both));
        EXPECT_NE(sig.out.find("Signature #2"), std::string::npos) << sig.out;
    }
}

// `korvessa-cli sign` at LT and LTA with a token's key: the chain must reach
// the anchors `verify` trusts (here the packaged folder, KORVESSA_ASSETS_DIR
// of the build tree), the signer's answer comes from its loopback responder,
// and what was written verifies with the network off.
TEST_F(LongTermSignatures, CliSignsAtLongTermLevelsWithATokensKey) {
    KORVESSA_REQUIRE_TOOL("softhsm2-util", "softhsm2");
    KORVESSA_REQUIRE_TOOL("pkcs11-tool", "opensc");
    const fs::path work = m_dir.path() / "cli";
    fs::create_directories(work / "tokens");
    fs::create_directories(work / "assets" / "certs");
    fs::create_directories(work / "home");
    writeFileText(work / "softhsm2.conf", "directories.tokendir = " + (work / "tokens").string() +
                                              "\nobjectstore.backend = file\nlog.level = ERROR\n");
    const std::string env = "env -u KORVESSA_TSA_PASSWORD SOFTHSM2_CONF=" + test::shellQuote(work / "softhsm2.conf") +
                            " HOME=" + test::shellQuote(work / "home") + " XDG_CONFIG_HOME=" +
                            test::shellQuote(work / "home" / ".config") + " XDG_DATA_HOME=" +
                            test::shellQuote(work / "home" / ".local/share") + " KORVESSA_ASSETS_DIR=" +
                            test::shellQuote(work / "assets") + " KORVESSA_PIN=1234 ";
    const std::string module = test::shellQuote(std::string(KORVESSA_SOFTHSM_MODULE));
    writeFileBytes(work / "leaf.der", m_signer);
    for (const std::string& step :
         {std::string("softhsm2-util --init-token --free --label 'Long Term' --so-pin 12345678 --pin 1234"),
          "openssl pkcs8 -topk8 -nocrypt -in " + test::shellQuote(s_server->pkiDir() / "leaf.key") + " -out " +
              test::shellQuote(work / "leaf.p8"),
          "softhsm2-util --import " + test::shellQuote(work / "leaf.p8") +
              " --token 'Long Term' --id 01 --label signer --pin 1234",
          "pkcs11-tool --module " + module + " --token-label 'Long Term' --login --pin 1234 --write-object " +
              test::shellQuote(work / "leaf.der") + " --type cert --id 01 --label signer"}) {
        const test::CommandResult r = test::runCaptured(env + step, work);
        ASSERT_EQ(r.status, 0) << step << ": " << r.err;
    }
    writeFileBytes(work / "assets" / "certs" / "ca.crt", s_server->certificate("ca"));
    fs::copy_file(test::netPki().file("tsa-ca.pem"), work / "assets" / "certs" / "tsa-ca.crt");
    const fs::path pdf = m_dir.path() / "contract.pdf";
    writeFileText(pdf, test::onePagePdf());

    const struct {
        const char* format;
        const char* level;
        fs::path document;
    } cases[] = {
        {"cades", "LT", m_document},
        {"pades", "LT", pdf},
        {"xades", "LTA", m_document},
        {"pades", "LTA", pdf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.level);
        const fs::path output = m_dir.path() / (std::string(c.format) + c.level +
                                                (std::string(c.format) == "cades"   ? ".p7s"
                                                 : std::string(c.format) == "pades" ? ".pdf"
                                                                                    : ".xml"));
        const test::CommandResult r = test::runCaptured(
            env + test::shellQuote(std::string(KORVESSA_CLI)) + " sign " + test::shellQuote(c.document) +
                " --format " + c.format + " --level " + c.level + " --tsa " + test::shellQuote(s_tsa->url()) +
                " --token 'Long Term' --cert 01 --module " + module + " --output " + test::shellQuote(output),
            work);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const bool cades = std::string(c.format) == "cades";
        const SignatureType type = cades                              ? SignatureType::cades
                                   : std::string(c.format) == "pades" ? SignatureType::pades
                                                                      : SignatureType::xades;
        const VerificationResult v =
            cades ? verifyOffline({m_document.string(), output.string(), type, true})
                  : verifyOffline({output.string(), std::nullopt, type, true});
        EXPECT_EQ(v.status, VerificationStatus::valid) << firstProblem(v);
        EXPECT_TRUE(m_fetched.empty()) << m_fetched.front();
    }

    // `korvessa-cli extend` in place, T to LT to LTA, on a document whose
    // catalog and page tree qpdf put in an object stream: the signature is
    // found through the compressed form, the store joins the compressed
    // catalog.
    KORVESSA_REQUIRE_TOOL("qpdf", "qpdf");
    const fs::path packed = m_dir.path() / "packed.pdf", extended = m_dir.path() / "packed-signed.pdf";
    const test::CommandResult q =
        tool("qpdf --object-streams=generate " + test::shellQuote(pdf) + " " + test::shellQuote(packed));
    ASSERT_EQ(q.status, 0) << q.err;
    const std::string cli = env + test::shellQuote(std::string(KORVESSA_CLI));
    test::CommandResult r = test::runCaptured(
        cli + " sign " + test::shellQuote(packed) + " --format pades --level T --tsa " + test::shellQuote(s_tsa->url()) +
            " --token 'Long Term' --cert 01 --module " + module + " --output " + test::shellQuote(extended),
        work);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* level : {"LT", "LTA"}) {
        SCOPED_TRACE(std::string("extend to ") + level);
        r = test::runCaptured(cli + " extend " + test::shellQuote(extended) + " --level " + level + " --tsa " +
                                  test::shellQuote(s_tsa->url()),
                              work);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const VerificationResult v = verifyOffline({extended.string(), std::nullopt, SignatureType::pades, true});
        EXPECT_EQ(v.status, VerificationStatus::valid) << firstProblem(v);
        EXPECT_TRUE(m_fetched.empty()) << m_fetched.front();
    }
    const auto entries = modifications(verifyOffline({extended.string(), std::nullopt, SignatureType::pades, true}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "signature:ltaUpdates");
    EXPECT_EQ(entries[1].rfind("timestamp:", 0), 0u) << entries[1];
}

}  // namespace
}  // namespace korvessa
