#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "core/providers/mock_certificate_provider.h"
#include "core/providers/mock_signing_provider.h"
#include "core/providers/mock_token_provider.h"
#include "core/providers/mock_verification_provider.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

constexpr mock::Delays kNoDelay{false};

std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool isUuidName(const std::string& name, const std::string& ext) {
    return name.size() == 36 + ext.size() && name.substr(36) == ext && name[8] == '-' && name[14] == '4';
}

TEST(MockTokenProvider, OneTokenAndPinRules) {
    MockTokenProvider tokens(kNoDelay);
    const auto list = tokens.getAvailableTokens();
    ASSERT_TRUE(list.isSuccess());
    ASSERT_EQ(list.value().size(), 1u);
    const TokenInfo& t = list.value()[0];
    EXPECT_EQ(t.id, "mock-token-001");
    EXPECT_EQ(t.label, "Mock Smart Card");
    EXPECT_EQ(t.manufacturer, "Korvessa Mock");
    EXPECT_EQ(t.model, "Virtual Token v1.0");
    EXPECT_EQ(t.serialNumber, "MOCK-SN-001");
    EXPECT_EQ(t.state, TokenSlotState::tokenPresent);
    EXPECT_FALSE(t.isHardware);

    const struct {
        const char* token;
        std::string pin;
        const char* error;  // nullptr: success
        AppException::Kind kind;
    } cases[] = {
        {"mock-token-001", mock::kPin, nullptr, AppException::Kind::app},
        {"mock-token-001", "0000", "Invalid PIN", AppException::Kind::pin},
        {"mock-token-001", "", "Invalid PIN", AppException::Kind::pin},
        {"slot-0", mock::kPin, "Token not found", AppException::Kind::token},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + "/" + c.pin);
        const auto r = tokens.login(c.token, SecureBuffer(c.pin));
        if (!c.error) {
            EXPECT_TRUE(r.isSuccess());
            continue;
        }
        ASSERT_TRUE(r.isFailure());
        EXPECT_EQ(r.exception().message(), c.error);
        EXPECT_EQ(r.exception().kind(), c.kind);
    }
    EXPECT_TRUE(tokens.logout("anything").isSuccess());
}

TEST(MockCertificateProvider, ThreeCertificatesInOrder) {
    using Days = std::chrono::duration<long long, std::ratio<86400>>;
    const DateTime created = now();
    MockCertificateProvider provider(kNoDelay, created);
    const auto r = provider.getCertificates("mock-token-001");
    ASSERT_TRUE(r.isSuccess());
    const auto& certs = r.value();
    ASSERT_EQ(certs.size(), 3u);

    EXPECT_EQ(certs[0].id, "mock-cert-signing-001");
    EXPECT_EQ(certs[1].id, "mock-cert-auth-001");
    EXPECT_EQ(certs[2].id, "mock-cert-expired-001");
    EXPECT_EQ(certs[0].subject, "CN=Test User,O=Korvessa Test,C=TR");
    EXPECT_EQ(certs[0].issuer, "CN=Korvessa Test CA,O=Korvessa,C=TR");
    EXPECT_EQ(certs[2].serialNumber, "01A2B3C4D7");
    EXPECT_EQ(certs[0].keyUsage, (std::vector<std::string>{"digitalSignature", "nonRepudiation"}));
    EXPECT_EQ(certs[1].keyUsage, (std::vector<std::string>{"digitalSignature"}));
    EXPECT_TRUE(certs[0].isQualified);
    EXPECT_FALSE(certs[1].isQualified);
    EXPECT_EQ(certs[1].derBytes, toBytes("MOCK-DER-AUTH-CERT"));
    EXPECT_EQ(certs[0].thumbprint, toHex(crypto::sha256(asBytes("mock-cert-signing-001"))).substr(0, 40));
    EXPECT_EQ(certs[2].notAfter, created - Days(1));
    EXPECT_EQ(certs[2].notBefore, created - Days(730));
    EXPECT_FALSE(certs[0].isExpired());
    EXPECT_TRUE(certs[2].isExpired());

    const auto other = provider.getCertificates("slot-1");
    ASSERT_TRUE(other.isFailure());
    EXPECT_TRUE(other.exception().is<CertificateException>());
    EXPECT_EQ(other.exception().message(), "Token not found");
}

