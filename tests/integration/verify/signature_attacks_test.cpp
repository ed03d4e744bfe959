// Signature files forged to read VALID, built by the tests, and what
// `korvessa-cli verify` answers:
//   mock  a hand-written {"mock": true} JSON outside mock mode
//   CMS   the signer's certificate replaced by another of the same key
//         (signingCertificate / signingCertificateV2 bind it); signed
//         attributes without content-type or naming another type; a
//         failing signer beside a good one; bytes after the SignedData; a
//         flood of certificates; a ladder of CAs issuing one another
// Each CMS case is also put to `openssl cms -verify -cades`. Beside them,
// genuine `openssl cms -sign` variants the verifier used to get wrong: a
// signer named by subjectKeyIdentifier, a signer certificate left out,
// RSASSA-PSS, algorithms it does not support (unchecked, never INVALID).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "integration/verify/verify_cli.h"
#include "support/cms_forge.h"
#include "support/test_pki_builder.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;
namespace cms = test::cms;

class SignatureAttacks : public test::VerifyCliTest {
protected:
    // The window's saved settings as the tool reads them: provider type 0
    // (mock) or 1 (native).
    void saveProviderType(int type) const {
        const fs::path conf = m_dir.path() / "home/.config/velmora.com/korvessa.conf";
        fs::create_directories(conf.parent_path());
        writeFileText(conf, "[General]\nsettings_provider=" + std::to_string(type) + "\n");
    }

    test::CliVerification verifyWith(const std::string& arguments) const {
        const test::CommandResult r = m_cli.run("verify " + arguments + " --json");
        return test::cliVerification(r);
    }
};

// ---- Mock signatures -----------------------------------------------------------

// Anybody can write the mock provider's JSON, naming any signer. It verifies
// in mock mode only; with a real provider saved it is no signature at all,
// whatever folder of anchors is given.
TEST_F(SignatureAttacks, HandWrittenMockSignature_IndeterminateOutsideMockMode) {
    const fs::path document = file("contract.pdf", "%PDF-1.4 forged\n");
    const fs::path sig = file("contract.p7s",
                              R"({"mock": true, "certificate": {"subject": "CN=Cumhurbaşkanı", "issuer": "CN=Kamu SM"}})");
    const fs::path trusted = m_dir.path() / "trusted";
    fs::create_directories(trusted);
    const std::string pair = test::shellQuote(document) + " --signature " + test::shellQuote(sig);
    const test::Verdict mockSignature{"indeterminate", {"Mock signature — not a real signature."}, {}};

    saveProviderType(1);
    const struct {
        const char* what;
        std::string arguments;
    } outsideMockMode[] = {
        {"native saved", pair},
        {"native saved, --trusted", pair + " --trusted " + test::shellQuote(trusted)},
        {"native saved, the .p7s alone", test::shellQuote(sig)},
    };
    for (const auto& c : outsideMockMode) {
        SCOPED_TRACE(c.what);
        const test::CliVerification got = verifyWith(c.arguments);
        test::expectVerdict(got, {"indeterminate", {"Mock signature — not a real signature."}, {}});
        EXPECT_TRUE(got.result["signerCertificate"].is_null()) << got.result.dump(2);
    }

    // Mock mode: --mock, or the mock provider saved as on a fresh installation.
    const test::CliVerification flag = verifyWith(pair + " --mock");
    saveProviderType(0);
    const test::CliVerification saved = verifyWith(pair);
    for (const test::CliVerification* got : {&flag, &saved}) {
        EXPECT_EQ(got->exitCode, 0) << got->stderrText;
        EXPECT_EQ(got->result.value("message", ""), "Mock signature verified successfully");
    }
}

// ---- CMS ----------------------------------------------------------------------

