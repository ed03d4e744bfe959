#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/base/file_util.h"
#include "core/providers/pkcs11_token_provider.h"
#include "support/softhsm_fixture.h"

namespace korvessa {
namespace {
using test::SoftHsm;

// C_Login calls in a pkcs11-spy log.
int loginsIn(const std::string& log) {
    std::istringstream lines(readFileText(log));
    int logins = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 9 && line.compare(line.size() - 9, 9, ": C_Login") == 0) ++logins;
    return logins;
}

class Pkcs11TokenProviderSoftHsm : public ::testing::Test {
protected:
    void SetUp() override { KORVESSA_REQUIRE_SOFTHSM(); }
    void TearDown() override { modules->disposeAll(); }

    std::string tokenIdOf(Pkcs11TokenProvider& p, const std::string& label) {
        const auto tokens = p.getAvailableTokens();
        EXPECT_TRUE(tokens.isSuccess());
        if (tokens.isSuccess())
            for (const auto& t : tokens.value())
                if (t.label == label) return t.id;
        ADD_FAILURE() << "no token " << label;
        return "";
    }

    std::shared_ptr<Pkcs11ModuleRegistry> modules = std::make_shared<Pkcs11ModuleRegistry>();
    Pkcs11TokenProvider provider{std::string(SoftHsm::kModule), modules};
};

TEST_F(Pkcs11TokenProviderSoftHsm, Tokens_AreNamedBySlot) {
    const auto tokens = provider.getAvailableTokens();
    ASSERT_TRUE(tokens.isSuccess()) << tokens.exception().message();
    for (const auto& t : tokens.value()) {
        EXPECT_EQ(t.id, "slot-" + std::to_string(t.slotIndex));
        EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId(t.id), t.slotIndex);
        EXPECT_TRUE(t.isHardware);
        EXPECT_EQ(t.manufacturer, "SoftHSM project");
    }
    EXPECT_FALSE(tokenIdOf(provider, SoftHsm::kLatin5Token).empty());
}

TEST_F(Pkcs11TokenProviderSoftHsm, GetCertificates_ParsedWithoutLogin) {
    const std::string id = tokenIdOf(provider, SoftHsm::kMainToken);
    const auto certs = provider.getCertificates(id);
    ASSERT_TRUE(certs.isSuccess()) << certs.exception().message();
    ASSERT_EQ(certs.value().size(), 2u);
    std::map<std::string, CertificateInfo> byCn;
    for (const auto& c : certs.value()) byCn[c.subjectCN()] = c;
    ASSERT_EQ(byCn.count("Ayşe Yılmaz RSA"), 1u);
    ASSERT_EQ(byCn.count("Ayşe Yılmaz EC"), 1u);
    EXPECT_EQ(byCn["Ayşe Yılmaz RSA"].id, "01");
    EXPECT_EQ(byCn["Ayşe Yılmaz RSA"].tokenId, id);
    EXPECT_EQ(byCn["Ayşe Yılmaz RSA"].keySize, 2048);
    EXPECT_EQ(byCn["Ayşe Yılmaz EC"].id, "02");
    EXPECT_EQ(byCn["Ayşe Yılmaz EC"].derBytes, SoftHsm::file("ec.der"));
    EXPECT_EQ(byCn["Ayşe Yılmaz EC"].issuerCN(), "Korvessa Test CA");
    const auto session = provider.getSession(*Pkcs11TokenProvider::_parseSlotId(id));
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->loggedIn);
}

TEST_F(Pkcs11TokenProviderSoftHsm, Login_RightPinThenSignThroughTheSession) {
    const std::string id = tokenIdOf(provider, SoftHsm::kMainToken);
    ASSERT_TRUE(provider.login(id, SoftHsm::kPin).isSuccess());
    // A second login on the same session is answered "already logged in".
    ASSERT_TRUE(provider.login(id, SoftHsm::kPin).isSuccess());

    const auto session = provider.getSession(*Pkcs11TokenProvider::_parseSlotId(id));
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->loggedIn);
    auto library = provider.library();
    const auto key = library->findPrivateKeyForCert(*session, Bytes{0x02});
    ASSERT_TRUE(key.isSuccess());
    const Bytes digest = test::sha256(asBytes("through the provider"));
    const auto sig = library->sign(*session, key.value(), digest, pkcs11::kCkmEcdsa);
    ASSERT_TRUE(sig.isSuccess());
    EXPECT_TRUE(test::verifyEcdsaRaw(SoftHsm::file("ec.der"), digest, sig.value()));

    ASSERT_TRUE(provider.logout(id).isSuccess());
    EXPECT_FALSE(session->loggedIn);
    EXPECT_EQ(library->findPrivateKeyForCert(*session, Bytes{0x02}).exception().message(),
              "No private key objects visible on token. Ensure PIN login succeeded.");
}

