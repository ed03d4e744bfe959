// Our signatures read by validators that share no code with us: pkijs
// verifies the CMS of a CAdES file and of every PDF signature and document
// timestamp, and reports the unsigned attributes it finds; xadesjs verifies
// the XML signature and reads its qualifying properties. The signatures are
// made by the signing provider on SoftHSM with its RSA and EC keys, whose
// certificates here come from a CA with OCSP and CRLs on loopback, and
// timestamps from `openssl ts -reply`, at every level from B to LTA. A
// changed byte of the content or of the signature value must make each
// script refuse, so a pass means the scripts really check.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/file_util.h"
#include "core/cms/cms_parser.h"
#include "core/net/revocation_fetch.h"
#include "core/pki/x509_parser.h"
#include "core/providers/pkcs11_module_registry.h"
#include "core/providers/pkcs11_signing_provider.h"
#include "core/providers/pkcs11_token_provider.h"
#include "support/command_line.h"
#include "support/js_validators.h"
#include "support/loopback_servers.h"
#include "support/minimal_pdf.h"
#include "support/revocation_server.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::SoftHsm;

constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

// The SoftHSM keys under CKA_IDs of their own, with certificates whose
// OCSP and CRL addresses lead to the loopback revocation server.
const std::map<std::string, std::string> kKeys = {{"rsa", "21"}, {"ec", "22"}};