// The CMS fixture's CA, its RSA and P-256 signers, and a renewal of the RSA
// signer: the same key and subject under another serial number.
class CmsAttacks : public SignatureAttacks {
protected:
    void SetUp() override {
        SignatureAttacks::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_fixtures = test::fixtureOutput(KORVESSA_CMS_FIXTURE_SCRIPT);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {m_fixtures / "ca.pem"});
        m_content = m_fixtures / "content.bin";
        m_contentDigest = crypto::sha256(readFileBytes(m_content));
        m_rsa = readFileBytes(m_fixtures / "rsa.der");
        // Of the same length as the certificate it replaces (a one-octet
        // serial; ECDSA signature values vary in length), so that a file
        // openssl wrote can take it in place.
        const fs::path renewal = m_dir.path() / "renewal.der";
        for (int serial = 96; serial < 128 && m_renewal.size() != m_rsa.size(); ++serial) {
            const test::CommandResult r = m_cli.tool(
                "openssl x509 -req -in " + test::shellQuote(m_fixtures / "rsa.csr") + " -CA " +
                test::shellQuote(m_fixtures / "ca.pem") + " -CAkey " + test::shellQuote(m_fixtures / "ca.key") +
                " -set_serial " + std::to_string(serial) + " -days 30 -extfile " +
                test::shellQuote(m_fixtures / "signer.ext") + " -outform DER -out " + test::shellQuote(renewal));
            ASSERT_EQ(r.status, 0) << r.err;
            m_renewal = readFileBytes(renewal);
        }
        ASSERT_EQ(m_renewal.size(), m_rsa.size());
        m_rsaKey = test::loadPrivateKeyPem((m_fixtures / "rsa.key").string());
        m_p256 = readFileBytes(m_fixtures / "p256.der");
        m_p256Key = test::loadPrivateKeyPem((m_fixtures / "p256.key").string());
    }

    cms::SignerSpec signer(const Bytes& certificate, EVP_PKEY* key, std::vector<Bytes> attributes) const {
        cms::SignerSpec s;
        s.certificate = &certificate;
        s.key = key;
        s.signedAttributes = std::move(attributes);
        return s;
    }

    // contentType, messageDigest of content.bin, signingCertificateV2.
    std::vector<Bytes> goodAttributes(const Bytes& certificate) const {
        return {cms::contentType(), cms::messageDigest(m_contentDigest), cms::signingCertificate(certificate)};
    }

    // The RSA signer's signature over content.bin with these signed
    // attributes, naming `signer` and carrying only that certificate.
    Bytes rsaSignature(const Bytes& signer, std::vector<Bytes> attributes) const {
        cms::SignerSpec s;
        s.certificate = &signer;
        s.key = m_rsaKey.get();
        s.signedAttributes = std::move(attributes);
        return cms::signedData({signer}, {s});
    }

    bool opensslAccepts(const fs::path& p7s) const {
        return m_cli
                   .tool("openssl cms -verify -cades -binary -inform DER -in " + test::shellQuote(p7s) +
                         " -content " + test::shellQuote(m_content) + " -CAfile " +
                         test::shellQuote(m_fixtures / "ca.pem") + " -out /dev/null")
                   .status == 0;
    }

    struct Case {
        const char* what;
        Bytes p7s;
        test::Verdict want;
        std::optional<bool> opensslAccepts;  // unset where openssl does not judge this
    };

    void expectVerdicts(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const fs::path p7s = m_dir.path() / "case.p7s";
            writeFileBytes(p7s, c.p7s);
            test::expectVerdict(m_cli.verify(m_content, m_trusted, p7s), c.want);
            if (c.opensslAccepts) {
                EXPECT_EQ(opensslAccepts(p7s), *c.opensslAccepts);
            }
        }
    }

    fs::path m_fixtures, m_trusted, m_content;
    Bytes m_contentDigest, m_rsa, m_renewal, m_p256;
    EvpPkey m_rsaKey, m_p256Key;
};

