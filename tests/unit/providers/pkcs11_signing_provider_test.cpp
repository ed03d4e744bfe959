// Pkcs11SigningProvider against SoftHSM2 tokens (tests/fixtures/softhsm):
// what the token is given to sign, what is written where, and that a failed
// signature leaves the document's folder as it was. OpenSSL reads back the
// CMS and checks it; the format builders' own tests cover their bytes.

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "core/providers/digest_info_builder.h"
#include "core/providers/pkcs11_signing_provider.h"
#include "support/softhsm_fixture.h"
#include "support/minimal_pdf.h"
#include "support/openssl_test_pki.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::SoftHsm;

using CmsPtr = CHandle<CMS_ContentInfo, CMS_ContentInfo_free>;
using StorePtr = CHandle<X509_STORE, X509_STORE_free>;

// ---- DigestInfo -------------------------------------------------------------

TEST(DigestInfoBuilder, FixedPrefixFollowedByTheDigest) {
    const struct {
        HashAlgorithm algorithm;
        std::size_t digestLength;
        const char* prefix;
        std::size_t total;
    } cases[] = {
        {HashAlgorithm::sha256, 32, "3031300d060960864801650304020105000420", 51},
        {HashAlgorithm::sha384, 48, "3041300d060960864801650304020205000430", 67},
        {HashAlgorithm::sha512, 64, "3051300d060960864801650304020305000440", 83},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.algorithm)));
        Bytes digest(c.digestLength);
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xA0 + i);
        const Bytes info = DigestInfoBuilder::build(digest, c.algorithm);
        EXPECT_EQ(info.size(), c.total);
        EXPECT_EQ(toHex(info), c.prefix + toHex(digest));
    }
}

TEST(DigestInfoBuilder, DigestOfAnotherLength_IsRefused) {
    EXPECT_THROW(DigestInfoBuilder::build(Bytes(48), HashAlgorithm::sha256), std::invalid_argument);
    EXPECT_THROW(DigestInfoBuilder::build(Bytes(32), HashAlgorithm::sha512), std::invalid_argument);
}

// ---- MIME types -------------------------------------------------------------

TEST(Pkcs11SigningProviderMime, ByTheEndOfTheNameInLowerCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"invoice.xml", "text/xml"},         {"REPORT.PDF", "application/pdf"}, {"notes.Txt", "text/plain"},
        {"data.json", "application/json"},   {"page.html", "text/html"},        {"page.HTM", "text/html"},
        {"archive.tar.gz", "application/octet-stream"}, {"pdf", "application/octet-stream"},
        {"unknown", "application/octet-stream"},        {"report.pdf.p7s", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) EXPECT_EQ(Pkcs11SigningProvider::mimeTypeFor(file), type) << file;
}

// ---- signing on SoftHSM2 ----------------------------------------------------

std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool isUuidName(const std::string& name, const std::string& ext) {
    return name.size() == 36 + ext.size() && name.substr(36) == ext && name[8] == '-' && name[14] == '4';
}

std::string missingTsaMessage(const char* level) {
    return std::string("Signature level ") + level + " requires a TSA URL. Configure one in Settings → Timestamp Server.";
}

// A URL at which nothing listens: a port the kernel handed out and that was
// closed again, so connecting to it is refused at once.
std::string refusedUrl() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no loopback port");
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/tsr";
}

CmsPtr parseCms(ByteView der) {
    const unsigned char* p = der.data();
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

// CMS_verify against the fixture's CA, the detached content from `document`.
bool cmsVerifies(CMS_ContentInfo* cms, const fs::path& document) {
    const std::string caPem = toString(SoftHsm::file("ca.pem"));
    Bio caBio(BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())));
    X509Ptr ca(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr));
    StorePtr store(X509_STORE_new());
    if (!ca || !store || X509_STORE_add_cert(store.get(), ca.get()) != 1) return false;
    Bio content(BIO_new_file(document.c_str(), "rb"));
    return content && CMS_verify(cms, nullptr, store.get(), content.get(), nullptr, CMS_BINARY) == 1;
}

Bytes signatureValueOf(CMS_ContentInfo* cms) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    return Bytes(sig->data, sig->data + sig->length);
}

// What the token was given: the RSA public operation undoes PKCS #1 v1.5
// padding and hands back the signed block itself.
Bytes recoverRsaInput(ByteView certDer, ByteView signature) {
    const unsigned char* p = certDer.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
    EvpPkey key(X509_get_pubkey(cert.get()));
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    Bytes out(512);
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, signature.data(), signature.size()) != 1)
        return {};
    out.resize(len);
    return out;
}