class JsValidators : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::toolAvailable("openssl") || !SoftHsm::unavailableReason().empty()) return;
        s_server = new test::RevocationServer(KORVESSA_REVOCATION_PKI_SCRIPT);
        s_tsa = new test::LocalTsa(test::TsaBehaviour::grant);
        s_provisioned = provisionLongTermKeys();
    }
    static void TearDownTestSuite() {
        delete s_tsa;
        delete s_server;
        s_tsa = nullptr;
        s_server = nullptr;
    }

    // Certifies each SoftHSM key by the revocation CA and puts key and
    // certificate on the token under a new id. Empty when it worked.
    static std::string provisionLongTermKeys() {
        const test::TempDir work;
        const fs::path pki = s_server->pkiDir();
        const std::string token = test::shellQuote(std::string(SoftHsm::kMainToken));
        for (const auto& [name, id] : kKeys) {
            const fs::path csr = work.path() / (name + ".csr"), ext = work.path() / (name + ".ext");
            const fs::path pem = pki / (name + "-lt.pem"), der = work.path() / (name + ".der");
            writeFileText(ext, "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                               "authorityInfoAccess=OCSP;URI:" + s_server->url("/ocsp/ca") +
                                   "\ncrlDistributionPoints=URI:" + s_server->url("/crl/ca.crl") + "\n");
            for (const std::string& step : {
                     "openssl req -new -key " + test::shellQuote(SoftHsm::dir() / (name + ".key")) +
                         " -subj /CN=x -out " + test::shellQuote(csr),
                     "openssl ca -batch -config " + test::shellQuote(pki / "ca.cnf") + " -notext -in " +
                         test::shellQuote(csr) + " -subj '/O=Korvessa/CN=Long-term " + name + "' -extfile " +
                         test::shellQuote(ext) + " -out " + test::shellQuote(pem),
                     "openssl x509 -in " + test::shellQuote(pem) + " -outform DER -out " + test::shellQuote(der),
                     "softhsm2-util --import " + test::shellQuote(SoftHsm::dir() / (name + ".p8")) + " --token " +
                         token + " --id " + id + " --label lt-" + name + " --pin " + SoftHsm::kPin,
                     std::string("pkcs11-tool --module ") + SoftHsm::kModule + " --token-label " + token +
                         " --login --pin " + SoftHsm::kPin + " --write-object " + test::shellQuote(der) +
                         " --type cert --id " + id + " --label lt-" + name,
                 }) {
                const test::CommandResult r = test::runCaptured(step, work.path());
                if (r.status != 0) return step + ": " + r.out + r.err;
            }
        }
        return {};
    }

    void SetUp() override {
        KORVESSA_REQUIRE_TOOL("openssl", "openssl");
        KORVESSA_REQUIRE_SOFTHSM();
        KORVESSA_REQUIRE_JS_VALIDATORS();
        ASSERT_EQ(s_provisioned, "");
        const auto tokens = m_tokens->getAvailableTokens();
        ASSERT_TRUE(tokens.isSuccess()) << tokens.exception().message();
        for (const auto& t : tokens.value()) {
            if (t.label != SoftHsm::kMainToken) continue;
            const auto certificates = m_tokens->getCertificates(t.id);
            ASSERT_TRUE(certificates.isSuccess()) << certificates.exception().message();
            for (const auto& c : certificates.value()) m_certificates[c.id] = c;
        }
        for (const auto& [name, id] : kKeys) ASSERT_EQ(m_certificates.count(id), 1u) << name;
    }
    void TearDown() override { m_modules->disposeAll(); }

    static std::vector<CertificateInfo> anchors() {
        const auto parsePem = [](const fs::path& file) {
            const Bio bio(BIO_new_file(file.c_str(), "r"));
            const X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
            if (!x) throw std::runtime_error("cannot read " + file.string());
            unsigned char* out = nullptr;
            const int len = i2d_X509(x.get(), &out);
            const Bytes der(out, out + std::max(len, 0));
            OPENSSL_free(out);
            return crypto::X509Parser::parse(der, "trusted-store", {});
        };
        return {parsePem(s_server->pkiDir() / "ca.pem"), parsePem(test::netPki().file("tsa-ca.pem"))};
    }

    // The document signed by the key `key` ("rsa" or "ec") as a user would
    // sign it; the path of what was written.
    fs::path sign(const fs::path& document, SignatureType type, SignatureLevel level, const std::string& key,
                  PadesProfile profile = PadesProfile::adbe) {
        SigningRequest r;
        r.id = "js";
        r.filePath = document.string();
        r.fileName = document.filename().string();
        r.certificate = m_certificates.at(kKeys.at(key));
        r.signatureType = type;
        r.signatureLevel = level;
        r.padesProfile = profile;
        TimestampServer tsa;
        tsa.url = s_tsa->url();
        tsa.auth = TimestampAuth::none;
        Pkcs11SigningProvider provider(m_tokens, tsa, ValidationSources{anchors, net::revocationFetch()});
        const auto result = provider.sign(r, SecureBuffer(SoftHsm::kPin));
        if (result.isFailure()) {
            ADD_FAILURE() << result.exception().message();
            return {};
        }
        return result.value().outputPath;
    }

    fs::path writeDocument(const std::string& name, const std::string& content) {
        const fs::path path = m_dir.path() / name;
        writeFileText(path, content, 0644);
        return path;
    }

    test::JsCheck check(const std::string& script, const std::vector<fs::path>& arguments) {
        test::JsCheck c = test::runJsCheck(script, arguments, m_dir.path());
        EXPECT_TRUE(c.out.is_object()) << script << " printed no report: " << c.err;
        if (!c.out.is_object()) c.out = json::object();
        return c;
    }

    static test::RevocationServer* s_server;
    static test::LocalTsa* s_tsa;
    static std::string s_provisioned;
    std::shared_ptr<Pkcs11ModuleRegistry> m_modules = std::make_shared<Pkcs11ModuleRegistry>();
    std::shared_ptr<Pkcs11TokenProvider> m_tokens =
        std::make_shared<Pkcs11TokenProvider>(std::string(SoftHsm::kModule), m_modules);
    std::map<std::string, CertificateInfo> m_certificates;
    test::TempDir m_dir;
};
test::RevocationServer* JsValidators::s_server = nullptr;
test::LocalTsa* JsValidators::s_tsa = nullptr;
std::string JsValidators::s_provisioned = "not provisioned";

struct LevelCase {
    SignatureLevel level;
    const char* name;
    bool timestamp, validationData, archive;
};
const LevelCase kLevels[] = {
    {SignatureLevel::baseline_b, "B", false, false, false},
    {SignatureLevel::baseline_t, "T", true, false, false},
    {SignatureLevel::baseline_lt, "LT", true, true, false},
    {SignatureLevel::baseline_lta, "LTA", true, true, true},
};

bool has(const json& list, const std::string& value) {
    return list.is_array() && std::find(list.begin(), list.end(), value) != list.end();
}

