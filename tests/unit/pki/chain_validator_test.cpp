/*
 * Tests how ChainValidator builds a certificate chain from a signer certificate, a list of
 * embedded candidate certificates and a list of trusted certificates, and how it then judges that
 * chain. A shared RSA root, EC intermediate and leaf are made once per suite; most tests add
 * certificates made on the spot with the test PKI builder. Each test calls buildChain and checks
 * the members from signer to anchor, the completeness and trust flags, the anchor name and the
 * exact warning and error texts. verifyChainSignatures, verifyIssuerSignature, isCaCertificate,
 * sameName and checkPath are tested on their own or on buildChain's result.
 * ChainValidatorTestAccess reaches two private helpers directly.
 */
#include "core/pki/chain_validator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/crypto/digest.h"
#include "core/pki/certificate_parts.h"
#include "core/pki/x509_parser.h"
#include "core/der/der_reader.h"
#include "core/der/der_writer.h"
#include "support/test_pki_builder.h"

namespace korvessa::crypto {

// Reaches the validator's private helpers (befriended in chain_validator.h).
struct ChainValidatorTestAccess {
    // Forwards to the private OID-to-hash mapping so HashAlgFromSigOid can test it with a table;
    // an OID it does not map comes back as nullopt.
    static std::optional<HashAlgorithm> hashAlgFromSigOid(std::string_view oid) {
        return ChainValidator::_hashAlgFromSigOid(oid);
    }
    // Forwards to the private issuer search. FindIssuerInList shows the rule: the first candidate
    // in list order that parses and whose subject matches the name is returned, and nullopt if
    // none matches.
    static std::optional<Bytes> findIssuerInList(ByteView name, const std::vector<Bytes>& candidates) {
        return ChainValidator::_findIssuerInList(name, candidates);
    }
};

namespace {

using test::IssueSpec;

// Parses DER into the CertificateInfo form that buildChain takes for trusted certificates. The
// same helper supplies the thumbprints and subjects that the expectations compare against.
CertificateInfo infoOf(const Bytes& der) { return X509Parser::parse(der, "trusted-store", {}); }

// Lists subject CNs in chain order, signer first, so expected vectors read from the signer up to
// the anchor. A chain with no members gives an empty vector.
std::vector<std::string> subjectsOf(const ChainBuildResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.certificates) out.push_back(m.info.subjectCN());
    return out;
}

// Makes an end-entity certificate: CA:FALSE, with key usage that passes the signer rule in
// BuildChain_PathRules (digitalSignature or nonRepudiation). The spec keeps only a pointer to
// issuer, so issuer must stay alive until issueCertificate returns.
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
    // Builds top-down because each certificate needs its issuer's key and DER: root first, then
    // the intermediate signed by the root key, then the leaf signed by the intermediate key. The
    // heap objects live until TearDownTestSuite.
    static void SetUpTestSuite() {
        s_rootKey = new EvpPkey(test::generateKey("RSA"));
        s_interKey = new EvpPkey(test::generateKey("EC", "P-384"));
        s_leafKey = new EvpPkey(test::generateKey("EC", "P-256"));
        s_root = new Bytes(test::issueRoot(s_rootKey->get(), "Root CA"));
        s_inter = new Bytes(test::issueCa(s_interKey->get(), "Intermediate CA", s_rootKey->get(), *s_root));
        s_leaf = new Bytes(issueLeaf(s_leafKey->get(), "Signer", s_interKey->get(), *s_inter));
    }
    // Deletes the certificates and then the keys. The pointers are left dangling, so no test may
    // run after this point.
    static void TearDownTestSuite() {
        for (auto* b : {s_root, s_inter, s_leaf}) delete b;
        for (auto* k : {s_rootKey, s_interKey, s_leafKey}) delete k;
    }