// The Base64 text between <ds:SignatureValue ...> and its end tag.
Bytes xmlSignatureValue(const std::string& xml) {
    const auto open = xml.find("<ds:SignatureValue");
    const auto begin = xml.find('>', open) + 1;
    const auto end = xml.find("</ds:SignatureValue>", begin);
    std::string text;
    for (char c : xml.substr(begin, end - begin))
        if (c != '\n' && c != '\r' && c != ' ') text += c;
    return base64Decode(text).value_or(Bytes{});
}

class Pkcs11SigningProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        KORVESSA_REQUIRE_SOFTHSM();
        ::umask(022);
        const auto tokens = m_tokens->getAvailableTokens();
        ASSERT_TRUE(tokens.isSuccess()) << tokens.exception().message();
        for (const auto& label : {SoftHsm::kMainToken, SoftHsm::kMismatchToken}) {
            for (const auto& t : tokens.value())
                if (t.label == label) m_tokenIds[label] = t.id;
            ASSERT_EQ(m_tokenIds.count(label), 1u) << label;
            const auto certs = m_tokens->getCertificates(m_tokenIds[label]);
            ASSERT_TRUE(certs.isSuccess()) << certs.exception().message();
            for (const auto& c : certs.value()) m_certificates[c.id] = c;
        }
        ASSERT_EQ(m_certificates.count("01"), 1u);
        ASSERT_EQ(m_certificates.count("02"), 1u);
    }
    void TearDown() override { m_modules->disposeAll(); }

    fs::path writeDocument(const std::string& fileName, const std::string& content) {
        const fs::path path = m_dir.path() / fileName;
        writeFileText(path, content, 0644);
        return path;
    }

    SigningRequest request(const fs::path& document, SignatureType type, const std::string& certificateId = "01",
                           SignatureLevel level = SignatureLevel::baseline_b,
                           HashAlgorithm hash = HashAlgorithm::sha256) {
        SigningRequest r;
        r.id = "test";
        r.filePath = document.string();
        r.fileName = document.filename().string();
        r.certificate = m_certificates.at(certificateId);
        r.signatureType = type;
        r.signatureLevel = level;
        r.hashAlgorithm = hash;
        return r;
    }

    Result<SigningResult> sign(const SigningRequest& r, TimestampServer tsa = {},
                               const std::string& pin = SoftHsm::kPin) {
        Pkcs11SigningProvider provider(m_tokens, std::move(tsa));
        return provider.sign(r, SecureBuffer(pin));
    }

    std::shared_ptr<Pkcs11ModuleRegistry> m_modules = std::make_shared<Pkcs11ModuleRegistry>();
    std::shared_ptr<Pkcs11TokenProvider> m_tokens =
        std::make_shared<Pkcs11TokenProvider>(std::string(SoftHsm::kModule), m_modules);
    std::map<std::string, std::string> m_tokenIds;
    std::map<std::string, CertificateInfo> m_certificates;
    test::TempDir m_dir;
};

// RSA signs the DigestInfo of the signed attributes (51/67/83 bytes), EC the
// bare digest; CMS holds the EC value as a DER SEQUENCE; OpenSSL verifies
// each against the fixture's CA. "0b" has no key of its own id on its token,
// whose only private key then signs.
TEST_F(Pkcs11SigningProviderTest, Cades_EachKeyAndDigest_VerifiesWithWhatTheTokenWasGiven) {
    const struct {
        const char* certificate;
        HashAlgorithm hash;
        std::size_t digestInfoLength;  // 0 for EC
    } cases[] = {
        {"01", HashAlgorithm::sha256, 51}, {"01", HashAlgorithm::sha384, 67}, {"01", HashAlgorithm::sha512, 83},
        {"02", HashAlgorithm::sha256, 0},  {"02", HashAlgorithm::sha384, 0},  {"02", HashAlgorithm::sha512, 0},
        {"0b", HashAlgorithm::sha256, 0},
    };
    const fs::path document = writeDocument("contract.txt", "Signed content\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " " + std::string(name(c.hash)));
        const SigningRequest r =
            request(document, SignatureType::cades, c.certificate, SignatureLevel::baseline_b, c.hash);
        const auto result = sign(r);
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        const CmsPtr cms = parseCms(readFileBytes(result.value().outputPath));
        ASSERT_TRUE(cms);
        EXPECT_TRUE(cmsVerifies(cms.get(), document));
        const Bytes signature = signatureValueOf(cms.get());
        if (c.digestInfoLength != 0) {
            const Bytes block = recoverRsaInput(r.certificate.derBytes, signature);
            ASSERT_EQ(block.size(), c.digestInfoLength);
            const Bytes expectedPrefix = DigestInfoBuilder::build(Bytes(block.size() - 19), c.hash);
            EXPECT_TRUE(std::equal(expectedPrefix.begin(), expectedPrefix.begin() + 19, block.begin()));
        } else {
            const unsigned char* p = signature.data();
            EcdsaSig parsed(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(signature.size())));
            ASSERT_TRUE(parsed) << "not a DER ECDSA-Sig-Value";
            EXPECT_EQ(p, signature.data() + signature.size());
        }
    }
}

