/*
 * Runs Pkcs11Library against a real SoftHSM2 module and checks the results against the certificate
 * files the tokens were built from. It covers slot listing, certificates read without login,
 * private keys found by CKA_ID, RSA and ECDSA signatures checked with the matching certificate,
 * logout without login, and reinitialisation. The fixture loads SoftHSM2 in SetUp and disposes it
 * in TearDown, and session() opens a session on a token chosen by label. One test instead loads
 * the login shim over SoftHSM2, with a Pkcs11Library of its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/pkcs11/pkcs11_library.h"
#include "support/softhsm_fixture.h"

namespace korvessa {
namespace {
using test::SoftHsm;

// SHA-256 DigestInfo prefix (RFC 8017 9.2, note 1).
const Bytes kSha256DigestInfoPrefix = *fromHex("3031300d060960864801650304020105000420");

class Pkcs11LibrarySoftHsm : public ::testing::Test {
protected:
    void SetUp() override {
        KORVESSA_REQUIRE_SOFTHSM();
        ASSERT_TRUE(m_lib.load(SoftHsm::kModule).isSuccess());
    }
    void TearDown() override { m_lib.dispose(); }

    // Finds the slot by token label, opens a session and, if asked, logs in with the fixture PIN.
    // Each failure is recorded with a non-fatal EXPECT and returns nullptr, so every caller must
    // ASSERT_NE on the result before it uses the session.
    Pkcs11SessionPtr session(const std::string& token, bool login) {
        const auto slot = SoftHsm::slotOf(m_lib, token);
        EXPECT_TRUE(slot.has_value()) << token;
        if (!slot) return nullptr;
        auto s = m_lib.openSession(*slot);
        EXPECT_TRUE(s.isSuccess());
        if (!s.isSuccess()) return nullptr;
        if (login) {
            EXPECT_EQ(m_lib.loginRaw(*s.value(), SoftHsm::kPin), 0u);
            // Only loginRaw's result code is checked here, and the session flag is set by the
            // fixture itself.
            s.value()->loggedIn = true;
        }
        return s.value();
    }

    Pkcs11Library m_lib;
};

TEST_F(Pkcs11LibrarySoftHsm, GetSlots_ListsTokensWithDecodedLabels) {
    const auto r = m_lib.getSlots();
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    std::vector<std::string> labels;
    // Every slot is checked, the free one too, so each must report SoftHSM's manufacturer and
    // model.
    for (const auto& s : r.value()) {
        labels.push_back(s.label);
        EXPECT_EQ(s.manufacturerId, "SoftHSM project");
        EXPECT_EQ(s.model, "SoftHSM v2");
    }
    // The Latin-5 label comes out with its Turkish letters; the free slot
    // SoftHSM always offers has an empty label.
    for (const char* label : {SoftHsm::kMainToken, SoftHsm::kLatin5Token, SoftHsm::kMismatchToken, ""})
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
}

TEST_F(Pkcs11LibrarySoftHsm, FindCertificates_WithoutLogin) {
    const auto s = session(SoftHsm::kMainToken, false);
    ASSERT_NE(s, nullptr);
    const auto r = m_lib.findCertificates(*s);
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    // The main token holds exactly two certificates, so the else branch can only be the EC one.
    ASSERT_EQ(r.value().size(), 2u);
    for (const auto& cert : r.value()) {
        SCOPED_TRACE(cert.label);
        if (cert.label == "RSA signer") {
            EXPECT_EQ(cert.id, Bytes{0x01});
            EXPECT_EQ(cert.value, SoftHsm::file("rsa.der"));
        } else {
            EXPECT_EQ(cert.label, "EC signer");
            EXPECT_EQ(cert.id, Bytes{0x02});
            EXPECT_EQ(cert.value, SoftHsm::file("ec.der"));
        }
    }

    // A token without certificates gives a successful, empty list, not a failure.
    const auto empty = session(SoftHsm::kLatin5Token, false);
    ASSERT_NE(empty, nullptr);
    const auto none = m_lib.findCertificates(*empty);
    ASSERT_TRUE(none.isSuccess());
    EXPECT_TRUE(none.value().empty());
}

// A module that exports C_GetFunctionList and nothing else (the login shim
// over SoftHSM2) lists the tokens and signs like SoftHSM2 itself.
TEST(Pkcs11LibraryFunctionList, ModuleShowingOnlyTheTable_Works) {
    KORVESSA_REQUIRE_SOFTHSM();
    ::setenv("KORVESSA_SHIM_MODULE", SoftHsm::kModule, 1);
    // KORVESSA_SHIM_MODULE must be set before load, because the shim reads it when its
    // C_GetFunctionList is first called.
    Pkcs11Library lib;
    const auto loaded = lib.load(KORVESSA_LOGIN_SHIM);
    ASSERT_TRUE(loaded.isSuccess()) << loaded.exception().message();
    const auto slot = SoftHsm::slotOf(lib, SoftHsm::kMainToken);
    ASSERT_TRUE(slot.has_value());
    const auto s = lib.openSession(*slot);
    ASSERT_TRUE(s.isSuccess()) << s.exception().message();
    ASSERT_EQ(lib.loginRaw(*s.value(), SoftHsm::kPin), 0u);
    // Signing through the shim shows that the table it returns routes calls other than C_Login to
    // SoftHSM2.
    const auto key = lib.findPrivateKeyForCert(*s.value(), Bytes{0x02});
    ASSERT_TRUE(key.isSuccess()) << key.exception().message();
    const Bytes digest = test::sha256(asBytes("bound through the table"));
    const auto sig = lib.sign(*s.value(), key.value(), digest, pkcs11::kCkmEcdsa);
    ASSERT_TRUE(sig.isSuccess()) << sig.exception().message();
    EXPECT_TRUE(test::verifyEcdsaRaw(SoftHsm::file("ec.der"), digest, sig.value()));
    lib.dispose();
    ::unsetenv("KORVESSA_SHIM_MODULE");
}

TEST_F(Pkcs11LibrarySoftHsm, SignRsaPkcs_VerifiesWithTheCertificate) {
    const auto s = session(SoftHsm::kMainToken, true);
    ASSERT_NE(s, nullptr);
    const auto key = m_lib.findPrivateKeyForCert(*s, Bytes{0x01});
    ASSERT_TRUE(key.isSuccess()) << key.exception().message();

    const Bytes digest = test::sha256(asBytes("document to sign"));
    // The 19-byte DigestInfo prefix plus the 32-byte SHA-256 digest gives the 51 bytes that
    // CKM_RSA_PKCS signs as they are.
    Bytes digestInfo = kSha256DigestInfoPrefix;
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    ASSERT_EQ(digestInfo.size(), 51u);
    const auto sig = m_lib.sign(*s, key.value(), digestInfo, pkcs11::kCkmRsaPkcs);
    ASSERT_TRUE(sig.isSuccess()) << sig.exception().message();
    // 256 bytes is a 2048-bit RSA signature.
    EXPECT_EQ(sig.value().size(), 256u);
    EXPECT_TRUE(test::verifyRsaSha256(SoftHsm::file("rsa.der"), digest, sig.value()));
    EXPECT_FALSE(test::verifyRsaSha256(SoftHsm::file("rsa.der"), test::sha256(asBytes("other")), sig.value()));
}

TEST_F(Pkcs11LibrarySoftHsm, SignEcdsa_VerifiesWithTheCertificate) {
    const auto s = session(SoftHsm::kMainToken, true);
    ASSERT_NE(s, nullptr);
    const auto key = m_lib.findPrivateKeyForCert(*s, Bytes{0x02});
    ASSERT_TRUE(key.isSuccess()) << key.exception().message();
    const Bytes digest = test::sha256(asBytes("document to sign"));
    const auto sig = m_lib.sign(*s, key.value(), digest, pkcs11::kCkmEcdsa);
    ASSERT_TRUE(sig.isSuccess()) << sig.exception().message();
    // A raw ECDSA signature is r and s laid side by side, 64 bytes here, not a DER structure.
    EXPECT_EQ(sig.value().size(), 64u);
    EXPECT_TRUE(test::verifyEcdsaRaw(SoftHsm::file("ec.der"), digest, sig.value()));
    // The RSA certificate's key did not make it.
    EXPECT_FALSE(test::verifyRsaSha256(SoftHsm::file("rsa.der"), digest, sig.value()));
}

TEST_F(Pkcs11LibrarySoftHsm, FindPrivateKey_EachRuleOnARealToken) {
    const auto main = session(SoftHsm::kMainToken, true);
    ASSERT_NE(main, nullptr);
    const auto rsa = m_lib.findPrivateKeyForCert(*main, Bytes{0x01});
    const auto ec = m_lib.findPrivateKeyForCert(*main, Bytes{0x02});
    ASSERT_TRUE(rsa.isSuccess() && ec.isSuccess());
    // The two ids must resolve to different key handles.
    EXPECT_NE(rsa.value(), ec.value());
    // Two keys and an id that matches neither.
    EXPECT_EQ(m_lib.findPrivateKeyForCert(*main, Bytes{0x09}).exception().message(),
              "No matching private key found for this certificate");

    // The token whose only key has another CKA_ID than its certificate.
    const auto other = session(SoftHsm::kMismatchToken, true);
    ASSERT_NE(other, nullptr);
    // The id 0x0b matches no key's CKA_ID on this token, yet the lookup succeeds. The signature
    // below checks that the key found is the one belonging to other.der.
    const auto key = m_lib.findPrivateKeyForCert(*other, Bytes{0x0b});
    ASSERT_TRUE(key.isSuccess()) << key.exception().message();
    const Bytes digest = test::sha256(asBytes("fallback key"));
    const auto sig = m_lib.sign(*other, key.value(), digest, pkcs11::kCkmEcdsa);
    ASSERT_TRUE(sig.isSuccess());
    EXPECT_TRUE(test::verifyEcdsaRaw(SoftHsm::file("other.der"), digest, sig.value()));
}

TEST_F(Pkcs11LibrarySoftHsm, PrivateKeysNeedTheLogin) {
    const auto s = session(SoftHsm::kMainToken, false);
    ASSERT_NE(s, nullptr);
    // Without login no private key is visible, and the message says so. It differs from the
    // message for an id that matches no key.
    EXPECT_EQ(m_lib.findPrivateKeyForCert(*s, Bytes{0x01}).exception().message(),
              "No private key objects visible on token. Ensure PIN login succeeded.");
    EXPECT_TRUE(m_lib.logout(*s).isSuccess());  // 0x101 from the module
}

TEST_F(Pkcs11LibrarySoftHsm, Reinitialize_TheModuleWorksAgain) {
    auto s = session(SoftHsm::kMainToken, true);
    ASSERT_NE(s, nullptr);
    // Reinitialising invalidates sessions opened before it. rfind with position 0 checks only that
    // the message starts with the given text, because the return code differs by module.
    ASSERT_TRUE(m_lib.reinitialize().isSuccess());
    // The old handle died with the module state.
    EXPECT_EQ(m_lib.findCertificates(*s).exception().message().rfind("C_FindObjectsInit (no template) failed: 0x", 0),
              0u);
    // A new session and login are needed after reinitialisation before keys can be found again.
    s = session(SoftHsm::kMainToken, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(m_lib.findPrivateKeyForCert(*s, Bytes{0x01}).isSuccess());
}

}  // namespace
}  // namespace korvessa