    // Shared keys. s_rootKey signs s_root and s_inter; s_interKey signs s_leaf.
    static EvpPkey *s_rootKey, *s_interKey, *s_leafKey;
    // Shared DER certificates. The chain is s_leaf, then s_inter, then s_root.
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

// Table of edge cases in which buildChain stops early, finds a loop or skips input. Each case
// gives the exact members, flags, anchor and warnings expected.
TEST_F(ChainValidatorTest, BuildChain_StopsAndWarnsAsTheCaseRequires) {
    const EvpPkey otherKey = test::generateKey("EC");
    // A self-signed certificate that signs documents as well as certificates.
    IssueSpec lonely;
    // All the certificates in this test share one key, so only names and extensions set these
    // cases apart.
    lonely.key = otherKey.get();
    lonely.commonName = "Lonely";
    lonely.basicConstraints = "critical,CA:TRUE";
    lonely.keyUsage = "critical,digitalSignature,keyCertSign";
    const Bytes selfSigned = test::issueCertificate(lonely);
    // Two CAs that name each other as issuer, and a signer under one of them.
    auto named = [&](const char* cn, const char* issuerCn, bool ca) {
        IssueSpec spec;
        spec.key = otherKey.get();
        spec.commonName = cn;
        spec.issuerCommonName = issuerCn;
        if (ca) spec.basicConstraints = "critical,CA:TRUE";
        return test::issueCertificate(spec);
    };
    // Loop A and Loop B form a name cycle. Starting from Under A the walk goes Under A, Loop A,
    // Loop B and then meets Loop A again. It stops there with three members and the chain is not
    // complete.
    const Bytes loopA = named("Loop A", "Loop B", true);
    const Bytes loopB = named("Loop B", "Loop A", true);
    const Bytes signerUnderA = named("Under A", "Loop A", false);
    // Taken from the parser, so the expected loop warning uses the same thumbprint form as the
    // validator.
    const std::string loopAThumbprint = infoOf(loopA).thumbprint;
    // Bytes that X509Parser rejects. As a candidate they are skipped; as the signer they leave the
    // chain empty and give a parse warning.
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
    // SCOPED_TRACE tags each failure with the case name. Every case runs on a fresh buildChain
    // call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ChainValidator::buildChain(c.candidates, c.signer, c.trusted);
        EXPECT_EQ(subjectsOf(r), c.members);
        EXPECT_EQ(r.isComplete, c.complete);
        EXPECT_EQ(r.isTrusted, c.trusted_);
        EXPECT_EQ(r.trustAnchor, c.anchor);
        // The parse warning ends with the parser's own message, so only its fixed prefix is
        // compared.
        if (std::string(c.name) == "signer that does not parse") {
            ASSERT_EQ(r.warnings.size(), 1u);
            EXPECT_TRUE(r.warnings[0].starts_with("Chain parse error: ")) << r.warnings[0];
        } else {
            EXPECT_EQ(r.warnings, c.warnings);
        }
    }
}

// The impostor shares the root's name but has its own key and comes first among the candidates.
// The chain must still end in the trusted root's DER, and link 1 must verify with the real root
// key.
TEST_F(ChainValidatorTest, BuildChain_TrustedCaBeatsEmbeddedImpostorOfTheSameName) {
    // An embedded "Root CA" with another key must not replace the trusted one.
    const EvpPkey impostorKey = test::generateKey("EC");
    const Bytes impostor = test::issueRoot(impostorKey.get(), "Root CA");
    const auto r = ChainValidator::buildChain({impostor, *s_inter}, *s_leaf, {infoOf(*s_root)});
    ASSERT_EQ(r.certificates.size(), 3u);
    EXPECT_EQ(r.certificates[2].der, *s_root);
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{true, true}));
}

// A CA that changed its key keeps its name: among trusted roots and among
// embedded intermediates of one name, the one whose key signed the child
// is its issuer, wherever it stands in the list.
TEST_F(ChainValidatorTest, BuildChain_SameNamedCasAfterAKeyChange_TheOneWhoseKeyVerifies) {
    // Same-named pairs, each listed before the real one: a new root in the trusted list, and an
    // old intermediate among the candidates. oldInter is properly signed by the real root key but
    // has its own key, so it cannot have signed s_leaf.
    const EvpPkey newRootKey = test::generateKey("EC");
    const Bytes newRoot = test::issueRoot(newRootKey.get(), "Root CA");
    const EvpPkey oldInterKey = test::generateKey("EC");
    const Bytes oldInter = test::issueCa(oldInterKey.get(), "Intermediate CA", s_rootKey->get(), *s_root);
    // The expected choices are s_inter and s_root, the later entries. So among same-named issuers,
    // the one whose key verifies the child wins over list position.
    const auto r = ChainValidator::buildChain({oldInter, *s_inter}, *s_leaf, {infoOf(newRoot), infoOf(*s_root)});
    ASSERT_EQ(r.certificates.size(), 3u);
    EXPECT_EQ(r.certificates[1].der, *s_inter);
    EXPECT_EQ(r.certificates[2].der, *s_root);
    EXPECT_TRUE(r.isTrusted);
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{true, true}));

    // No key of the name verifies: the first is taken, and the link fails.
    const auto none = ChainValidator::buildChain({oldInter}, *s_leaf, {infoOf(newRoot)});
    ASSERT_EQ(none.certificates.size(), 3u);
    EXPECT_EQ(ChainValidator::verifyChainSignatures(none.certificates), (std::vector<bool>{false, false}));
}

