#include "core/pki/chain_validator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"
#include "core/der/der_reader.h"
#include "core/der/der_writer.h"
#include "support/test_pki_builder.h"

namespace korvessa::crypto {

// Reaches the validator's private helpers (befriended in chain_validator.h).
struct ChainValidatorTestAccess {
    static std::optional<HashAlgorithm> hashAlgFromSigOid(std::string_view oid) {
        return ChainValidator::_hashAlgFromSigOid(oid);
    }
    static std::optional<Bytes> findIssuerInList(const std::string& name, const std::vector<Bytes>& candidates) {
        return ChainValidator::_findIssuerInList(name, candidates);
    }
};

namespace {

using test::EvpPkey;
using test::IssueSpec;

CertificateInfo infoOf(const Bytes& der) { return X509Parser::parse(der, "trusted-store", {}); }

std::vector<std::string> subjectsOf(const ChainBuildResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.certificates) out.push_back(m.info.subjectCN());
    return out;
}

Bytes issueLeaf(EVP_PKEY* key, const std::string& cn, EVP_PKEY* issuerKey, const Bytes& issuer) {
    IssueSpec spec;
    spec.key = key;
    spec.commonName = cn;
    spec.issuerKey = issuerKey;
    spec.issuerCertificate = &issuer;
    spec.basicConstraints = "critical,CA:FALSE";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    return test::issueCertificate(spec);
}

// One RSA root, one EC intermediate, one leaf; keys made once per run.
class ChainValidatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_rootKey = new EvpPkey(test::generateKey("RSA"));
        s_interKey = new EvpPkey(test::generateKey("EC", "P-384"));
        s_leafKey = new EvpPkey(test::generateKey("EC", "P-256"));
        s_root = new Bytes(test::issueRoot(s_rootKey->get(), "Root CA"));
        s_inter = new Bytes(test::issueCa(s_interKey->get(), "Intermediate CA", s_rootKey->get(), *s_root));
        s_leaf = new Bytes(issueLeaf(s_leafKey->get(), "Signer", s_interKey->get(), *s_inter));
    }
    static void TearDownTestSuite() {
        for (auto* b : {s_root, s_inter, s_leaf}) delete b;
        for (auto* k : {s_rootKey, s_interKey, s_leafKey}) delete k;
    }

    static EvpPkey *s_rootKey, *s_interKey, *s_leafKey;
    static Bytes *s_root, *s_inter, *s_leaf;
};
EvpPkey *ChainValidatorTest::s_rootKey, *ChainValidatorTest::s_interKey, *ChainValidatorTest::s_leafKey;
Bytes *ChainValidatorTest::s_root, *ChainValidatorTest::s_inter, *ChainValidatorTest::s_leaf;

TEST_F(ChainValidatorTest, BuildChain_SignerIntermediateTrustedRoot) {
    const auto r = ChainValidator::buildChain({*s_inter}, *s_leaf, {infoOf(*s_root)});
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"Signer", "Intermediate CA", "Root CA"}));
    EXPECT_TRUE(r.isComplete);
    EXPECT_TRUE(r.isTrusted);
    EXPECT_EQ(r.trustAnchor, "Root CA");
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.certificates[2].der, *s_root);
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{true, true}));
}

