/*
 * Tests the PKCS#11 token provider against a fake module whose slots, login answers and call
 * counters each test sets. The tests cover slot-id parsing, mapping slots to TokenInfo with PIN
 * state and lengths, login with its no-retry and recovery rules, logout, the shared module
 * registry and certificate listing. The fixture loads its module path through a registry it owns,
 * so providers built on that registry share one loaded library. Several tests reset the fake and
 * dispose the registry per case so call counts start from zero. Captured log lines are checked
 * both for their content and for the absence of the PIN.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "core/base/c_handle.h"
#include "core/providers/pkcs11_token_provider.h"
#include "fake_module_fixture.h"

namespace korvessa {
namespace {
using pkcs11::CkUlong;

// A self-signed certificate made here, so the parser has real DER to read.
fake::Bytes selfSigned(const std::string& cn) {
    // Each call makes a fresh P-256 key, so two certificates from this helper never share a key;
    // the certificate is valid from now for one hour.
    const EvpPkey key(EVP_EC_gen("P-256"));
    const X509Ptr cert(X509_new());
    // The version field counts from zero, so the value 2 makes an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The length -1 makes OpenSSL measure the UTF-8 name itself, and -1, 0 append a new entry; a
    // later test reads a non-ASCII name back through this.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    // The issuer is copied from the subject after the CN is added, which makes the certificate
    // self-issued; it is then signed with its own key.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    // i2d_X509 allocates the buffer when der starts as null; the bytes are copied out and the
    // buffer is released with OpenSSL's own allocator.
    const int len = i2d_X509(cert.get(), &der);
    fake::Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

class Pkcs11TokenProviderFake : public test::FakeModuleTest {
protected:
    void SetUp() override {
        FakeModuleTest::SetUp();
        // Slots 1 and 2 sit in this order, and tests index them by position: slots[0] is slot 1
        // and value()[1] is slot 2.
        fake->slots = {{1, "Token One"}, {2, "Token Two"}};
    }
    void TearDown() override {
        // The registry is disposed before the base fixture tears down, so any module it loaded is
        // finalised while the fake still counts calls.
        modules->disposeAll();
        FakeModuleTest::TearDown();
    }
    // The registry is built with the fixture's log sink, so its lines and the provider's reach the
    // captured lines that logged() searches.
    std::shared_ptr<Pkcs11ModuleRegistry> modules = std::make_shared<Pkcs11ModuleRegistry>(sink());
    // The provider is declared after modules, so it is constructed with the registry already made.
    Pkcs11TokenProvider provider{std::string(kModule), modules};
};

// Traced from the cases: 'token-slot-12-a' gives 12 because the match may sit anywhere; 'slot-x
// slot-3' skips the first occurrence, which has no digits. The prefix is case-sensitive, and a
// number too large for CkUlong gives nullopt rather than a wrapped value.
TEST(Pkcs11TokenProvider, ParseSlotId_FirstMatchAnywhere) {
    const struct {
        const char* id;
        std::optional<CkUlong> slot;
    } cases[] = {
        {"slot-7", 7},           {"token-slot-12-a", 12}, {"mock-token-001", std::nullopt},
        {"slot-", std::nullopt}, {"slot-x slot-3", 3},    {"slot-99999999999999999999999", std::nullopt},
        {"SLOT-4", std::nullopt}, {"slot-0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId(c.id), c.slot);
    }
}

TEST(Pkcs11TokenProvider, WithoutPath_AnswersTheConfigurationMessage) {
    const std::string message =
        "PKCS#11 library path not configured. Go to Settings and set the path to your smart card driver DLL.";
    // A missing path and a path of only whitespace both count as unconfigured; logout still
    // succeeds because nothing was logged in.
    for (const std::optional<std::string>& path : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
        Pkcs11TokenProvider p(path);
        const auto tokens = p.getAvailableTokens();
        EXPECT_EQ(tokens.exception().message(), message);
        EXPECT_TRUE(tokens.exception().is<ConfigurationException>());
        EXPECT_EQ(p.login("slot-1", SecureBuffer("1234")).exception().message(), message);
        EXPECT_TRUE(p.logout("slot-1").isSuccess());
    }
}

TEST_F(Pkcs11TokenProviderFake, GetAvailableTokens_MapsSlots) {
    const auto r = provider.getAvailableTokens();
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    ASSERT_EQ(r.value().size(), 2u);
    // Index 1 is slot 2, following SetUp's order; the id is 'slot-' plus the slot number, and the
    // other fields come from what the fake module reports.
    const TokenInfo& t = r.value()[1];
    EXPECT_EQ(t.id, "slot-2");
    EXPECT_EQ(t.label, "Token Two");
    EXPECT_EQ(t.manufacturer, "Korvessa Fake");
    EXPECT_EQ(t.model, "Fake");
    EXPECT_EQ(t.serialNumber, "0042");
    EXPECT_EQ(t.slotIndex, 2u);
    EXPECT_TRUE(t.isHardware);
    EXPECT_EQ(t.state, TokenSlotState::tokenPresent);
}

TEST_F(Pkcs11TokenProviderFake, GetAvailableTokens_ReadsPinFlagsAndLengths) {
    // All bits set is the value the fake reports when a length is unavailable; it maps to nullopt.
    constexpr CkUlong kUnavailable = ~CkUlong{0};
    // The case names give the precedence when several PIN flags are set: locked beats final try,
    // which beats count low. A zero maximum, or a minimum above the maximum, drops both lengths,
    // while a missing maximum still keeps the minimum.
    const struct {
        const char* name;
        CkUlong flags, minLen, maxLen;
        PinState state;
        std::optional<std::uint32_t> min, max;
    } cases[] = {
        {"nothing reported", 0, kUnavailable, kUnavailable, PinState::ok, std::nullopt, std::nullopt},
        {"lengths", 0, 4, 8, PinState::ok, 4, 8},
        {"count low", 0x10000, 6, 6, PinState::countLow, 6, 6},
        {"final try beats count low", 0x30000, 4, 12, PinState::finalTry, 4, 12},
        {"locked beats final try", 0x60000, 4, 8, PinState::locked, 4, 8},
        {"unrelated flags", 0x400 | 0x4, 4, 8, PinState::ok, 4, 8},
        {"maximum of zero is no report", 0, 0, 0, PinState::ok, std::nullopt, std::nullopt},
        {"minimum above maximum is no report", 0, 9, 4, PinState::ok, std::nullopt, std::nullopt},
        {"only the minimum", 0, 4, kUnavailable, PinState::ok, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites slot 1's flags and lengths, and getAvailableTokens reads them
        // again, so no fresh fixture is needed.
        fake->slots[0].flags = c.flags;
        fake->slots[0].minPinLen = c.minLen;
        fake->slots[0].maxPinLen = c.maxLen;
        const auto r = provider.getAvailableTokens();
        ASSERT_TRUE(r.isSuccess()) << r.exception().message();
        const TokenInfo& t = r.value()[0];
        EXPECT_EQ(t.pinState, c.state);
        EXPECT_EQ(t.minPinLength, c.min);
        EXPECT_EQ(t.maxPinLength, c.max);
        // The JSON carries the same state string that name() gives.
        EXPECT_EQ(t.toJson()["pinState"], std::string(name(c.state)));
    }
}

// Whatever the token answers, the PIN is sent exactly once, including the answers some drivers
// give for a wrong PIN. With an empty answers queue, the fake itself judges the PIN.
TEST_F(Pkcs11TokenProviderFake, Login_PinAnswersAreNeverRetried) {
    const struct {
        const char* name;
        std::deque<fake::Ulong> answers;
        std::string pin;
        std::optional<std::string> error;
        AppException::Kind kind;
        int loginCalls;
    } cases[] = {
        {"right PIN", {}, "1234", std::nullopt, AppException::Kind::app, 1},
        {"wrong PIN", {}, "9999", "Incorrect PIN", AppException::Kind::pin, 1},
        {"locked", {0xA4}, "1234", "PIN is locked. Contact your certificate provider.", AppException::Kind::pin, 1},
        {"already logged in", {0x100}, "1234", std::nullopt, AppException::Kind::app, 1},
        {"other failure ends at once", {0x7}, "1234", "C_Login failed: 0x7", AppException::Kind::crypto, 1},
        // Drivers that word a wrong PIN this way: sending it again would
        // spend another try of the card.
        {"general error", {0x5}, "1234", "C_Login failed: 0x5", AppException::Kind::crypto, 1},
        {"function failed", {0x6}, "1234", "C_Login failed: 0x6", AppException::Kind::crypto, 1},
        {"device error", {0x30}, "1234", "C_Login failed: 0x30", AppException::Kind::crypto, 1},
        {"device removed", {0x32}, "1234", "C_Login failed: 0x32", AppException::Kind::crypto, 1},
        {"token not present", {0xE0}, "1234", "C_Login failed: 0xe0", AppException::Kind::crypto, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is disposed and the fake reset for each case, so the module loads afresh
        // and every counter starts at zero.
        modules->disposeAll();
        *fake = fake::State{};
        fake->slots = {{1, "Token One"}};
        fake->loginRvs = c.answers;
        Pkcs11TokenProvider p{std::string(kModule), modules};
        const auto r = p.login("slot-1", SecureBuffer(c.pin));
        EXPECT_EQ(fake->loginCalls, c.loginCalls);
        if (c.error) {
            ASSERT_TRUE(r.isFailure());
            EXPECT_EQ(r.exception().message(), *c.error);
            // The kind separates a PIN problem from a generic crypto failure; the message gives
            // the code in lower-case hex, as 0xe0 shows.
            EXPECT_EQ(r.exception().kind(), c.kind);
        } else {
            ASSERT_TRUE(r.isSuccess()) << r.exception().message();
            // 'already logged in' counts as success, and the cached session is marked logged in.
            ASSERT_NE(p.getSession(1), nullptr);
            EXPECT_TRUE(p.getSession(1)->loggedIn);
        }
    }
}

// Traced from the cases: one stale answer closes the session and opens another on the same module
// (2 logins, 1 close, 1 initialise). A second recoverable answer reinitialises the module (3
// logins, 2 initialises). A third stale answer ends the login with that code, and a failure after
// a stale answer ends it at once.
TEST_F(Pkcs11TokenProviderFake, Login_RecoversFromStaleSessions) {
    const struct {
        const char* name;
        std::deque<fake::Ulong> answers;
        bool succeeds;
        int loginCalls;
        int closeCalls;
        int initializeCalls;  // 1 is the load itself
    } cases[] = {
        {"stale once: new session, same module", {0xB3}, true, 2, 1, 1},
        {"stale twice: module reinitialised", {0xB3, 0xB0}, true, 3, 2, 2},
        {"stale three times", {0xB3, 0xB3, 0xB3}, false, 3, 2, 2},
        {"stale, then a failure that may have checked the PIN", {0xB3, 0x5}, false, 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modules->disposeAll();
        *fake = fake::State{};
        fake->slots = {{1, "Token One"}};
        fake->loginRvs = c.answers;
        // The lines are cleared so that logged() sees only this case's output.
        lines.clear();
        Pkcs11TokenProvider p{std::string(kModule), modules};
        const auto r = p.login("slot-1", SecureBuffer("1234"));
        EXPECT_EQ(r.isSuccess(), c.succeeds);
        if (!c.succeeds) {
            // The reported code is always the last answer in the queue, formatted by rvHex.
            EXPECT_EQ(r.exception().message(), "C_Login failed: " + pkcs11::rvHex(c.answers.back()));
        }
        EXPECT_EQ(fake->loginCalls, c.loginCalls);
        EXPECT_EQ(fake->closeSessionCalls, c.closeCalls);
        EXPECT_EQ(fake->initializeCalls, c.initializeCalls);
        // Every case starts with the same stale answer, so every case logs the recovery note for
        // attempt 0.
        EXPECT_TRUE(logged("[PKCS11] C_Login rv=0xb3 on attempt 0, recovering"));
    }
}

// A module that lost its initialisation gets it back before the next
// session; the PIN is sent again, since the module never looked at it.
TEST_F(Pkcs11TokenProviderFake, Login_NotInitialisedReinitialisesAtOnce) {
    // The fake returns 0x190 once and then checks the PIN normally, giving two logins and one
    // extra initialise.
    fake->loginRvs = {0x190};
    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("1234")).isSuccess());
    EXPECT_EQ(fake->loginCalls, 2);
    EXPECT_EQ(fake->initializeCalls, 2);
    EXPECT_TRUE(logged("[PKCS11] C_Login rv=0x190 on attempt 0, recovering"));
}

TEST_F(Pkcs11TokenProviderFake, Login_OpenSessionFailureReinitialisesThenAnswers) {
    // Every open fails, so the provider tries three times and reinitialises the module between
    // tries. That makes three initialises including the load, and C_Login is never reached; the
    // last open's code is reported.
    fake->openSessionRv = 0xE0;
    const auto r = provider.login("slot-1", SecureBuffer("1234"));
    EXPECT_EQ(r.exception().message(), "C_OpenSession failed: 0xe0");
    EXPECT_EQ(fake->openSessionCalls, 3);
    EXPECT_EQ(fake->initializeCalls, 3);
    EXPECT_EQ(fake->loginCalls, 0);
    EXPECT_TRUE(logged("[PKCS11] openSession failed on attempt 1, reinitializing module"));
}

TEST_F(Pkcs11TokenProviderFake, Login_InvalidTokenIdAndPinNeverLogged) {
    const auto bad = provider.login("mock-token-001", SecureBuffer("1234"));
    EXPECT_EQ(bad.exception().message(), "Invalid token ID");
    EXPECT_TRUE(bad.exception().is<TokenException>());

    // A distinctive PIN is set on the fake, so any log line that echoed it would show up.
    fake->userPin = "739146";
    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("739146")).isSuccess());
    (void)provider.login("slot-2", SecureBuffer("739146"));
    (void)provider.getCertificates("slot-1");
    ASSERT_FALSE(lines.empty());
    // The instance tag is cut from the first log line and fed back, so only the tokenId part of
    // the message is pinned.
    EXPECT_TRUE(logged("[PKCS11] login called for tokenId=slot-1 (instance=" +
                       lines[0].substr(lines[0].find("instance=") + 9)));
    // Every captured line, from the login, the second-slot login and the certificate listing, must
    // be free of the PIN.
    for (const auto& line : lines) EXPECT_EQ(line.find("739146"), std::string::npos) << line;
}

// Logout only ends the login: the same session object stays cached and open in the fake. Logout
// with no session, or with an id that does not parse, still succeeds.
TEST_F(Pkcs11TokenProviderFake, Logout_KeepsTheSessionOpen) {
    EXPECT_TRUE(provider.logout("slot-1").isSuccess());  // nothing current yet
    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("1234")).isSuccess());
    const auto session = provider.getSession(1);
    ASSERT_TRUE(provider.logout("slot-1").isSuccess());
    EXPECT_EQ(provider.getSession(1), session);
    EXPECT_FALSE(session->loggedIn);
    EXPECT_EQ(fake->sessions.size(), 1u);
    EXPECT_TRUE(provider.logout("slot-2").isSuccess());
    EXPECT_TRUE(provider.logout("not a token").isSuccess());
}

// A failing C_Logout is reported, and the slot's session is dropped from the cache and closed in
// the fake.
TEST_F(Pkcs11TokenProviderFake, Logout_FailureIsReportedAndClosesTheSlotsSession) {
    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("1234")).isSuccess());
    fake->logoutRv = 0x30;  // CKR_DEVICE_ERROR
    const auto result = provider.logout("slot-1");
    ASSERT_TRUE(result.isFailure());
    EXPECT_NE(result.exception().message().find("C_Logout"), std::string::npos);
    EXPECT_EQ(provider.getSession(1), nullptr);
    EXPECT_TRUE(fake->sessions.empty());
}

// Two providers on one registry and one path share the library: one initialise and the same
// library pointer.
TEST_F(Pkcs11TokenProviderFake, SharedRegistry_OneModulePerPath) {
    Pkcs11TokenProvider second{std::string(kModule), modules};
    ASSERT_TRUE(provider.getAvailableTokens().isSuccess());
    ASSERT_TRUE(second.getAvailableTokens().isSuccess());
    EXPECT_EQ(fake->initializeCalls, 1);
    EXPECT_EQ(provider.library(), second.library());

    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("1234")).isSuccess());
    // dispose clears only this provider's handle and session cache; the module stays loaded, so
    // nothing is finalised.
    provider.dispose();
    EXPECT_EQ(provider.library(), nullptr);
    EXPECT_EQ(provider.getSession(1), nullptr);
    EXPECT_EQ(fake->finalizeCalls, 0);
    ASSERT_TRUE(second.getAvailableTokens().isSuccess());
    // The module kept its session, and its login, for the next provider.
    EXPECT_EQ(fake->sessions.size(), 1u);

    // disposeAll finalises once, and the next use loads the module again, which counts a second
    // initialise.
    modules->disposeAll();
    EXPECT_EQ(fake->finalizeCalls, 1);
    ASSERT_TRUE(second.getAvailableTokens().isSuccess());
    EXPECT_EQ(fake->initializeCalls, 2);
}

// Once a session is logged in, a plain login with any PIN succeeds on the 'already logged in'
// answer without checking the PIN; loginCheckingPin instead sends the PIN to the token.
TEST_F(Pkcs11TokenProviderFake, LoginCheckingPin_MakesTheTokenCheckThePin) {
    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("1234")).isSuccess());
    // What a plain login takes as success while a session is logged in.
    fake->loginRvs = {0x100};
    EXPECT_TRUE(provider.login("slot-1", SecureBuffer("0000")).isSuccess());

    const struct {
        const char* name;
        std::deque<fake::Ulong> answers;
        const char* pin;
        std::optional<std::string> error;
    } cases[] = {
        {"wrong PIN reaches the token", {}, "0000", "Incorrect PIN"},
        {"still logged in is refused", {0x100}, "1234", "The token stayed signed in; the PIN could not be checked"},
        {"right PIN", {}, "1234", std::nullopt},
    };
    // Each case sends exactly one C_Login; here the 'already logged in' answer becomes a failure,
    // because the PIN was never checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->loginRvs = c.answers;
        const int calls = fake->loginCalls;
        const auto r = provider.loginCheckingPin("slot-1", SecureBuffer(c.pin));
        EXPECT_EQ(fake->loginCalls, calls + 1);
        if (c.error) {
            ASSERT_TRUE(r.isFailure());
            EXPECT_EQ(r.exception().message(), *c.error);
        } else {
            EXPECT_TRUE(r.isSuccess());
        }
    }
}

// Reinitialising for slot 2 closes slot 1's session in the module. getSession then returns null
// instead of the stale entry, and the next login opens a new session.
TEST_F(Pkcs11TokenProviderFake, GetSession_DropsSessionsTheModuleClosed) {
    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("1234")).isSuccess());
    ASSERT_NE(provider.getSession(1), nullptr);
    // Recovery on slot 2 reinitialises the module, which closes every
    // session, slot 1's included.
    fake->loginRvs = {0xB3, 0xB0};
    ASSERT_TRUE(provider.login("slot-2", SecureBuffer("1234")).isSuccess());
    EXPECT_EQ(provider.getSession(1), nullptr);
    ASSERT_TRUE(provider.login("slot-1", SecureBuffer("1234")).isSuccess());
    EXPECT_NE(provider.getSession(1), nullptr);
}

TEST_F(Pkcs11TokenProviderFake, GetCertificates_ParsesWithoutLoginAndSkipsBadOnes) {
    // Slot 2 holds a certificate with id bytes 01 02, an unparsable object and a certificate with
    // no id. The bad object is skipped with a log line, and the id is the hex of the object id, or
    // the thumbprint when the object id is empty. No login is made.
    fake->objects = {
        {1, 1, {0x01, 0x02}, "good", selfSigned("Ayşe Yılmaz")},
        {2, 1, {0x03}, "broken", {0x30, 0x03, 0x02, 0x01, 0x01}},
        {3, 1, {}, "no id", selfSigned("No Id")},
    };
    const auto r = provider.getCertificates("slot-2");
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].subjectCN(), "Ayşe Yılmaz");
    EXPECT_EQ(r.value()[0].tokenId, "slot-2");
    EXPECT_EQ(r.value()[0].id, "0102");
    EXPECT_EQ(r.value()[1].id, r.value()[1].thumbprint);
    EXPECT_EQ(fake->loginCalls, 0);
    EXPECT_TRUE(logged("[PKCS11] parsed OK: Ayşe Yılmaz"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("[PKCS11] parse FAILED for label=broken: ", 0) == 0;
    }));
    EXPECT_TRUE(logged("[PKCS11] returning 2 parsed certificates"));
    // The first call finds no cached session; the second reuses the session the first call opened,
    // still logged out.
    EXPECT_TRUE(logged("[PKCS11] existing session for slot 2: null"));

    (void)provider.getCertificates("slot-2");
    EXPECT_TRUE(logged("[PKCS11] sessions keys: [2]"));
    EXPECT_TRUE(logged("[PKCS11] existing session for slot 2: handle=100, loggedIn=false"));

    // An id that does not parse fails before any session work.
    const auto bad = provider.getCertificates("nope");
    EXPECT_EQ(bad.exception().message(), "Invalid token ID");
    EXPECT_TRUE(logged("[PKCS11] _parseSlotId returned null for nope"));
}

TEST_F(Pkcs11TokenProviderFake, GetCertificates_FailuresPassThrough) {
    // Failures pass through unchanged, each with its own log line; a module path with nothing
    // behind it gives a CryptoException.
    fake->openSessionRv = 0xE0;
    EXPECT_EQ(provider.getCertificates("slot-1").exception().message(), "C_OpenSession failed: 0xe0");
    EXPECT_TRUE(logged("[PKCS11] openSession FAILED: C_OpenSession failed: 0xe0"));

    Pkcs11TokenProvider missing{std::string("/nonexistent/module.so"), modules};
    const auto r = missing.getCertificates("slot-1");
    EXPECT_TRUE(r.exception().is<CryptoException>());
    EXPECT_TRUE(logged("[PKCS11] _ensureLoaded FAILED: " + r.exception().message()));
}

}  // namespace
}  // namespace korvessa