// copy has the same subject and key as s_inter but is a separate DER. It comes before s_inter in
// the list, so a match on the same subject must return the earlier entry.
TEST_F(ChainValidatorTest, FindIssuerInList_FirstParsingCandidateWithThatSubject) {
    const Bytes copy = test::issueCa(s_interKey->get(), "Intermediate CA", s_rootKey->get(), *s_root);
    // Not a certificate; the search must skip it rather than fail.
    const Bytes garbage = {0x04, 0x00};
    // The issuer name is searched by its raw DER Name, taken from the split certificate's subject
    // encoding.
    const Bytes interName = Bytes(splitCertificate(*s_inter)->subject.encoding.begin(),
                                  splitCertificate(*s_inter)->subject.encoding.end());
    // Candidate order: garbage is skipped, s_leaf has another subject, and copy is the first
    // match, so s_inter is never returned.
    const auto found = ChainValidatorTestAccess::findIssuerInList(interName, {garbage, *s_leaf, copy, *s_inter});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, copy);
    // A hand-built Name with a single CN attribute "Nobody". No candidate has this subject, so the
    // result is nullopt.
    const Bytes nobody = der::build([](der::Writer& w) {
        w.sequence([](der::Writer& name) {
            name.set([](der::Writer& rdn) {
                rdn.sequence([](der::Writer& atv) {
                    atv.oid("2.5.4.3");
                    atv.utf8String("Nobody");
                });
            });
        });
    });
    EXPECT_FALSE(ChainValidatorTestAccess::findIssuerInList(nobody, {*s_leaf, *s_inter}));
}

// RFC 5280 6.1.4 (k): without the CA rule, any end-entity certificate from a
// trusted CA could issue certificates in anyone's name that chain "validly".
TEST_F(ChainValidatorTest, ChainThroughEndEntityCertificate_IsNotTrusted) {
    // Both keys are fresh. Only the first is certified, and it is certified as an end entity
    // directly under the root.
    const EvpPkey malloryKey = test::generateKey("EC");
    const EvpPkey victimKey = test::generateKey("EC");
    // An end-entity certificate under the trusted root, with CA:FALSE, used as the issuer of the
    // next certificate.
    const Bytes mallory = issueLeaf(malloryKey.get(), "Mallory", s_rootKey->get(), *s_root);
    // Issued in the end entity's name and signed with its key, so the link below verifies even
    // though the issuer is not a CA.
    const Bytes forged = issueLeaf(victimKey.get(), "Bank Director", malloryKey.get(), mallory);

    const auto r = ChainValidator::buildChain({mallory}, forged, {infoOf(*s_root)});
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"Bank Director", "Mallory", "Root CA"}));
    // Every signature is genuine: only the CA rule tells this chain apart.
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{true, true}));
    // Positions count from the signer at 0, so position 1 is the end-entity issuer. The chain
    // still reaches the root and stays complete; only trust and the anchor are withheld.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Issuer at chain position 1 is not a CA certificate."}));
    EXPECT_FALSE(r.isTrusted);
    EXPECT_FALSE(r.trustAnchor);
    EXPECT_TRUE(r.isComplete);
}