TEST_F(ChainValidatorTest, BuildChain_StopsAndWarnsAsTheCaseRequires) {
    const EvpPkey otherKey = test::generateKey("EC");
    const Bytes selfSigned = test::issueRoot(otherKey.get(), "Lonely");
    // Two CAs that name each other as issuer, and a signer under one of them.
    auto named = [&](const char* cn, const char* issuerCn, bool ca) {
        IssueSpec spec;
        spec.key = otherKey.get();
        spec.commonName = cn;
        spec.issuerCommonName = issuerCn;
        if (ca) spec.basicConstraints = "critical,CA:TRUE";
        return test::issueCertificate(spec);
    };
    const Bytes loopA = named("Loop A", "Loop B", true);
    const Bytes loopB = named("Loop B", "Loop A", true);
    const Bytes signerUnderA = named("Under A", "Loop A", false);
    const std::string loopAThumbprint = infoOf(loopA).thumbprint;
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};

    const struct {
        const char* name;
        std::vector<Bytes> candidates;
        Bytes signer;
        std::vector<CertificateInfo> trusted;
        std::vector<std::string> members;
        bool complete;
        bool trusted_;
        std::optional<std::string> anchor;
        std::vector<std::string> warnings;
    } cases[] = {
        {"self-signed signer in the trusted list", {}, selfSigned, {infoOf(selfSigned)}, {"Lonely"}, true, true,
         "Lonely", {}},
        {"self-signed signer not trusted", {}, selfSigned, {infoOf(*s_root)}, {"Lonely"}, true, false, {}, {}},
        {"intermediate missing", {}, *s_leaf, {infoOf(*s_root)}, {"Signer"}, false, false, {},
         {"Issuer not found for: O=Korvessa Test,CN=Signer"}},
        {"unparsable candidates are skipped", {garbage, *s_inter}, *s_leaf, {infoOf(*s_root)},
         {"Signer", "Intermediate CA", "Root CA"}, true, true, "Root CA", {}},
        {"loop of two CAs", {loopA, loopB}, signerUnderA, {}, {"Under A", "Loop A", "Loop B"}, false, false, {},
         {"Loop detected at " + loopAThumbprint + "."}},
        {"signer that does not parse", {}, garbage, {infoOf(*s_root)}, {}, false, false, {}, {}},
        // Root also embedded: the trusted copy is taken, the embedded one never read.
        {"trusted root wins over an embedded copy", {*s_inter, *s_root}, *s_leaf, {infoOf(*s_root)},
         {"Signer", "Intermediate CA", "Root CA"}, true, true, "Root CA", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ChainValidator::buildChain(c.candidates, c.signer, c.trusted);
        EXPECT_EQ(subjectsOf(r), c.members);
        EXPECT_EQ(r.isComplete, c.complete);
        EXPECT_EQ(r.isTrusted, c.trusted_);
        EXPECT_EQ(r.trustAnchor, c.anchor);
        if (std::string(c.name) == "signer that does not parse") {
            ASSERT_EQ(r.warnings.size(), 1u);
            EXPECT_TRUE(r.warnings[0].starts_with("Chain parse error: ")) << r.warnings[0];
        } else {
            EXPECT_EQ(r.warnings, c.warnings);
        }
    }
}

TEST_F(ChainValidatorTest, BuildChain_TrustedCaBeatsEmbeddedImpostorOfTheSameName) {
    // An embedded "Root CA" with another key must not replace the trusted one.
    const EvpPkey impostorKey = test::generateKey("EC");
    const Bytes impostor = test::issueRoot(impostorKey.get(), "Root CA");
    const auto r = ChainValidator::buildChain({impostor, *s_inter}, *s_leaf, {infoOf(*s_root)});
    ASSERT_EQ(r.certificates.size(), 3u);
    EXPECT_EQ(r.certificates[2].der, *s_root);
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{true, true}));
}

TEST_F(ChainValidatorTest, FindIssuerInList_FirstParsingCandidateWithThatSubject) {
    const Bytes copy = test::issueCa(s_interKey->get(), "Intermediate CA", s_rootKey->get(), *s_root);
    const Bytes garbage = {0x04, 0x00};
    const auto found = ChainValidatorTestAccess::findIssuerInList("O=Korvessa Test,CN=Intermediate CA",
                                                                  {garbage, *s_leaf, copy, *s_inter});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, copy);
    EXPECT_FALSE(ChainValidatorTestAccess::findIssuerInList("CN=Nobody", {*s_leaf, *s_inter}));
}