// pkijs (and `openssl cms -verify`) verify the signer over the detached
// content; pkijs also verifies every token over what it stamps and finds
// the attributes each level adds: the signature timestamp, the certificate
// and revocation values with the chain's certificates and its OCSP answer
// or CRL, the archive timestamp with its hash index, whose imprint the
// script rebuilds from the signature.
TEST_F(JsValidators, CadesAtEveryLevel_PkijsVerifiesAndReadsTheUnsignedAttributes) {
    const fs::path document = writeDocument("contract.txt", "Sözleşme: 12 ay, aylık 1.000 TL.\n");
    for (const auto& [key, id] : kKeys) {
        for (const LevelCase& c : kLevels) {
            SCOPED_TRACE(key + " " + c.name);
            const fs::path p7s = sign(document, SignatureType::cades, c.level, key);
            ASSERT_FALSE(p7s.empty());
            const test::JsCheck r = check("cades_check.js", {p7s, document});
            const json& o = r.out;
            // OpenSSL, another independent reader, verifies the same file to our CA.
            const test::CommandResult openssl = test::runCaptured(
                "openssl cms -verify -binary -inform DER -in " + test::shellQuote(p7s) + " -content " +
                    test::shellQuote(document) + " -CAfile " + test::shellQuote(s_server->pkiDir() / "ca.pem") +
                    " -out /dev/null",
                m_dir.path());
            EXPECT_EQ(openssl.status, 0) << openssl.err;
            EXPECT_EQ(r.status, 0) << o.dump() << r.err;
            EXPECT_EQ(o.value("verified", false), true) << o.dump();
            EXPECT_TRUE(has(o["signedAttributes"], kSigningCertificateV2)) << o.dump();

            ASSERT_EQ(o.contains("signatureTimestamp"), c.timestamp) << o.dump();
            if (c.timestamp) {
                EXPECT_EQ(o["signatureTimestamp"].value("verified", false), true) << o.dump();
                EXPECT_EQ(o["signatureTimestamp"].value("imprintMatches", false), true) << o.dump();
            }
            ASSERT_EQ(o.contains("certificateValues"), c.validationData) << o.dump();
            ASSERT_EQ(o.contains("revocationValues"), c.validationData) << o.dump();
            if (c.validationData) {
                EXPECT_GE(o["certificateValues"].get<int>(), 2) << o.dump();  // the signer's CA, the TSA's
                const json& revocation = o["revocationValues"];
                EXPECT_EQ(revocation.value("ocsps", 0) + revocation.value("crls", 0), 1) << o.dump();
            }
            ASSERT_EQ(o.contains("archiveTimestamps"), c.archive) << o.dump();
            if (c.archive) {
                ASSERT_EQ(o["archiveTimestamps"].size(), 1u) << o.dump();
                const json& archive = o["archiveTimestamps"][0];
                EXPECT_EQ(archive.value("verified", false), true) << o.dump();
                EXPECT_EQ(archive.value("hashIndexV3", false), true) << o.dump();
                EXPECT_EQ(archive.value("imprintMatches", false), true) << o.dump();
                EXPECT_EQ(archive.value("indexNamesCertificates", false), true) << o.dump();
            }
        }
    }
}