// Each case makes an intermediate with a given mix of basicConstraints and keyUsage and checks
// isCaCertificate against buildChain's trust. The table shows the rule: CA:TRUE is required, a
// keyUsage extension if present must hold keyCertSign, and a version 1 certificate without
// extensions is not a CA.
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
    // Each case uses the same key and names, so only the extensions differ between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IssueSpec spec;
        spec.key = key.get();
        spec.issuerKey = s_rootKey->get();
        spec.issuerCertificate = s_root;
        spec.commonName = "Intermediate";
        // Version 1 cases give nullopt for both extensions, since such a certificate carries none.
        spec.v1 = c.v1;
        spec.basicConstraints = c.basicConstraints;
        spec.keyUsage = c.keyUsage;
        const Bytes inter = test::issueCertificate(spec);
        // The leaf is signed by the intermediate's key, so every link verifies and only CA status
        // can change the result.
        const Bytes leaf = issueLeaf(s_leafKey->get(), "Signer", key.get(), inter);
        EXPECT_EQ(ChainValidator::isCaCertificate(inter), c.isCa);
        const auto r = ChainValidator::buildChain({inter}, leaf, {infoOf(*s_root)});
        // The chain always reaches the trusted root, so CA status changes trust and errors but
        // never the member count.
        ASSERT_EQ(r.certificates.size(), 3u);
        EXPECT_EQ(r.isTrusted, c.isCa);
        EXPECT_EQ(r.trustAnchor.has_value(), c.isCa);
        EXPECT_EQ(r.errors, c.isCa ? std::vector<std::string>{}
                                   : std::vector<std::string>{"Issuer at chain position 1 is not a CA certificate."});
    }
}

// The non-CA sits two steps up: signer 0, Intermediate CA 1, Sub 2, Root CA 3. The error names
// only position 2, so the properly marked intermediate at 1 passes.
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
    // A version 1 root with no extensions, so it cannot meet the CA rule as an issuer.
    const EvpPkey rootKey = test::generateKey("EC", "P-521");
    IssueSpec rootSpec;
    rootSpec.key = rootKey.get();
    rootSpec.commonName = "Old Root";
    rootSpec.v1 = true;
    const Bytes v1Root = test::issueCertificate(rootSpec);
    const Bytes inter = test::issueCa(s_interKey->get(), "Intermediate CA", rootKey.get(), v1Root);
    const Bytes leaf = issueLeaf(s_leafKey->get(), "Signer", s_interKey->get(), inter);

    // Trusted as given, the version 1 root anchors with no CA error, and its signature still
    // verifies link 1.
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
    // Keeps the TBSCertificate and replaces the signature with an RSA PKCS#1 v1.5 signature over a
    // hand-made DigestInfo. The issuer key must be RSA, or setting the padding fails. Input that
    // is not two nested SEQUENCEs throws.
    der::Reader top(certificate), cert;
    der::Element tbs;
    // tbs is the first element inside Certificate. Its full encoding, tag and length included, is
    // what gets hashed and what the rebuilt certificate carries unchanged.
    if (!top.readSequence(cert) || !cert.readTagged(der::tag::kSequence, tbs)) throw std::runtime_error("cert");
    const Bytes digest = sha256(tbs.encoding);
    // A fixed DigestInfo prefix followed by the 32 digest bytes. The result is signed as given,
    // with no further hashing.
    Bytes digestInfo = *fromHex("302f300b0609608648016503040201" "0420");
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    // No digest is set on the context, so EVP_PKEY_sign pads and signs the input bytes exactly as
    // they are.
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(issuerKey, nullptr));
    std::size_t len = 0;
    // The first EVP_PKEY_sign call, with a null output buffer, only reports the largest signature
    // length into len.
    test::sslCheck(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                       EVP_PKEY_sign(ctx.get(), nullptr, &len, digestInfo.data(), digestInfo.size()) == 1,
                   "sign init");
    Bytes signature(len);
    test::sslCheck(EVP_PKEY_sign(ctx.get(), signature.data(), &len, digestInfo.data(), digestInfo.size()) == 1, "sign");
    // The second call writes the actual length back into len, which may be less than the reported
    // bound.
    signature.resize(len);
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& c) {
            c.raw(tbs.encoding);
            c.sequence([](der::Writer& alg) {
                // The OID that HashAlgFromSigOid maps to sha256, written with the NULL parameter
                // as usual. Only the signed DigestInfo lacks the NULL.
                alg.oid("1.2.840.113549.1.1.11");
                alg.null();
            });
            c.bitString(signature);
        });
    });
}