TEST_F(Pkcs11TokenProviderSoftHsm, Login_WrongPinCostsExactlyOneTry) {
    const std::string spy = SoftHsm::kSpy;
    if (spy.empty()) GTEST_SKIP() << "OpenSC's pkcs11-spy.so not found: cannot count C_Login calls";
    // The spy sits in front of SoftHSM and logs every call it forwards.
    const std::string log = (SoftHsm::dir() / "spy.log").string();
    ::setenv("PKCS11SPY", SoftHsm::kModule, 1);
    ::setenv("PKCS11SPY_OUTPUT", log.c_str(), 1);
    Pkcs11TokenProvider spied{spy, modules};
    const std::string id = tokenIdOf(spied, SoftHsm::kMainToken);

    const auto wrong = spied.login(id, "0000");
    ASSERT_TRUE(wrong.isFailure());
    EXPECT_EQ(wrong.exception().message(), "Incorrect PIN");
    EXPECT_TRUE(wrong.exception().is<PinException>());
    ASSERT_TRUE(spied.login(id, SoftHsm::kPin).isSuccess());
    modules->disposeAll();  // flushes the spy's log

    EXPECT_EQ(loginsIn(log), 2);  // the wrong PIN once, then the right one
}

// Drivers that report a wrong PIN as a generic failure: one login attempt
// must spend one try of the card, never three. The shim over SoftHSM words
// the answers; the spy in front counts the C_Login calls that were sent.
TEST_F(Pkcs11TokenProviderSoftHsm, Login_FailureThatMayHaveCheckedThePinIsNotRepeated) {
    const std::string spy = SoftHsm::kSpy;
    if (spy.empty()) GTEST_SKIP() << "OpenSC's pkcs11-spy.so not found: cannot count C_Login calls";
    // A copy of the spy of its own: a spy loaded earlier in this process
    // stays bound to the module it first read from PKCS11SPY, and keeps
    // writing to its first log across C_Finalize.
    const std::filesystem::path spyCopy = SoftHsm::dir() / "shim-spy.so";
    std::filesystem::copy_file(spy, spyCopy, std::filesystem::copy_options::overwrite_existing);
    const std::string log = (SoftHsm::dir() / "shim-spy.log").string();
    ::setenv("PKCS11SPY", KORVESSA_LOGIN_SHIM, 1);
    ::setenv("PKCS11SPY_OUTPUT", log.c_str(), 1);
    ::setenv("KORVESSA_SHIM_MODULE", SoftHsm::kModule, 1);
    const struct {
        const char* name;
        const char* wrongPinRv;  // how the shim words CKR_PIN_INCORRECT
        const char* firstRv;     // answered to the first C_Login without asking the token
        std::string pin;
        std::string error;  // empty: logged in
        int logins;
    } cases[] = {
        {"wrong PIN as CKR_GENERAL_ERROR", "5", "", "0000", "C_Login failed: 0x5", 1},
        {"wrong PIN as CKR_FUNCTION_FAILED", "6", "", "0000", "C_Login failed: 0x6", 1},
        {"wrong PIN as CKR_DEVICE_ERROR", "30", "", "0000", "C_Login failed: 0x30", 1},
        {"wrong PIN as itself", "a0", "", "0000", "Incorrect PIN", 1},
        {"stale session, then the right PIN", "5", "b3", SoftHsm::kPin, "", 2},
        {"module not initialised, then the right PIN", "5", "190", SoftHsm::kPin, "", 2},
        {"stale session, then a wrong PIN", "5", "b0", "0000", "C_Login failed: 0x5", 2},
    };
    int before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("KORVESSA_SHIM_WRONG_PIN_RV", c.wrongPinRv, 1);
        ::setenv("KORVESSA_SHIM_FIRST_RV", c.firstRv, 1);
        {
            Pkcs11TokenProvider spied{spyCopy.string(), modules};
            const std::string id = tokenIdOf(spied, SoftHsm::kMainToken);
            const auto result = spied.login(id, c.pin);
            if (c.error.empty())
                EXPECT_TRUE(result.isSuccess()) << result.exception().message();
            else
                EXPECT_EQ(result.exception().message(), c.error);
        }
        modules->disposeAll();  // flushes the spy's log
        const int logins = loginsIn(log);
        EXPECT_EQ(logins - before, c.logins);
        before = logins;
    }
    for (const char* name : {"PKCS11SPY", "PKCS11SPY_OUTPUT", "KORVESSA_SHIM_MODULE", "KORVESSA_SHIM_WRONG_PIN_RV",
                             "KORVESSA_SHIM_FIRST_RV"})
        ::unsetenv(name);
}

TEST_F(Pkcs11TokenProviderSoftHsm, Login_InvalidTokenAndUnknownSlot) {
    EXPECT_EQ(provider.login("mock-token-001", SoftHsm::kPin).exception().message(), "Invalid token ID");
    // A slot the module does not know: three attempts at opening a session,
    // then that failure (CKR_SLOT_ID_INVALID).
    EXPECT_EQ(provider.login("slot-4000000000", SoftHsm::kPin).exception().message(), "C_OpenSession failed: 0x3");
}

}  // namespace
}  // namespace korvessa