// Each /Contents of a signed PDF, taken over its /ByteRange: the signer's
// CMS in both profiles (the baseline one without a signing-time attribute)
// with its signature timestamp from T on, and at LTA the document
// timestamp over everything before it.
TEST_F(JsValidators, PadesBothProfiles_PkijsVerifiesEverySignatureAndDocumentTimestamp) {
    const struct {
        PadesProfile profile;
        const char* subFilter;
        SignatureLevel level;
        std::size_t documentTimestamps;
    } cases[] = {
        {PadesProfile::adbe, "/adbe.pkcs7.detached", SignatureLevel::baseline_b, 0},
        {PadesProfile::baseline, "/ETSI.CAdES.detached", SignatureLevel::baseline_b, 0},
        {PadesProfile::adbe, "/adbe.pkcs7.detached", SignatureLevel::baseline_t, 0},
        {PadesProfile::baseline, "/ETSI.CAdES.detached", SignatureLevel::baseline_lta, 1},
    };
    const fs::path document = writeDocument("report.pdf", test::onePagePdf());
    for (const auto& [key, id] : kKeys) {
        for (const auto& c : cases) {
            SCOPED_TRACE(key + " " + c.subFilter + " level " + std::to_string(static_cast<int>(c.level)));
            const fs::path pdf = sign(document, SignatureType::pades, c.level, key, c.profile);
            ASSERT_FALSE(pdf.empty());
            EXPECT_NE(readFileText(pdf).find(c.subFilter), std::string::npos);
            const test::JsCheck r = check("cades_check.js", {"--pdf", pdf});
            EXPECT_EQ(r.status, 0) << r.out.dump() << r.err;
            const json& signatures = r.out["signatures"];
            ASSERT_TRUE(signatures.is_array()) << r.out.dump();
            ASSERT_EQ(signatures.size(), 1 + c.documentTimestamps) << r.out.dump();
            const json& s = signatures[0];
            EXPECT_EQ(s.value("kind", ""), "signature");
            EXPECT_EQ(s.value("verified", false), true) << s.dump();
            EXPECT_EQ(has(s["signedAttributes"], kSigningTime), c.profile == PadesProfile::adbe) << s.dump();
            EXPECT_TRUE(has(s["signedAttributes"], kSigningCertificateV2)) << s.dump();
            EXPECT_EQ(s.contains("signatureTimestamp"), c.level != SignatureLevel::baseline_b) << s.dump();
            for (std::size_t i = 1; i < signatures.size(); ++i) {
                EXPECT_EQ(signatures[i].value("kind", ""), "documentTimestamp");
                EXPECT_EQ(signatures[i].value("verified", false), true) << signatures[i].dump();
                EXPECT_EQ(signatures[i].value("imprintMatches", false), true) << signatures[i].dump();
            }
        }
    }
}

// xadesjs verifies the references and the SignatureValue with the KeyInfo
// certificate, matches the signing certificate property to it, and reads
// the unsigned properties each level adds; each timestamp token verifies,
// the signature timestamp over the canonicalised SignatureValue. xmlsec1
// accepts the same file at every level.
TEST_F(JsValidators, XadesAtEveryLevel_XadesjsVerifiesAndReadsTheQualifyingProperties) {
    KORVESSA_REQUIRE_TOOL("xmlsec1", "xmlsec1");
    const fs::path document = writeDocument("invoice.xml", "<fatura no=\"7\"><tutar>1.000</tutar></fatura>\n");
    for (const auto& [key, id] : kKeys) {
        for (const LevelCase& c : kLevels) {
            SCOPED_TRACE(key + " " + c.name);
            const fs::path xml = sign(document, SignatureType::xades, c.level, key);
            ASSERT_FALSE(xml.empty());
            const test::JsCheck r = check("xades_check.js", {xml});
            const json& o = r.out;
            const test::CommandResult xmlsec = test::runCaptured(
                "xmlsec1 --verify --trusted-pem " + test::shellQuote(s_server->pkiDir() / "ca.pem") +
                    " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " + test::shellQuote(xml),
                m_dir.path());
            EXPECT_EQ(xmlsec.status, 0) << xmlsec.out << xmlsec.err;
            EXPECT_EQ(r.status, 0) << o.dump() << r.err;
            EXPECT_EQ(o.value("verified", false), true) << o.dump();
            EXPECT_EQ(o.value("qualifyingProperties", false), true) << o.dump();
            EXPECT_TRUE(o["signingTime"].is_string()) << o.dump();
            EXPECT_EQ(o.value("signingCertificate", 0) + o.value("signingCertificateV2", 0), 1) << o.dump();

            ASSERT_EQ(o["signatureTimestamps"].size(), c.timestamp ? 1u : 0u) << o.dump();
            if (c.timestamp) {
                EXPECT_EQ(o["signatureTimestamps"][0].value("verified", false), true) << o.dump();
                EXPECT_EQ(o["signatureTimestamps"][0].value("imprintMatches", false), true) << o.dump();
            }
            ASSERT_EQ(o["certificateValues"].size(), c.validationData ? 1u : 0u) << o.dump();
            ASSERT_EQ(o["revocationValues"].size(), c.validationData ? 1u : 0u) << o.dump();
            if (c.validationData) {
                EXPECT_GE(o["certificateValues"][0].get<int>(), 2) << o.dump();
                const json& revocation = o["revocationValues"][0];
                EXPECT_EQ(revocation.value("ocsps", 0) + revocation.value("crls", 0), 1) << o.dump();
            }
            ASSERT_EQ(o["archiveTimestamps"].size(), c.archive ? 1u : 0u) << o.dump();
            if (c.archive) {
                EXPECT_EQ(o["archiveTimestamps"][0].value("verified", false), true) << o.dump();
            }
        }
    }
}