// Each case issues a child from a fresh self-signed issuer, using the given key and digest. Every
// signature is genuine, so the expected false values come from rejecting the algorithm, not from a
// bad signature: SHA-1, RSA-PSS and a brainpool curve.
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
        // A new issuer per case, self-signed with the case's key, so the child's only link is to
        // this issuer.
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

    // Both issuers are named "Issuer", so only their keys tell them apart.
    const Bytes rsaIssuer = test::issueRoot(rsa.get(), "Issuer");
    const Bytes otherIssuer = test::issueRoot(p256.get(), "Issuer");
    const Bytes child = issueLeaf(subjectKey.get(), "Leaf", rsa.get(), rsaIssuer);
    EXPECT_TRUE(ChainValidator::verifyIssuerSignature(child, rsaIssuer));
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(child, otherIssuer)) << "another issuer's key";
    // The NULL-less DigestInfo must verify just like the standard form.
    EXPECT_TRUE(ChainValidator::verifyIssuerSignature(resignWithoutNull(child, rsa.get()), rsaIssuer))
        << "DigestInfo without NULL";

    // Changes the first "Leaf" to "leaf". The issuer is named "Issuer", so this hits the subject
    // CN inside the TBS while the old signature stays.
    Bytes tampered = child;
    const std::string cn = "Leaf";
    auto at = std::search(tampered.begin(), tampered.end(), cn.begin(), cn.end());
    ASSERT_NE(at, tampered.end());
    *at = 'l';
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(tampered, rsaIssuer)) << "changed TBSCertificate";
    // An empty SEQUENCE, an empty issuer and a child cut by 10 bytes must each return false rather
    // than throw.
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(Bytes{0x30, 0x00}, rsaIssuer));
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(child, Bytes{}));
    Bytes truncated(child.begin(), child.end() - 10);
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(truncated, rsaIssuer));
}

// badLeaf names s_inter as its issuer but is signed by another key. buildChain links by name
// regardless, so link 0 fails and link 1 still holds.
TEST_F(ChainValidatorTest, VerifyChainSignatures_OneEntryPerLinkInOrder) {
    const EvpPkey strangerKey = test::generateKey("EC");
    // Same names as the real intermediate, but the leaf is signed by another key.
    const Bytes badLeaf = issueLeaf(s_leafKey->get(), "Signer", strangerKey.get(), *s_inter);
    const auto r = ChainValidator::buildChain({*s_inter}, badLeaf, {infoOf(*s_root)});
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.certificates), (std::vector<bool>{false, true}));
    // One entry per adjacent pair: no members and a single member both give no links.
    EXPECT_TRUE(ChainValidator::verifyChainSignatures({}).empty());
    EXPECT_TRUE(ChainValidator::verifyChainSignatures({{infoOf(*s_root), *s_root}}).empty());
}

// Only the six OIDs mapped in the table give a hash. The others, including the empty string, give
// nullopt.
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

// DER Name of (field, value, tag) entries; `oneRdn` puts them all in one SET.
Bytes nameOf(const std::vector<std::tuple<std::string, std::string, std::uint8_t>>& entries, bool oneRdn = false) {
    // The tag is written as given, so the value's string type is under the test's control.
    auto atv = [](der::Writer& w, const std::tuple<std::string, std::string, std::uint8_t>& e) {
        w.sequence([&](der::Writer& pair) {
            pair.oid(std::get<0>(e));
            pair.element(std::get<2>(e), asBytes(std::get<1>(e)));
        });
    };
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& name) {
            if (oneRdn) {
                name.set([&](der::Writer& rdn) {
                    for (const auto& e : entries) atv(rdn, e);
                });
                // Ends the lambda so the loop below does not add the same attributes again as
                // single-valued RDNs.
                return;
            }
            for (const auto& e : entries) name.set([&](der::Writer& rdn) { atv(rdn, e); });
        });
    });
}