class MockSigning : public ::testing::Test {
protected:
    void SetUp() override {
        m_document = m_dir.path() / "report.pdf";
        std::ofstream(m_document, std::ios::binary) << "%PDF-1.4 fake content";
        MockCertificateProvider certs(kNoDelay);
        m_request.id = "req";
        m_request.filePath = m_document.string();
        m_request.fileName = "report.pdf";
        m_request.certificate = certs.certificates()[0];
        m_request.signatureLevel = SignatureLevel::baseline_t;
        m_request.hashAlgorithm = HashAlgorithm::sha384;
        m_request.reason = "Onay";
    }

    Result<SigningResult> sign(SignatureType type, const std::string& pin = mock::kPin) {
        m_request.signatureType = type;
        return MockSigningProvider(kNoDelay).sign(m_request, SecureBuffer(pin));
    }

    test::TempDir m_dir;
    fs::path m_document;
    SigningRequest m_request;
};

TEST_F(MockSigning, CadesWritesBaseP7sWithTheMockJson) {
    const auto r = sign(SignatureType::cades);
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    EXPECT_EQ(r.value().outputPath, (m_dir.path() / "report.p7s").string());
    EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{"report.pdf", "report.p7s"}));

    const std::string text = readFileText(r.value().outputPath);
    const auto j = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "algorithm", "signatureType", "signatureLevel", "fileHash",
                                              "signingTime", "certificate", "reason", "location", "mock"}));
    EXPECT_EQ(j["version"], "1.0");
    EXPECT_EQ(j["algorithm"], "SHA-384");  // the name of the requested algorithm
    EXPECT_EQ(j["signatureType"], "CAdES");
    EXPECT_EQ(j["signatureLevel"], "T");
    // The file hash is always SHA-256, whatever algorithm is named.
    EXPECT_EQ(j["fileHash"], toHex(crypto::sha256(readFileBytes(m_document))));
    EXPECT_EQ(j["certificate"]["serial"], "01A2B3C4D5");
    EXPECT_EQ(j["reason"], "Onay");
    EXPECT_TRUE(j["location"].is_null());
    EXPECT_EQ(j["mock"], true);

    // The mock verifier accepts it as the signature file.
    VerificationRequest v{m_document.string(), r.value().outputPath, SignatureType::cades};
    const auto verified = MockVerificationProvider(kNoDelay).verify(v);
    ASSERT_TRUE(verified.isSuccess());
    EXPECT_EQ(verified.value().status, VerificationStatus::valid);
    EXPECT_EQ(verified.value().message, "Mock signature verified successfully");
    EXPECT_EQ(verified.value().signerCertificate->subject, "CN=Test User,O=Korvessa Test,C=TR");
    EXPECT_EQ(verified.value().signerCertificate->id, "verified-cert");
    EXPECT_TRUE(verified.value().signingTime.has_value());
    EXPECT_EQ(verified.value().warnings, (std::vector<std::string>{"This is a mock signature - not legally binding"}));
}

TEST_F(MockSigning, PadesCopiesTheDocumentAndLeavesTheInputUntouched) {
    const Bytes original = readFileBytes(m_document);
    const auto r = sign(SignatureType::pades);
    ASSERT_TRUE(r.isSuccess());
    const std::string out = fs::path(r.value().outputPath).filename().string();
    EXPECT_TRUE(isUuidName(out, ".pdf")) << out;
    EXPECT_EQ(readFileBytes(r.value().outputPath), original);
    EXPECT_EQ(readFileBytes(m_document), original);
    EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{"report.pdf", "report.p7s", out}));
}