// XML signatures carry ECDSA as raw r ‖ s: 64 bytes for P-256.
TEST_F(Pkcs11SigningProviderTest, Xades_SignatureValueIsPkcs1ForRsaAndRawForEc) {
    const fs::path document = writeDocument("invoice.xml", "<invoice total=\"12\"/>");
    for (const auto& [certificate, length] : {std::pair{"01", 256u}, std::pair{"02", 64u}}) {
        SCOPED_TRACE(certificate);
        const auto result = sign(request(document, SignatureType::xades, certificate));
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        const std::string xml = readFileText(result.value().outputPath);
        EXPECT_EQ(xmlSignatureValue(xml).size(), length);
        EXPECT_NE(xml.find("<xades:MimeType>text/xml</xades:MimeType>"), std::string::npos);
    }
}

// Where each format writes, next to the document, with the document's
// permission bits (a private document gets private signatures), and nothing
// else left in the folder.
TEST_F(Pkcs11SigningProviderTest, Outputs_NamedBesideTheDocument) {
    const std::string pdf = test::onePagePdf();
    const fs::path document = writeDocument("report.pdf", pdf);
    ASSERT_EQ(::chmod(document.c_str(), 0640), 0);
    writeFileText(m_dir.path() / "report.pdf.p7s", "an earlier signature", 0644);

    const auto cades = sign(request(document, SignatureType::cades));
    ASSERT_TRUE(cades.isSuccess()) << cades.exception().message();
    EXPECT_EQ(fs::path(cades.value().outputPath), m_dir.path() / "report.pdf.p7s");
    EXPECT_TRUE(cmsVerifies(parseCms(readFileBytes(cades.value().outputPath)).get(), document));

    const auto pades = sign(request(document, SignatureType::pades));
    ASSERT_TRUE(pades.isSuccess()) << pades.exception().message();
    const fs::path padesOut = pades.value().outputPath;
    EXPECT_EQ(padesOut.parent_path(), m_dir.path());
    EXPECT_TRUE(isUuidName(padesOut.filename().string(), ".pdf")) << padesOut;
    EXPECT_EQ(readFileText(document), pdf);
    EXPECT_EQ(readFileText(padesOut).substr(0, pdf.size()), pdf);  // an incremental update

    const auto xades = sign(request(document, SignatureType::xades));
    ASSERT_TRUE(xades.isSuccess()) << xades.exception().message();
    const fs::path xadesOut = xades.value().outputPath;
    EXPECT_EQ(xadesOut.parent_path(), m_dir.path());
    EXPECT_TRUE(isUuidName(xadesOut.filename().string(), ".xml")) << xadesOut;

    EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{"report.pdf", "report.pdf.p7s",
                                                              padesOut.filename().string(),
                                                              xadesOut.filename().string()}));
    for (const fs::path& out : {fs::path(cades.value().outputPath), padesOut, xadesOut}) {
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << out;
    }
}