// The signature names its certificate only outside what it signs (sid, the
// certificate bag): a renewal of the signer's key verifies it as well and
// would be shown as the signer. The signed ESS attribute names the one meant.
TEST_F(CmsAttacks, SignerCertificateSubstitution_Invalid) {
    const std::string mismatch = "Signer certificate does not match the signing-certificate signed attribute.";
    const Bytes otherSerial = {0x10, 0x92};
    cms::EssCertIdSpec v1;
    v1.v2 = false;
    cms::EssCertIdSpec explicitSha256;
    explicitSha256.withHashAlgorithm = true;
    cms::EssCertIdSpec sha512;
    sha512.hashAlgorithm = "2.16.840.1.101.3.4.2.3";
    cms::EssCertIdSpec noIssuerSerial;
    noIssuerSerial.withIssuerSerial = false;
    cms::EssCertIdSpec wrongSerial;
    wrongSerial.serialOverride = otherSerial;
    cms::EssCertIdSpec sha3;
    sha3.hashAlgorithm = "2.16.840.1.101.3.4.2.8";

    auto attributes = [&](const Bytes& named, const cms::EssCertIdSpec& spec) {
        return std::vector<Bytes>{cms::contentType(), cms::messageDigest(m_contentDigest),
                                  cms::signingCertificate(named, spec)};
    };
    const test::Verdict valid{"valid", {kNoEndpoints}, {}};
    const test::Verdict substituted{"invalid", {kNoEndpoints}, {mismatch}};
    std::vector<Case> cases = {
        {"v2, the certificate named", rsaSignature(m_rsa, attributes(m_rsa, {})), valid, true},
        {"v1, the certificate named", rsaSignature(m_rsa, attributes(m_rsa, v1)), valid, true},
        {"v2 SHA-512 without issuerSerial", rsaSignature(m_rsa, attributes(m_rsa, sha512)), valid, true},
        {"v2, the renewal in its place", rsaSignature(m_renewal, attributes(m_rsa, {})), substituted, false},
        {"v1, the renewal in its place", rsaSignature(m_renewal, attributes(m_rsa, v1)), substituted, false},
        {"v2 with explicit SHA-256, the renewal in its place",
         rsaSignature(m_renewal, attributes(m_rsa, explicitSha256)), substituted, false},
        {"v2 without issuerSerial, the renewal in its place",
         rsaSignature(m_renewal, attributes(m_rsa, noIssuerSerial)), substituted, false},
        {"v2 naming the certificate with another serial", rsaSignature(m_rsa, attributes(m_rsa, wrongSerial)),
         substituted, false},
        {"v2 that is no SigningCertificateV2",
         rsaSignature(m_rsa, {cms::contentType(), cms::messageDigest(m_contentDigest),
                              cms::attribute(cms::kSigningCertificateV2, [](der::Writer& v) { v.null(); })}),
         {"invalid", {kNoEndpoints}, {"The signing-certificate signed attribute is malformed."}}, false},
        {"v2 with a hash this verifier lacks", rsaSignature(m_rsa, attributes(m_rsa, sha3)),
         {"indeterminate",
          {"The signing-certificate signed attribute uses an unsupported hash algorithm.", kNoEndpoints},
          {}},
         false},
    };
    expectVerdicts(cases);

    // The same substitution in a file openssl wrote: its own sid and
    // certificate are swapped for the renewal's, of equal length.
    const fs::path genuine = m_dir.path() / "cades.p7s";
    const test::CommandResult r = m_cli.tool(
        "openssl cms -sign -cades -binary -in " + test::shellQuote(m_content) + " -signer " +
        test::shellQuote(m_fixtures / "rsa.pem") + " -inkey " + test::shellQuote(m_fixtures / "rsa.key") +
        " -certfile " + test::shellQuote(m_fixtures / "ca.pem") + " -outform DER -out " + test::shellQuote(genuine));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string good = readFileText(genuine);
    const auto rsaParts = crypto::splitCertificate(m_rsa);
    const auto renewalParts = crypto::splitCertificate(m_renewal);
    std::string swapped = test::replacedOnce(good, toString(m_rsa), toString(m_renewal));
    swapped = test::replacedOnce(swapped, toString(rsaParts->issuer.encoding) + toString(rsaParts->serialNumber.encoding),
                                 toString(renewalParts->issuer.encoding) + toString(renewalParts->serialNumber.encoding));
    expectVerdicts({
        {"openssl -cades", readFileBytes(genuine), valid, true},
        {"openssl -cades, the renewal in its place", Bytes(swapped.begin(), swapped.end()), substituted, false},
    });
}

// RFC 5652 5.3 / 11.1: with signed attributes, content-type is one of them,
// once, and names the type of what was signed.
TEST_F(CmsAttacks, ContentTypeAttributeMissingOrOther_Invalid) {
    const Bytes digest = cms::messageDigest(m_contentDigest);
    const Bytes certificate = cms::signingCertificate(m_rsa);
    const std::string tstInfo = "1.2.840.113549.1.9.16.1.4";
    const std::string missing = "The content-type signed attribute is missing.";
    const std::string other = "The content-type signed attribute does not match the type of the signed content.";
    auto signedAs = [&](std::vector<Bytes> attributes, std::string_view eContentType = cms::kData) {
        return cms::signedData({m_rsa}, {signer(m_rsa, m_rsaKey.get(), std::move(attributes))}, eContentType);
    };
    expectVerdicts({
        {"id-data named", signedAs({cms::contentType(), digest, certificate}), {"valid", {kNoEndpoints}, {}}, true},
        {"TSTInfo named over TSTInfo", signedAs({cms::contentType(tstInfo), digest, certificate}, tstInfo),
         {"valid", {kNoEndpoints}, {}}, std::nullopt},
        {"no content-type", signedAs({digest, certificate}), {"invalid", {kNoEndpoints}, {missing}}, std::nullopt},
        // openssl cms -verify does not compare the two.
        {"id-signedData named over id-data", signedAs({cms::contentType(cms::kSignedData), digest, certificate}),
         {"invalid", {kNoEndpoints}, {other}}, std::nullopt},
        {"id-data named over TSTInfo", signedAs({cms::contentType(), digest, certificate}, tstInfo),
         {"invalid", {kNoEndpoints}, {other}}, std::nullopt},
        {"two content-type attributes",
         signedAs({cms::contentType(), cms::contentType(cms::kSignedData), digest, certificate}),
         {"invalid", {kNoEndpoints}, {other}}, std::nullopt},
        {"one content-type with two values",
         signedAs({cms::attribute(cms::kContentType,
                                  [](der::Writer& v) {
                                      v.oid(cms::kData);
                                      v.oid(cms::kSignedData);
                                  }),
                   digest, certificate}),
         {"invalid", {kNoEndpoints}, {other}}, std::nullopt},
    });
}