// RFC 5280 6.1.4 (k): without the CA rule, any end-entity certificate from a
// trusted CA could issue certificates in anyone's name that chain "validly".
TEST_F(ChainValidatorTest, ChainThroughEndEntityCertificate_IsNotTrusted) {
    const EvpPkey malloryKey = test::generateKey("EC");
    const EvpPkey victimKey = test::generateKey("EC");
    const Bytes mallory = issueLeaf(malloryKey.get(), "Mallory", s_rootKey->get(), *s_root);
    const Bytes forged = issueLeaf(victimKey.get(), "Bank Director", malloryKey.get(), mallory);

    const auto r = ChainValidator::buildChain({mallory}, forged, {infoOf(*s_root)});
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"Bank Director", "Mallory", "Root CA"}));
    // Every signature is genuine: only the CA rule tells this chain apart.
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{true, true}));
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Issuer at chain position 1 is not a CA certificate."}));
    EXPECT_FALSE(r.isTrusted);
    EXPECT_FALSE(r.trustAnchor);
    EXPECT_TRUE(r.isComplete);
}

TEST_F(ChainValidatorTest, IssuerMustBeCa_ByBasicConstraintsAndKeyUsage) {
    const EvpPkey key = test::generateKey("EC");
    const struct {
        const char* name;
        bool v1;
        std::optional<std::string> basicConstraints;
        std::optional<std::string> keyUsage;
        bool isCa;
    } cases[] = {
        {"CA with keyCertSign", false, "critical,CA:TRUE", "critical,keyCertSign,cRLSign", true},
        {"CA without key usage extension", false, "critical,CA:TRUE", std::nullopt, true},
        {"CA with path length", false, "critical,CA:TRUE,pathlen:0", "keyCertSign", true},
        {"CA whose key usage lacks keyCertSign", false, "critical,CA:TRUE", "critical,digitalSignature,cRLSign",
         false},
        {"end entity", false, "critical,CA:FALSE", "critical,digitalSignature", false},
        {"no basic constraints", false, std::nullopt, "critical,keyCertSign", false},
        {"version 1 intermediate", true, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IssueSpec spec;
        spec.key = key.get();
        spec.issuerKey = s_rootKey->get();
        spec.issuerCertificate = s_root;
        spec.commonName = "Intermediate";
        spec.v1 = c.v1;
        spec.basicConstraints = c.basicConstraints;
        spec.keyUsage = c.keyUsage;
        const Bytes inter = test::issueCertificate(spec);
        const Bytes leaf = issueLeaf(s_leafKey->get(), "Signer", key.get(), inter);
        EXPECT_EQ(ChainValidator::isCaCertificate(inter), c.isCa);
        const auto r = ChainValidator::buildChain({inter}, leaf, {infoOf(*s_root)});
        ASSERT_EQ(r.certificates.size(), 3u);
        EXPECT_EQ(r.isTrusted, c.isCa);
        EXPECT_EQ(r.trustAnchor.has_value(), c.isCa);
        EXPECT_EQ(r.errors, c.isCa ? std::vector<std::string>{}
                                   : std::vector<std::string>{"Issuer at chain position 1 is not a CA certificate."});
    }
}

TEST_F(ChainValidatorTest, IssuerMustBeCa_PositionCountsFromTheSigner) {
    const EvpPkey key = test::generateKey("EC");
    // Root -> (end entity "Sub") -> leaf under a proper intermediate under Sub.
    const Bytes sub = issueLeaf(key.get(), "Sub", s_rootKey->get(), *s_root);
    const Bytes inter = test::issueCa(s_interKey->get(), "Intermediate CA", key.get(), sub);
    const Bytes leaf = issueLeaf(s_leafKey->get(), "Signer", s_interKey->get(), inter);
    const auto r = ChainValidator::buildChain({inter, sub}, leaf, {infoOf(*s_root)});
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"Signer", "Intermediate CA", "Sub", "Root CA"}));
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Issuer at chain position 2 is not a CA certificate."}));
    EXPECT_FALSE(r.isTrusted);
}