// Every failure leaves the folder exactly as it was: a missing TSA URL is
// found before anything is written; a PAdES copy prepared before the token,
// the authority or the embedding fails is removed; an earlier .p7s stays.
TEST_F(Pkcs11SigningProviderTest, Failures_WriteNothing) {
    const fs::path pdf = writeDocument("report.pdf", test::onePagePdf());
    const fs::path broken = writeDocument("broken.pdf", "%PDF-1.7\nno trailer here\n");
    writeFileText(m_dir.path() / "report.pdf.p7s", "an earlier signature", 0644);
    const std::set<std::string> before = filesIn(m_dir.path());

    const struct {
        const char* name;
        fs::path document;
        SignatureType type;
        SignatureLevel level;
        std::optional<std::string> tsaUrl;
        AppException::Kind kind;
        std::string message;  // exact, or the prefix when it ends in "…"
    } cases[] = {
        {"cades T, no URL", pdf, SignatureType::cades, SignatureLevel::baseline_t, std::nullopt,
         AppException::Kind::signing, missingTsaMessage("T")},
        {"pades T, empty URL", pdf, SignatureType::pades, SignatureLevel::baseline_t, "",
         AppException::Kind::signing, missingTsaMessage("T")},
        {"xades T, no URL", pdf, SignatureType::xades, SignatureLevel::baseline_t, std::nullopt,
         AppException::Kind::signing, missingTsaMessage("T")},
        {"pades LTA, no URL", pdf, SignatureType::pades, SignatureLevel::baseline_lta, std::nullopt,
         AppException::Kind::signing, missingTsaMessage("LTA")},
        {"cades C", pdf, SignatureType::cades, SignatureLevel::extended_c, std::nullopt, AppException::Kind::signing,
         "Signature level C cannot be made: use B, T, LT or LTA …"},
        {"xades T, authority unreachable", pdf, SignatureType::xades, SignatureLevel::baseline_t, refusedUrl(),
         AppException::Kind::signing, "TSA request failed: …"},

        {"cades T, authority unreachable", pdf, SignatureType::cades, SignatureLevel::baseline_t, refusedUrl(),
         AppException::Kind::signing, "TSA request failed: …"},
        {"pades T, authority unreachable", pdf, SignatureType::pades, SignatureLevel::baseline_t, refusedUrl(),
         AppException::Kind::signing, "TSA request failed: …"},
        {"pades, not a PDF", broken, SignatureType::pades, SignatureLevel::baseline_b, std::nullopt,
         AppException::Kind::signing, "Signing failed: startxref not found near end of PDF."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SigningRequest r = request(c.document, c.type, "01", c.level);
        const auto result = sign(r, TimestampServer{c.tsaUrl, std::nullopt, std::nullopt});
        ASSERT_TRUE(result.isFailure());
        EXPECT_EQ(result.exception().kind(), c.kind);
        if (endsWith(c.message, "…"))
            EXPECT_TRUE(startsWith(result.exception().message(), c.message.substr(0, c.message.size() - 3)))
                << result.exception().message();
        else
            EXPECT_EQ(result.exception().message(), c.message);
        EXPECT_EQ(filesIn(m_dir.path()), before);
        EXPECT_EQ(readFileText(m_dir.path() / "report.pdf.p7s"), "an earlier signature");
    }
}

// A wrong PIN is the login's answer, unchanged, before anything is read or
// written. (Run on a token not yet logged in: a logged-in session answers
// any later login as already done.)
TEST_F(Pkcs11SigningProviderTest, WrongPin_IncorrectPinAndNothingWritten) {
    const fs::path pdf = writeDocument("report.pdf", test::onePagePdf());
    const std::set<std::string> before = filesIn(m_dir.path());
    for (const SignatureType type : {SignatureType::cades, SignatureType::pades, SignatureType::xades}) {
        SCOPED_TRACE(std::string(name(type)));
        const auto result = sign(request(pdf, type), {}, "9999");
        ASSERT_TRUE(result.isFailure());
        EXPECT_EQ(result.exception().kind(), AppException::Kind::pin);
        EXPECT_EQ(result.exception().message(), "Incorrect PIN");
        EXPECT_EQ(filesIn(m_dir.path()), before);
    }
}

// An encrypted PDF is refused from its trailer before the login: the wrong
// PIN given here never reaches the token, which would have said so.
TEST_F(Pkcs11SigningProviderTest, EncryptedPdf_RefusedBeforeTheLogin) {
    std::string pdf = test::onePagePdf();
    const auto trailer = pdf.rfind("/Root");
    pdf.insert(trailer, "/Encrypt 9 0 R ");
    const fs::path document = writeDocument("locked.pdf", pdf);
    const std::set<std::string> before = filesIn(m_dir.path());
    const auto result = sign(request(document, SignatureType::pades), {}, "9999");
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.exception().kind(), AppException::Kind::signing);
    EXPECT_EQ(result.exception().message(), "Signing failed: Encrypted PDFs cannot be signed yet.");
    EXPECT_EQ(filesIn(m_dir.path()), before);
}

// Level B never asks the authority: it succeeds with a URL at which nothing
// answers.
TEST_F(Pkcs11SigningProviderTest, NoTimestampNeeded_AuthorityNeverContacted) {
    const fs::path pdf = writeDocument("report.pdf", test::onePagePdf());
    const struct {
        SignatureType type;
        SignatureLevel level;
        std::optional<std::string> url;
    } cases[] = {
        {SignatureType::xades, SignatureLevel::baseline_b, refusedUrl()},
        {SignatureType::cades, SignatureLevel::baseline_b, refusedUrl()},
        {SignatureType::pades, SignatureLevel::baseline_b, refusedUrl()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.type)) + " " + std::string(name(c.level)));
        const auto result =
            sign(request(pdf, c.type, "02", c.level), TimestampServer{c.url, std::nullopt, std::nullopt});
        EXPECT_TRUE(result.isSuccess()) << result.exception().message();
    }
}

TEST_F(Pkcs11SigningProviderTest, CertificateIdThatIsNotHex_FailsAsSigning) {
    const fs::path document = writeDocument("a.txt", "a");
    SigningRequest r = request(document, SignatureType::cades);
    r.certificate.id = "not-hex";
    const auto result = sign(r);
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.exception().kind(), AppException::Kind::signing);
    EXPECT_TRUE(startsWith(result.exception().message(), "Signing failed: ")) << result.exception().message();
    EXPECT_EQ(filesIn(m_dir.path()), std::set<std::string>{"a.txt"});
}

}  // namespace
}  // namespace korvessa