// Only the first SignerInfo was checked: a second one, forged or broken,
// rode along unseen.
TEST_F(CmsAttacks, EverySignerInfoIsChecked) {
    const Bytes otherDigest = crypto::sha256(asBytes("another document"));
    cms::SignerSpec badSignature = signer(m_p256, m_p256Key.get(), goodAttributes(m_p256));
    badSignature.signature = cms::signSha256(m_p256Key.get(), asBytes("something else"));
    const std::string one = "Signer 1: ", two = "Signer 2: ";
    expectVerdicts({
        {"RSA and P-256, both good",
         cms::signedData({m_rsa, m_p256}, {signer(m_rsa, m_rsaKey.get(), goodAttributes(m_rsa)),
                                           signer(m_p256, m_p256Key.get(), goodAttributes(m_p256))}),
         {"valid", {one + kNoEndpoints, two + kNoEndpoints}, {}}, true},
        {"the second signature broken",
         cms::signedData({m_rsa, m_p256}, {signer(m_rsa, m_rsaKey.get(), goodAttributes(m_rsa)), badSignature}),
         {"invalid",
          {one + kNoEndpoints, two + kNoEndpoints},
          {two + "Signature did not verify against the signer's public key."}},
         false},
        {"the second over other content",
         cms::signedData({m_rsa, m_p256},
                         {signer(m_rsa, m_rsaKey.get(), goodAttributes(m_rsa)),
                          signer(m_p256, m_p256Key.get(),
                                 {cms::contentType(), cms::messageDigest(otherDigest),
                                  cms::signingCertificate(m_p256)})}),
         {"invalid",
          {one + kNoEndpoints, two + kNoEndpoints},
          {two + "Content hash does not match the signed messageDigest."}},
         false},
        {"the first of a stranger's key",
         cms::signedData({m_rsa, m_p256}, {signer(m_p256, m_rsaKey.get(), goodAttributes(m_p256)),
                                           signer(m_p256, m_p256Key.get(), goodAttributes(m_p256))}),
         {"invalid",
          {one + kNoEndpoints, two + kNoEndpoints},
          {one + "Signature did not verify against the signer's public key."}},
         false},
    });
}