// RFC 5280 6.1.1 (d): a trust anchor is trusted as given, so a version 1
// root without extensions anchors a chain; the same root met untrusted does
// not vouch for anything.
TEST_F(ChainValidatorTest, Version1Root_AnchorsOnlyWhenTrusted) {
    const EvpPkey rootKey = test::generateKey("EC", "P-521");
    IssueSpec rootSpec;
    rootSpec.key = rootKey.get();
    rootSpec.commonName = "Old Root";
    rootSpec.v1 = true;
    const Bytes v1Root = test::issueCertificate(rootSpec);
    const Bytes inter = test::issueCa(s_interKey->get(), "Intermediate CA", rootKey.get(), v1Root);
    const Bytes leaf = issueLeaf(s_leafKey->get(), "Signer", s_interKey->get(), inter);

    const auto trusted = ChainValidator::buildChain({inter}, leaf, {infoOf(v1Root)});
    EXPECT_EQ(subjectsOf(trusted), (std::vector<std::string>{"Signer", "Intermediate CA", "Old Root"}));
    EXPECT_TRUE(trusted.isTrusted);
    EXPECT_EQ(trusted.trustAnchor, "Old Root");
    EXPECT_TRUE(trusted.errors.empty());
    EXPECT_EQ(ChainValidator::verifyChainSignatures(trusted.certificates), (std::vector<bool>{true, true}));

    // Embedded rather than trusted: a complete chain, with the root an issuer like any other.
    const auto untrusted = ChainValidator::buildChain({inter, v1Root}, leaf, {infoOf(*s_root)});
    EXPECT_TRUE(untrusted.isComplete);
    EXPECT_FALSE(untrusted.isTrusted);
    EXPECT_EQ(untrusted.errors, (std::vector<std::string>{"Issuer at chain position 2 is not a CA certificate."}));

    // Reached through its thumbprint as the last, self-signed member.
    const auto byThumbprint = ChainValidator::buildChain({inter, v1Root}, leaf, {infoOf(v1Root)});
    EXPECT_TRUE(byThumbprint.isTrusted);
    EXPECT_TRUE(byThumbprint.errors.empty());
}

// A certificate signed as some signers do: PKCS#1 v1.5 over a DigestInfo
// whose AlgorithmIdentifier leaves out the NULL parameter.
Bytes resignWithoutNull(const Bytes& certificate, EVP_PKEY* issuerKey) {
    der::Reader top(certificate), cert;
    der::Element tbs;
    if (!top.readSequence(cert) || !cert.readTagged(der::tag::kSequence, tbs)) throw std::runtime_error("cert");
    const Bytes digest = sha256(tbs.encoding);
    Bytes digestInfo = *fromHex("302f300b0609608648016503040201" "0420");
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    test::EvpPkeyCtx ctx(EVP_PKEY_CTX_new(issuerKey, nullptr));
    std::size_t len = 0;
    test::sslCheck(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                       EVP_PKEY_sign(ctx.get(), nullptr, &len, digestInfo.data(), digestInfo.size()) == 1,
                   "sign init");
    Bytes signature(len);
    test::sslCheck(EVP_PKEY_sign(ctx.get(), signature.data(), &len, digestInfo.data(), digestInfo.size()) == 1, "sign");
    signature.resize(len);
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& c) {
            c.raw(tbs.encoding);
            c.sequence([](der::Writer& alg) {
                alg.oid("1.2.840.113549.1.1.11");
                alg.null();
            });
            c.bitString(signature);
        });
    });
}