// RFC 5280 7.1: names match by their DER, PrintableString and UTF8String
// values after case folding and removing insignificant spaces; the display
// text ("O=a,CN=b") never decides.
TEST(ChainValidatorNames, SameName_ComparesDerNotDisplayText) {
    // The tags chosen decide which values sameName may fold for case and spaces.
    constexpr std::uint8_t kUtf8 = der::tag::kUtf8String, kPrintable = der::tag::kPrintableString,
                           kIa5 = der::tag::kIa5String;
    const std::string o = "2.5.4.10", cn = "2.5.4.3";
    // The reference name: O, then CN, each UTF8String in its own RDN.
    const Bytes root = nameOf({{o, "Korvessa Test", kUtf8}, {cn, "Root CA", kUtf8}});
    const struct {
        const char* what;
        Bytes other;
        bool same;
    } cases[] = {
        {"identical", root, true},
        {"PrintableString for UTF8String", nameOf({{o, "Korvessa Test", kPrintable}, {cn, "Root CA", kPrintable}}), true},
        {"case and spaces", nameOf({{o, "  korvessa   TEST ", kUtf8}, {cn, "ROOT CA", kPrintable}}), true},
        {"one RDN whose value holds the other RDN",
         nameOf({{o, "Korvessa Test,CN=Root CA", kUtf8}}), false},
        {"both attributes in one multi-valued RDN", nameOf({{o, "Korvessa Test", kUtf8}, {cn, "Root CA", kUtf8}}, true),
         false},
        {"RDNs in the other order", nameOf({{cn, "Root CA", kUtf8}, {o, "Korvessa Test", kUtf8}}), false},
        {"another attribute type", nameOf({{o, "Korvessa Test", kUtf8}, {"2.5.4.11", "Root CA", kUtf8}}), false},
        {"IA5String compares as it is", nameOf({{o, "Korvessa Test", kUtf8}, {cn, "Root CA", kIa5}}), false},
        {"one letter more", nameOf({{o, "Korvessa Test", kUtf8}, {cn, "Root CAs", kUtf8}}), false},
        {"not DER", Bytes{0x30, 0x05, 0x31}, false},
    };
    // Both argument orders are checked, so each case also shows that sameName gives the same
    // answer either way round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChainValidator::sameName(root, c.other), c.same);
        EXPECT_EQ(ChainValidator::sameName(c.other, root), c.same);
    }
    // A multi-valued RDN is a set: its members match in any order.
    EXPECT_TRUE(ChainValidator::sameName(nameOf({{o, "A", kUtf8}, {cn, "B", kUtf8}}, true),
                                         nameOf({{cn, "b", kPrintable}, {o, "a", kUtf8}}, true)));
}

// The leaf's issuer is a single O attribute whose value contains ",CN=Root CA". Its display text
// equals the root's subject, but its DER does not.
TEST_F(ChainValidatorTest, BuildChain_OneRdnIssuerThatDisplaysLikeTheRoot_IsNotItsChild) {
    IssueSpec spec;
    spec.key = s_leafKey->get();
    spec.commonName = "Signer";
    spec.issuerKey = s_rootKey->get();  // even the root's own key: names decide the chain
    spec.issuerNameEntries = {{"O", "Korvessa Test,CN=Root CA"}};
    spec.keyUsage = "critical,digitalSignature";
    const Bytes leaf = test::issueCertificate(spec);
    // Shows that the display strings are equal, so only the DER comparison can reject the link.
    ASSERT_EQ(infoOf(leaf).issuer, infoOf(*s_root).subject);
    // Even though the root's key signed the leaf, no issuer is found: the chain is the signer
    // alone, untrusted, with the "Issuer not found" warning naming the signer's subject.
    const auto r = ChainValidator::buildChain({}, leaf, {infoOf(*s_root)});
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"Signer"}));
    EXPECT_FALSE(r.isTrusted);
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"Issuer not found for: O=Korvessa Test,CN=Signer"}));
}