// A signature file is the signature and nothing else: bytes after it are
// covered by nothing and would travel with a VALID verdict.
TEST_F(CmsAttacks, BytesAfterTheSignedData_Refused) {
    const std::string der = readFileText(m_fixtures / "rsa-sha256.p7s");
    const std::string stream = readFileText(m_fixtures / "rsa-stream.p7m");
    const struct {
        const char* what;
        std::string p7s;
        std::string message;
    } cases[] = {
        {"a zero byte", der + std::string(1, '\0'), "Failed to parse CMS: data after the ContentInfo (1 bytes)"},
        {"a second signature", der + der,
         "Failed to parse CMS: data after the ContentInfo (" + std::to_string(der.size()) + " bytes)"},
        {"text after indefinite lengths", stream + "PAID IN FULL",
         "Failed to parse CMS: data after the ContentInfo (12 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p7s = file("trailing.p7s", c.p7s);
        test::expectVerdict(m_cli.verify(m_content, m_trusted, p7s), {"failure", {}, {c.message}});
    }
}

// Work for hostile input is bounded: the first 64 certificates are read, the
// rest only walked over; a chain is followed for at most 16 members.
TEST_F(CmsAttacks, CertificateFloodAndLongLadder_Bounded) {
    const Bytes ca = readFileBytes(m_fixtures / "ca.der");
    std::vector<Bytes> flood(5000, ca);
    flood.insert(flood.begin(), m_rsa);
    std::vector<Bytes> signerLast(100, ca);
    signerLast.push_back(m_rsa);
    const std::string carries = "The signature carries ";
    expectVerdicts({
        {"the signer and 5000 copies of the CA",
         cms::signedData(flood, {signer(m_rsa, m_rsaKey.get(), goodAttributes(m_rsa))}),
         {"valid", {kNoEndpoints, carries + "5001 certificates; only the first 64 were read."}, {}}, true},
        {"the signer after 100 copies of the CA",
         cms::signedData(signerLast, {signer(m_rsa, m_rsaKey.get(), goodAttributes(m_rsa))}),
         {"indeterminate",
          {"Signer certificate not found in CMS by issuer+serial.",
           carries + "101 certificates; only the first 64 were read."},
          {}},
         std::nullopt},  // openssl reads every certificate
    });

    // Twenty CAs, each issued by the one before, then the signer.
    std::vector<EvpPkey> keys;
    keys.push_back(test::generateKey("EC"));
    std::vector<Bytes> ladder = {test::issueRoot(keys.back().get(), "Rung 0")};
    for (int i = 1; i < 20; ++i) {
        keys.push_back(test::generateKey("EC"));
        ladder.push_back(test::issueCa(keys.back().get(), "Rung " + std::to_string(i), keys[keys.size() - 2].get(),
                                       ladder.back()));
    }
    EvpPkey leafKey = test::generateKey("EC");
    test::IssueSpec leaf;
    leaf.key = leafKey.get();
    leaf.commonName = "Top Of The Ladder";
    leaf.issuerKey = keys.back().get();
    leaf.issuerCertificate = &ladder.back();
    leaf.keyUsage = "critical,digitalSignature,nonRepudiation";
    const Bytes leafCertificate = test::issueCertificate(leaf);
    ladder.insert(ladder.begin(), leafCertificate);
    const fs::path p7s = m_dir.path() / "ladder.p7s";
    writeFileBytes(p7s, cms::signedData(ladder, {signer(leafCertificate, leafKey.get(), goodAttributes(leafCertificate))}));
    const test::CliVerification got = m_cli.verify(m_content, m_trusted, p7s);
    EXPECT_EQ(got.exitCode, 2) << got.stderrText;
    const auto warnings = got.result.value("warnings", std::vector<std::string>{});
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Chain longer than 16 certificates."), warnings.end())
        << got.result.dump(2);
    EXPECT_EQ(got.result["chain"]["certificates"].size(), 16u);
}

// ---- Genuine files the verifier got wrong ---------------------------------------

class OpensslCmsVariants : public CmsAttacks {
protected:
    Bytes sign(const std::string& key, const std::string& options) const {
        const fs::path out = m_dir.path() / "variant.p7s";
        const test::CommandResult r = m_cli.tool(
            "openssl cms -sign -cades -binary -in " + test::shellQuote(m_content) + " -signer " +
            test::shellQuote(m_fixtures / (key + ".pem")) + " -inkey " + test::shellQuote(m_fixtures / (key + ".key")) +
            " " + options + " -outform DER -out " + test::shellQuote(out));
        if (r.status != 0) throw std::runtime_error("openssl cms -sign " + options + ": " + r.err);
        return readFileBytes(out);
    }
};

// RFC 5652 5.3: receivers MUST support a signer named by its key
// identifier; a certificate the signature does not carry leaves it
// unchecked, not wrong.
TEST_F(OpensslCmsVariants, SubjectKeyIdentifierAndAbsentCertificates) {
    const std::string caFile = "-certfile " + test::shellQuote(m_fixtures / "ca.pem");
    const test::Verdict noCertificates{
        "indeterminate", {"CMS does not embed any certificates; cannot identify signer."}, {}};
    expectVerdicts({
        {"RSA by subjectKeyIdentifier", sign("rsa", "-keyid " + caFile), {"valid", {kNoEndpoints}, {}}, true},
        {"P-256 by subjectKeyIdentifier", sign("p256", "-keyid"), {"valid", {kNoEndpoints}, {}}, true},
        {"by subjectKeyIdentifier, no certificates", sign("rsa", "-keyid -nocerts"), noCertificates, false},
        {"by issuer and serial, no certificates", sign("rsa", "-nocerts"), noCertificates, false},
        {"by subjectKeyIdentifier, only the CA", sign("rsa", "-keyid -nocerts " + caFile),
         {"indeterminate", {"Signer certificate not found in CMS by subjectKeyIdentifier."}, {}}, false},
        {"by issuer and serial, only the CA", sign("p256", "-nocerts " + caFile),
         {"indeterminate", {"Signer certificate not found in CMS by issuer+serial."}, {}}, false},
    });
}

TEST_F(OpensslCmsVariants, RsaPssVerifiesAndUnsupportedOrWeakAlgorithmsAreIndeterminate) {
    const std::string pss = "-keyopt rsa_padding_mode:pss ";
    const Bytes sha384Pss = sign("rsa", pss + "-md sha384");
    Bytes brokenPss = sha384Pss;
    brokenPss.back() ^= 0x01;  // the last octet of the signature value

    // Ed25519 (RFC 8419), which this verifier does not check, under the CA.
    const fs::path d = m_dir.path();
    for (const std::string& step :
         {"openssl genpkey -algorithm ed25519 -out " + test::shellQuote(d / "ed25519.key"),
          "openssl req -new -key " + test::shellQuote(d / "ed25519.key") + " -subj '/O=Korvessa Test/CN=Ed Signer' -out " +
              test::shellQuote(d / "ed25519.csr"),
          "openssl x509 -req -in " + test::shellQuote(d / "ed25519.csr") + " -CA " +
              test::shellQuote(m_fixtures / "ca.pem") + " -CAkey " + test::shellQuote(m_fixtures / "ca.key") +
              " -set_serial 31 -days 2 -extfile " + test::shellQuote(m_fixtures / "signer.ext") + " -outform DER -out " +
              test::shellQuote(d / "ed25519.der")}) {
        const test::CommandResult r = m_cli.tool(step);
        ASSERT_EQ(r.status, 0) << step << "\n" << r.err;
    }
    const Bytes edCertificate = readFileBytes(d / "ed25519.der");
    const EvpPkey edKey = test::loadPrivateKeyPem((d / "ed25519.key").string());

    // RSASSA-PSS-params with every field at its DEFAULT: SHA-1.
    cms::SignerSpec pssSha1 = signer(m_rsa, m_rsaKey.get(), goodAttributes(m_rsa));
    pssSha1.signatureAlgorithm = "1.2.840.113549.1.1.10";
    pssSha1.signatureParameters = {0x30, 0x00};
    cms::SignerSpec unknown = signer(m_rsa, m_rsaKey.get(), goodAttributes(m_rsa));
    unknown.signatureAlgorithm = "1.2.3.4.5";

    const test::Verdict valid{"valid", {kNoEndpoints}, {}};
    auto unsupported = [](const std::string& what) {
        return test::Verdict{"indeterminate", {"Unsupported signature algorithm: " + what, kNoEndpoints}, {}};
    };
    expectVerdicts({
        {"PSS SHA-256", sign("rsa", pss + "-md sha256"), valid, true},
        {"PSS SHA-384", sha384Pss, valid, true},
        {"PSS SHA-512, salt 0", sign("rsa", pss + "-keyopt rsa_pss_saltlen:0 -md sha512"), valid, true},
        {"PSS SHA-256, the longest salt", sign("rsa", pss + "-keyopt rsa_pss_saltlen:max -md sha256"), valid, true},
        {"PSS SHA-256, MGF1 over SHA-512", sign("rsa", pss + "-keyopt rsa_mgf1_md:sha512 -md sha256"), valid, true},
        {"PSS SHA-384, by subjectKeyIdentifier", sign("rsa", pss + "-keyid -md sha384"), valid, true},
        {"PSS SHA-384, signature changed", brokenPss,
         {"invalid", {kNoEndpoints}, {"Signature did not verify against the signer's public key."}}, false},
        {"Ed25519", cms::signedData({edCertificate}, {signer(edCertificate, edKey.get(), goodAttributes(edCertificate))}),
         unsupported("1.3.101.112"), std::nullopt},
        {"PSS with SHA-1", cms::signedData({m_rsa}, {pssSha1}), unsupported("RSASSA-PSS with SHA-1"), std::nullopt},
        {"an unknown OID", cms::signedData({m_rsa}, {unknown}), unsupported("1.2.3.4.5"), std::nullopt},
        {"SHA-1 digest", sign("rsa", "-md sha1"),
         {"indeterminate", {"Weak algorithm: SHA-1 digest of the signed data."}, {}}, std::nullopt},
    });
}

}  // namespace
}  // namespace korvessa