// One Base64 character changed: the same length, another value.
void flipBase64Char(std::string& text, std::size_t at) {
    text[at] = text[at] == 'A' ? 'B' : 'A';
}

// One byte of what was signed changed, or of the signature value, or of
// what an archive timestamp covers: each script must refuse what it
// accepted a moment before.
TEST_F(JsValidators, TamperedContentOrSignatureValue_RefusedByBothScripts) {
    const fs::path text = writeDocument("contract.txt", "Sözleşme: 12 ay.\n");
    const fs::path xmlDocument = writeDocument("invoice.xml", "<fatura no=\"7\"><tutar>1.000</tutar></fatura>\n");
    const fs::path p7s = sign(text, SignatureType::cades, SignatureLevel::baseline_lta, "ec");
    const fs::path xml = sign(xmlDocument, SignatureType::xades, SignatureLevel::baseline_t, "rsa");
    ASSERT_FALSE(p7s.empty());
    ASSERT_FALSE(xml.empty());
    ASSERT_EQ(check("cades_check.js", {p7s, text}).status, 0);
    ASSERT_EQ(check("xades_check.js", {xml}).status, 0);
    const Bytes signedCms = readFileBytes(p7s);
    const std::string signedXml = readFileText(xml);

    const struct {
        const char* name;
        std::function<void()> tamper;
        const char* script;
        std::vector<fs::path> arguments;
        bool signerStillVerifies = false;
    } cases[] = {
        {"CAdES content byte", [&] { writeFileText(text, "Sözleşme: 13 ay.\n"); }, "cades_check.js", {p7s, text}},
        {"CAdES signature value",
         [&] {
             Bytes cms = signedCms;
             const Bytes value = crypto::CmsParser::parse(cms).signerInfos.at(0).signature;
             const auto at = std::search(cms.begin(), cms.end(), value.begin(), value.end());
             ASSERT_NE(at, cms.end());
             *(at + 7) ^= 0x01;
             writeFileBytes(p7s, cms);
         },
         "cades_check.js", {p7s, text}},
        // The signer's certificate in SignedData changed inside its own
        // signature value (its key stays): the signer still verifies, but
        // the archive timestamp's hash index no longer names it.
        {"CAdES certificate after the archive timestamp",
         [&] {
             Bytes cms = signedCms;
             const Bytes& certificate = m_certificates.at(kKeys.at("ec")).derBytes;
             const auto at = std::search(cms.begin(), cms.end(), certificate.begin(), certificate.end());
             ASSERT_NE(at, cms.end());
             *(at + static_cast<std::ptrdiff_t>(certificate.size()) - 3) ^= 0x01;
             writeFileBytes(p7s, cms);
         },
         "cades_check.js", {p7s, text}, true},
        {"XAdES signed content byte",
         [&] {
             // The document travels Base64-encoded in the enveloping Object.
             std::string x = signedXml;
             const auto object = x.find("Encoding=\"http://www.w3.org/2000/09/xmldsig#base64\"");
             ASSERT_NE(object, std::string::npos);
             flipBase64Char(x, x.find('>', object) + 3);
             writeFileText(xml, x);
         },
         "xades_check.js", {xml}},
        {"XAdES signature value",
         [&] {
             std::string x = signedXml;
             const auto open = x.find("SignatureValue");
             const auto at = x.find('>', open) + 10;
             flipBase64Char(x, at);
             writeFileText(xml, x);
         },
         "xades_check.js", {xml}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.tamper();
        const test::JsCheck r = check(c.script, c.arguments);
        EXPECT_EQ(r.status, 1) << r.out.dump() << r.err;
        EXPECT_EQ(r.out.value("ok", true), false) << r.out.dump();
        EXPECT_EQ(r.out.value("verified", true), c.signerStillVerifies) << r.out.dump();
        writeFileText(text, "Sözleşme: 12 ay.\n");
        writeFileBytes(p7s, signedCms);
        writeFileText(xml, signedXml);
    }
}

}  // namespace
}  // namespace korvessa