TEST_F(MockSigning, XadesWritesTheMockXmlUnderAUuidName) {
    const auto r = sign(SignatureType::xades);
    ASSERT_TRUE(r.isSuccess());
    const std::string out = fs::path(r.value().outputPath).filename().string();
    EXPECT_TRUE(isUuidName(out, ".pdf")) << out;  // the document's extension
    const std::string xml = readFileText(r.value().outputPath);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document>\n  <content>Signed content "
                        "reference: report.pdf</content>\n  <ds:Signature",
                        0),
              0u);
    EXPECT_NE(xml.find("<ds:SignatureValue>{\"version\":\"1.0\""), std::string::npos);
    EXPECT_NE(xml.find("<ds:X509SerialNumber>01A2B3C4D5</ds:X509SerialNumber>"), std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 29), "  </ds:Signature>\n</document>");

    // An XML document is not a mock signature to the mock verifier.
    const auto verified = MockVerificationProvider(kNoDelay).verify({r.value().outputPath, {}, SignatureType::xades});
    ASSERT_TRUE(verified.isSuccess());
    EXPECT_EQ(verified.value().status, VerificationStatus::indeterminate);
    EXPECT_EQ(verified.value().message, "Could not parse signature data");
    EXPECT_EQ(verified.value().warnings, (std::vector<std::string>{"Signature format not recognized"}));
}

TEST_F(MockSigning, FailuresWriteNothing) {
    const auto wrongPin = sign(SignatureType::cades, "9999");
    ASSERT_TRUE(wrongPin.isFailure());
    EXPECT_TRUE(wrongPin.exception().is<PinException>());
    EXPECT_EQ(wrongPin.exception().message(), "Invalid PIN");

    m_request.filePath = (m_dir.path() / "missing.pdf").string();
    const auto missing = sign(SignatureType::cades);
    ASSERT_TRUE(missing.isFailure());
    EXPECT_TRUE(missing.exception().is<SigningException>());
    EXPECT_EQ(missing.exception().message().rfind("Signing failed: ", 0), 0u);
    EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{"report.pdf"}));
}

TEST(MockVerificationProvider, InputRules) {
    test::TempDir dir;
    const auto text = dir.path() / "plain.txt";
    std::ofstream(text) << "hello";
    const auto notMock = dir.path() / "other.json";
    std::ofstream(notMock) << R"({"mock": "true"})";
    const auto array = dir.path() / "array.json";
    std::ofstream(array) << "[1]";

    const struct {
        const char* name;
        VerificationRequest request;
        const char* error;  // nullptr: indeterminate "Could not parse signature data"
    } cases[] = {
        {"missing signature file", {text.string(), (dir.path() / "nope.p7s").string(), SignatureType::cades},
         "Signature file not found"},
        {"xades document missing", {(dir.path() / "nope.xml").string(), {}, SignatureType::xades}, "File not found"},
        {"cades without signature file", {text.string(), {}, SignatureType::cades}, "No signature data found"},
        {"text not starting with brace", {text.string(), text.string(), SignatureType::cades}, nullptr},
        {"mock member not boolean", {text.string(), notMock.string(), SignatureType::cades}, nullptr},
        {"json array", {text.string(), array.string(), SignatureType::cades}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = MockVerificationProvider(kNoDelay).verify(c.request);
        if (c.error) {
            ASSERT_TRUE(r.isFailure());
            EXPECT_TRUE(r.exception().is<VerificationException>());
            EXPECT_EQ(r.exception().message(), c.error);
        } else {
            ASSERT_TRUE(r.isSuccess());
            EXPECT_EQ(r.value().status, VerificationStatus::indeterminate);
            EXPECT_FALSE(r.value().isSignatureValid);
            EXPECT_FALSE(r.value().isCertificateTrusted);
        }
    }
}

TEST(MockVerificationProvider, HandOffLooksAtTheFirst16BytesOnly) {
    test::TempDir dir;
    const struct {
        const char* content;
        bool mock;
    } cases[] = {{"{\"mock\":true}", true},
                 {"   \n\t{\"a\":1}", true},
                 {"                {", false},  // brace at byte 17
                 {"%PDF-1.7", false},
                 {"", false}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const auto p = dir.path() / ("f" + std::to_string(i++));
        std::ofstream(p) << c.content;
        EXPECT_EQ(MockVerificationProvider::looksLikeMockSignatureFile(p.string()), c.mock);
    }
    EXPECT_FALSE(MockVerificationProvider::looksLikeMockSignatureFile((dir.path() / "absent").string()));
}

}  // namespace
}  // namespace korvessa