TEST_F(ChainValidatorTest, VerifyIssuerSignature_SupportedAlgorithmsOnly) {
    const EvpPkey rsa = test::generateKey("RSA");
    const EvpPkey p256 = test::generateKey("EC", "P-256");
    const EvpPkey p384 = test::generateKey("EC", "P-384");
    const EvpPkey p521 = test::generateKey("EC", "P-521");
    const EvpPkey brainpool = test::generateKey("EC", "brainpoolP256r1");
    const EvpPkey subjectKey = test::generateKey("EC");

    const struct {
        const char* name;
        EVP_PKEY* issuerKey;
        const EVP_MD* md;
        bool pss;
        bool expected;
    } cases[] = {
        {"RSA SHA-256", rsa.get(), EVP_sha256(), false, true},
        {"RSA SHA-384", rsa.get(), EVP_sha384(), false, true},
        {"RSA SHA-512", rsa.get(), EVP_sha512(), false, true},
        {"ECDSA P-256 SHA-256", p256.get(), EVP_sha256(), false, true},
        {"ECDSA P-384 SHA-384", p384.get(), EVP_sha384(), false, true},
        {"ECDSA P-521 SHA-512", p521.get(), EVP_sha512(), false, true},
        {"ECDSA P-256 over a SHA-512 digest (truncated)", p256.get(), EVP_sha512(), false, true},
        {"RSA SHA-1 (1.2.840.113549.1.1.5)", rsa.get(), EVP_sha1(), false, false},
        {"RSA-PSS", rsa.get(), EVP_sha256(), true, false},
        {"ECDSA on brainpoolP256r1", brainpool.get(), EVP_sha256(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes issuer = test::issueRoot(c.issuerKey, "Issuer");
        IssueSpec spec;
        spec.key = subjectKey.get();
        spec.issuerKey = c.issuerKey;
        spec.issuerCertificate = &issuer;
        spec.signatureDigest = c.md;
        spec.pss = c.pss;
        const Bytes child = test::issueCertificate(spec);
        EXPECT_EQ(ChainValidator::verifyIssuerSignature(child, issuer), c.expected);
    }

    const Bytes rsaIssuer = test::issueRoot(rsa.get(), "Issuer");
    const Bytes otherIssuer = test::issueRoot(p256.get(), "Issuer");
    const Bytes child = issueLeaf(subjectKey.get(), "Leaf", rsa.get(), rsaIssuer);
    EXPECT_TRUE(ChainValidator::verifyIssuerSignature(child, rsaIssuer));
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(child, otherIssuer)) << "another issuer's key";
    EXPECT_TRUE(ChainValidator::verifyIssuerSignature(resignWithoutNull(child, rsa.get()), rsaIssuer))
        << "DigestInfo without NULL";

    Bytes tampered = child;
    const std::string cn = "Leaf";
    auto at = std::search(tampered.begin(), tampered.end(), cn.begin(), cn.end());
    ASSERT_NE(at, tampered.end());
    *at = 'l';
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(tampered, rsaIssuer)) << "changed TBSCertificate";
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(Bytes{0x30, 0x00}, rsaIssuer));
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(child, Bytes{}));
    Bytes truncated(child.begin(), child.end() - 10);
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(truncated, rsaIssuer));
}

TEST_F(ChainValidatorTest, VerifyChainSignatures_OneEntryPerLinkInOrder) {
    const EvpPkey strangerKey = test::generateKey("EC");
    // Same names as the real intermediate, but the leaf is signed by another key.
    const Bytes badLeaf = issueLeaf(s_leafKey->get(), "Signer", strangerKey.get(), *s_inter);
    const auto r = ChainValidator::buildChain({*s_inter}, badLeaf, {infoOf(*s_root)});
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{false, true}));
    EXPECT_TRUE(ChainValidator::verifyChainSignatures({}).empty());
    EXPECT_TRUE(ChainValidator::verifyChainSignatures({{infoOf(*s_root), *s_root}}).empty());
}

TEST(ChainValidatorHash, HashAlgFromSigOid) {
    const struct {
        const char* oid;
        std::optional<HashAlgorithm> expected;
    } cases[] = {
        {"1.2.840.113549.1.1.11", HashAlgorithm::sha256}, {"1.2.840.10045.4.3.2", HashAlgorithm::sha256},
        {"1.2.840.113549.1.1.12", HashAlgorithm::sha384}, {"1.2.840.10045.4.3.3", HashAlgorithm::sha384},
        {"1.2.840.113549.1.1.13", HashAlgorithm::sha512}, {"1.2.840.10045.4.3.4", HashAlgorithm::sha512},
        {"1.2.840.113549.1.1.5", std::nullopt},           {"1.2.840.113549.1.1.10", std::nullopt},
        {"1.2.840.10045.4.1", std::nullopt},              {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(ChainValidatorTestAccess::hashAlgFromSigOid(c.oid), c.expected);
    }
}

}  // namespace
}  // namespace korvessa::crypto