// The rules that need no time: pathLenConstraint, critical extensions we do
// not know anywhere in the chain, and the signer's key usage.
TEST_F(ChainValidatorTest, BuildChain_PathRules) {
    // The second key for the lower CA in the pathlen cases.
    const EvpPkey key2 = test::generateKey("EC");
    // All CAs here have critical keyCertSign, so only basicConstraints and raw extensions vary.
    auto ca = [&](const char* cn, EVP_PKEY* key, EVP_PKEY* issuerKey, const Bytes& issuer, const char* constraints,
                  std::vector<test::RawExtension> raw = {}) {
        IssueSpec spec;
        spec.key = key;
        spec.commonName = cn;
        spec.issuerKey = issuerKey;
        spec.issuerCertificate = &issuer;
        spec.basicConstraints = constraints;
        spec.keyUsage = "critical,keyCertSign";
        spec.rawExtensions = std::move(raw);
        return test::issueCertificate(spec);
    };
    // A null keyUsage leaves the spec's default, which passes the signer key-usage rule in the
    // pathlen and extension cases.
    auto leaf = [&](EVP_PKEY* issuerKey, const Bytes& issuer, const char* keyUsage,
                    std::vector<test::RawExtension> raw = {}) {
        IssueSpec spec;
        spec.key = s_leafKey->get();
        spec.commonName = "Signer";
        spec.issuerKey = issuerKey;
        spec.issuerCertificate = &issuer;
        if (keyUsage) spec.keyUsage = keyUsage;
        spec.rawExtensions = std::move(raw);
        return test::issueCertificate(spec);
    };
    // A private-arc OID the validator does not know, with a NULL value, once critical and once
    // not.
    const test::RawExtension unknownCritical{"1.3.6.1.4.1.99999.7", true, Bytes{0x05, 0x00}};
    const test::RawExtension unknownPlain{"1.3.6.1.4.1.99999.7", false, Bytes{0x05, 0x00}};
    // Every Upper CA variant uses s_interKey and is signed by the root, so a leaf or Lower CA
    // signed by s_interKey links to any of them.
    const Bytes pathLen0 = ca("Upper CA", s_interKey->get(), s_rootKey->get(), *s_root, "critical,CA:TRUE,pathlen:0");
    const Bytes pathLen1 = ca("Upper CA", s_interKey->get(), s_rootKey->get(), *s_root, "critical,CA:TRUE,pathlen:1");
    // Chains run signer 0, Lower CA 1, Upper CA 2, root 3. Under pathlen 0 the one CA below Upper
    // CA is too many; under pathlen 1 it is allowed.
    const Bytes lower0 = ca("Lower CA", key2.get(), s_interKey->get(), pathLen0, "critical,CA:TRUE");
    const Bytes lower1 = ca("Lower CA", key2.get(), s_interKey->get(), pathLen1, "critical,CA:TRUE");
    const Bytes strange = ca("Upper CA", s_interKey->get(), s_rootKey->get(), *s_root, "critical,CA:TRUE", {unknownCritical});
    const Bytes mild = ca("Upper CA", s_interKey->get(), s_rootKey->get(), *s_root, "critical,CA:TRUE", {unknownPlain});

    const struct {
        const char* what;
        std::vector<Bytes> candidates;
        Bytes signer;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        bool trusted;
    } cases[] = {
        {"pathlen 0 with nothing below", {pathLen0}, leaf(s_interKey->get(), pathLen0, nullptr), {}, {}, true},
        {"pathlen 0 with a CA below", {lower0, pathLen0}, leaf(key2.get(), lower0, nullptr),
         {"Path length constraint of the certificate at chain position 2 is exceeded."}, {}, false},
        {"pathlen 1 with a CA below", {lower1, pathLen1}, leaf(key2.get(), lower1, nullptr), {}, {}, true},
        {"unknown critical extension in a CA", {strange}, leaf(s_interKey->get(), strange, nullptr), {},
         {"Unsupported critical extension 1.3.6.1.4.1.99999.7 in the certificate at chain position 1."}, false},
        {"unknown critical extension in the signer", {pathLen1},
         leaf(s_interKey->get(), pathLen1, nullptr, {unknownCritical}), {},
         {"Unsupported critical extension 1.3.6.1.4.1.99999.7 in the certificate at chain position 0."}, false},
        {"unknown extension, not critical", {mild}, leaf(s_interKey->get(), mild, nullptr), {}, {}, true},
        {"signer may only encipher keys", {pathLen1}, leaf(s_interKey->get(), pathLen1, "critical,keyEncipherment"),
         {"Signer certificate's key usage allows neither digitalSignature nor nonRepudiation."}, {}, false},
        {"signer with nonRepudiation only", {pathLen1}, leaf(s_interKey->get(), pathLen1, "critical,nonRepudiation"),
         {}, {}, true},
    };
    // An unknown critical extension gives a warning rather than an error, yet trust is still
    // refused. A signer with only keyEncipherment fails, while nonRepudiation alone is enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = ChainValidator::buildChain(c.candidates, c.signer, {infoOf(*s_root)});
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.isTrusted, c.trusted);
        // None of these rules stops the walk; every case reaches the trusted root.
        EXPECT_TRUE(r.isComplete);
    }
}

// Validity at the time the signature claims, link signatures and weak
// algorithms.
TEST_F(ChainValidatorTest, CheckPath_ValidityLinksAndWeakAlgorithms) {
    using std::chrono::hours;
    // checkPath takes the claimed signing time and the current time separately; most cases pass
    // present for both.
    const DateTime present = now();
    const DateTime monthAgo = present - hours(24 * 30);
    const EvpPkey weakKey = test::generateKey("RSA", "1024");
    const EvpPkey strangerKey = test::generateKey("EC");
    // Starts from a valid leaf under s_inter and applies one change per case before issuing.
    auto leafWith = [&](const std::function<void(IssueSpec&)>& change) {
        IssueSpec spec;
        spec.key = s_leafKey->get();
        spec.commonName = "Signer";
        spec.issuerKey = s_interKey->get();
        spec.issuerCertificate = s_inter;
        spec.keyUsage = "critical,digitalSignature";
        change(spec);
        return test::issueCertificate(spec);
    };
    const Bytes expiredYesterday = leafWith([](IssueSpec& s) {
        // Offsets are in seconds from issue time: valid from 60 days ago until one day ago, so
        // expired at both times used.
        s.notBeforeOffset = -60L * 24 * 3600;
        s.notAfterOffset = -24 * 3600;
    });
    // Inside the CAs' validity (from an hour ago), expired half an hour ago.
    const Bytes expiredRecently = leafWith([](IssueSpec& s) {
        // Valid from 50 to 30 minutes ago. The signing time of 40 minutes ago falls inside this
        // window, but present does not.
        s.notBeforeOffset = -3000;
        s.notAfterOffset = -1800;
    });
    const struct {
        const char* what;
        Bytes signer;
        DateTime at;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    } cases[] = {
        {"all valid now", *s_leaf, present, {}, {}},
        {"signer expired at the signing time", expiredYesterday, present, {"Signer certificate is expired."}, {}},
        {"signer expired since the claimed signing time", expiredRecently, present - std::chrono::minutes(40), {},
         {"Signer certificate has expired since the signing time, and nothing proves the signature was made before "
          "then."}},
        {"signing time before the signer's notBefore", *s_leaf, monthAgo,
         {"Signer certificate is not yet valid.", "Certificate at chain position 1 is not yet valid.",
          "Certificate at chain position 2 is not yet valid."},
         {}},
        {"signed by another key", leafWith([&](IssueSpec& s) { s.issuerKey = strangerKey.get(); }), present,
         {"Issuer signature invalid at chain position 1."}, {}},
        {"RSA key of 1024 bits", leafWith([&](IssueSpec& s) { s.key = weakKey.get(); }), present, {},
         {"Weak algorithm: RSA key of 1024 bits in the certificate at chain position 0."}},
        // Not checked at all: a SHA-1 collision makes a forged link as good as a real one.
        {"SHA-1 signature by another key", leafWith([&](IssueSpec& s) {
             s.signatureDigest = EVP_sha1();
             s.issuerKey = strangerKey.get();
         }),
         present, {}, {"Weak algorithm: SHA-1 signature on the certificate at chain position 0."}},
    };
    // Every chain has three members, so positions 0, 1 and 2 are the signer, s_inter and s_root. A
    // month ago comes before every notBefore, hence the three not-yet-valid errors.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chain = ChainValidator::buildChain({*s_inter}, c.signer, {infoOf(*s_root)});
        ASSERT_EQ(chain.certificates.size(), 3u);
        // The signing time goes first and the current time second, so a certificate valid at
        // signing but expired now gives a warning, not an error.
        const PathCheck check = ChainValidator::checkPath(chain, c.at, present);
        EXPECT_EQ(check.errors, c.errors);
        EXPECT_EQ(check.warnings, c.warnings);
        // passed() is expected true only when there are neither errors nor warnings, so a warning
        // alone fails the check.
        EXPECT_EQ(check.passed(), c.errors.empty() && c.warnings.empty());
    }
}

}  // namespace
}  // namespace korvessa::crypto
