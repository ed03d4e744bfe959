/*
 * Tests the PKCS#11 module loader. The pure path helpers are checked first: per-platform candidate
 * folders, and picking the first existing file. Load failures must end as exceptions with fixed
 * messages. The rest runs against a fake module whose state struct the test reads and writes:
 * tests set return values before a call and inspect call counters and log lines after it. That
 * state covers slot listing, certificate and key search, signing, login, logout, the session
 * cache, reinitialise and dispose.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/file_util.h"
#include "core/pkcs11/native_library_arch.h"
#include "core/pkcs11/pkcs11_library.h"
#include "fake_module_fixture.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using pkcs11::CkUlong;

// The given path always comes first. After it comes the same file name under the platform's other
// library folders, keeping any subfolder such as pkcs11. A path outside those folders yields only
// itself. On macOS the folder prefix is matched case-insensitively while the rest of the path
// keeps its case. On Linux the multiarch folder follows the host architecture.
TEST(Pkcs11LibraryPaths, CandidatePaths_PerPlatform) {
    const struct {
        const char* name;
        Platform platform;
        const char* host;
        std::string path;
        std::vector<std::string> expected;
    } cases[] = {
        {"mac /usr/local/lib", Platform::macos, "arm64", "/usr/local/lib/x.dylib",
         {"/usr/local/lib/x.dylib", "/opt/homebrew/lib/x.dylib", "/Library/Akis/x.dylib",
          "/Library/eTugra/lib/x.dylib", "/Library/Athena/lib/x.dylib"}},
        {"mac prefix compared in lower case", Platform::macos, "arm64", "/USR/Local/lib/Akis.dylib",
         {"/USR/Local/lib/Akis.dylib", "/opt/homebrew/lib/Akis.dylib", "/Library/Akis/Akis.dylib",
          "/Library/eTugra/lib/Akis.dylib", "/Library/Athena/lib/Akis.dylib"}},
        {"mac homebrew", Platform::macos, "arm64", "/opt/homebrew/lib/opensc-pkcs11.so",
         {"/opt/homebrew/lib/opensc-pkcs11.so", "/usr/local/lib/opensc-pkcs11.so"}},
        {"mac other folder", Platform::macos, "arm64", "/Library/Akis/libakisp11.dylib",
         {"/Library/Akis/libakisp11.dylib"}},
        {"linux /usr/lib", Platform::linuxOs, "x86_64", "/usr/lib/libakisp11.so",
         {"/usr/lib/libakisp11.so", "/usr/lib/x86_64-linux-gnu/libakisp11.so", "/usr/lib64/libakisp11.so",
          "/usr/local/lib/libakisp11.so"}},
        {"linux multiarch on arm64", Platform::linuxOs, "arm64", "/usr/lib/aarch64-linux-gnu/pkcs11/opensc-pkcs11.so",
         {"/usr/lib/aarch64-linux-gnu/pkcs11/opensc-pkcs11.so", "/usr/lib/pkcs11/opensc-pkcs11.so",
          "/usr/lib64/pkcs11/opensc-pkcs11.so", "/usr/local/lib/pkcs11/opensc-pkcs11.so"}},
        {"linux lib64", Platform::linuxOs, "x86_64", "/usr/lib64/libeToken.so",
         {"/usr/lib64/libeToken.so", "/usr/lib/libeToken.so", "/usr/lib/x86_64-linux-gnu/libeToken.so",
          "/usr/local/lib/libeToken.so"}},
        {"linux /usr/local/lib", Platform::linuxOs, "x86_64", "/usr/local/lib/libbit4xpki.so",
         {"/usr/local/lib/libbit4xpki.so", "/usr/lib/libbit4xpki.so", "/usr/lib/x86_64-linux-gnu/libbit4xpki.so",
          "/usr/lib64/libbit4xpki.so"}},
        {"linux vendor folder", Platform::linuxOs, "x86_64", "/usr/local/AWP/lib/libOcsCryptoki.so",
         {"/usr/local/AWP/lib/libOcsCryptoki.so"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pkcs11Library::_candidatePaths(c.path, c.platform, c.host), c.expected);
    }
}

// A plain file comes back as written, and a symbolic link comes back as its canonical target.
// Dangling links and directories are skipped. With no usable candidate, or an empty list, the
// result is nullopt.
TEST(Pkcs11LibraryPaths, ResolvePath_FirstExistingCandidateAndLinkTargets) {
    test::TempDir dir;
    const fs::path real = dir.path() / "real.so";
    writeFileText(real, "x");
    fs::create_symlink(real, dir.path() / "link.so");
    fs::create_symlink(dir.path() / "gone.so", dir.path() / "dangling.so");
    fs::create_directory(dir.path() / "folder.so");
    const auto p = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string canonicalReal = fs::canonical(real).string();

    EXPECT_EQ(Pkcs11Library::_resolvePath({p("missing.so"), p("real.so")}), p("real.so"));
    EXPECT_EQ(Pkcs11Library::_resolvePath({p("link.so")}), canonicalReal);
    EXPECT_EQ(Pkcs11Library::_resolvePath({p("dangling.so"), p("folder.so"), p("link.so")}), canonicalReal);
    EXPECT_EQ(Pkcs11Library::_resolvePath({p("dangling.so"), p("folder.so")}), std::nullopt);
    EXPECT_EQ(Pkcs11Library::_resolvePath({}), std::nullopt);
}

TEST(Pkcs11LibraryLoad, MissingFile_ListsTheOtherCandidates) {
    Pkcs11Library lib;
    // Surrounding spaces are trimmed before the path is quoted in the message.
    const auto r = lib.load("  /usr/local/lib/korvessa-no-such-module.so ");
    ASSERT_TRUE(r.isFailure());
    EXPECT_TRUE(r.exception().is<CryptoException>());
    const std::string& m = r.exception().message();
    EXPECT_EQ(m.substr(0, m.find('\n')),
              "PKCS#11 driver file not found at \"/usr/local/lib/korvessa-no-such-module.so\". Verify the path is "
              "correct and the app has permission to read it.");
    // A path in a known folder gets a second line listing the other candidates tried. A path
    // outside those folders, as below, gets only the first line.
    EXPECT_NE(m.find("\nTried also: /usr/lib/korvessa-no-such-module.so, /usr/lib/"), std::string::npos) << m;
    EXPECT_NE(m.find(", /usr/lib64/korvessa-no-such-module.so"), std::string::npos) << m;

    const auto alone = lib.load("/opt/korvessa/none.so");
    EXPECT_EQ(alone.exception().message(),
              "PKCS#11 driver file not found at \"/opt/korvessa/none.so\". Verify the path is correct and the app has "
              "permission to read it.");
    EXPECT_EQ(lib.load("   ").exception().message(),
              "PKCS#11 driver file not found at \"\". Verify the path is correct and the app has permission to read "
              "it.");
}

TEST(Pkcs11LibraryLoad, BadFiles_EndAsCryptoExceptions) {
    test::TempDir dir;
    const fs::path text = dir.path() / "notes-pkcs11.so";
    writeFileText(text, "this is not a shared object, only text long enough to be read\n");
    Bytes i386(64, 0);
    // A 32-bit header (class 1) with machine 3 is named x86 in the mismatch message, which also
    // names the host architecture twice.
    i386[0] = 0x7F, i386[1] = 'E', i386[2] = 'L', i386[3] = 'F', i386[4] = 1, i386[5] = 1, i386[18] = 3;
    const fs::path foreign = dir.path() / "lib32-pkcs11.so";
    writeFileBytes(foreign, i386);
    const std::string host = NativeLibraryArch::hostArch();

    Pkcs11Library lib;
    const auto notElf = lib.load(text.string());
    ASSERT_TRUE(notElf.isFailure());
    EXPECT_EQ(notElf.exception().message().rfind("Failed to load PKCS#11 driver \"" + text.string() + "\": ", 0), 0u)
        << notElf.exception().message();
    EXPECT_NE(notElf.exception().message().find("run ldd on the driver file"), std::string::npos);

    const auto wrongArch = lib.load(foreign.string());
    EXPECT_EQ(wrongArch.exception().message(),
              "PKCS#11 driver architecture mismatch. The file at " + foreign.string() + " is x86 but this process is " +
                  host + ". Install an " + host + " build of the driver.");

    // This module opens but lacks C_Sign, so the failure names the missing symbol.
    const auto noSymbols = lib.load(KORVESSA_FAKE_MODULE_WITHOUT_SIGN);
    ASSERT_TRUE(noSymbols.isFailure());
    EXPECT_EQ(noSymbols.exception().message().rfind("Failed to load PKCS#11 library: ", 0), 0u);
    EXPECT_NE(noSymbols.exception().message().find("C_Sign"), std::string::npos) << noSymbols.exception().message();

    // None of the failed loads leaves the library usable, so later calls are refused with the
    // not-loaded message.
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_EQ(lib.getSlots().exception().message(), "PKCS#11 library not loaded");
}

// A module that exports C_GetFunctionList is bound through its table, also
// when it shows nothing else; one without it through the named symbols.
TEST(Pkcs11LibraryLoad, FunctionListFirstNamesAsFallback) {
    const struct {
        const char* name;
        const char* module;
        int loginsThroughList;
    } cases[] = {
        {"named symbols only", KORVESSA_FAKE_MODULE, 0},
        {"table beside the names", KORVESSA_FAKE_MODULE_WITH_LIST, 1},
        {"table alone", KORVESSA_FAKE_MODULE_LIST_ONLY, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the same file again reaches the image the library will use. The state the test
        // resets here is the one the library then drives.
        void* handle = dlopen(c.module, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto* get = reinterpret_cast<fake::State* (*)()>(dlsym(handle, "fake_state"));
        ASSERT_NE(get, nullptr);
        fake::State* fake = get();
        *fake = fake::State{};
        fake->slots = {{1, "Token One"}};
        {
            Pkcs11Library lib;
            const auto loaded = lib.load(c.module);
            ASSERT_TRUE(loaded.isSuccess()) << loaded.exception().message();
            const auto slots = lib.getSlots();
            ASSERT_TRUE(slots.isSuccess()) << slots.exception().message();
            ASSERT_EQ(slots.value().size(), 1u);
            EXPECT_EQ(slots.value()[0].label, "Token One");
            const auto session = lib.openSession(1);
            ASSERT_TRUE(session.isSuccess());
            EXPECT_EQ(lib.loginRaw(*session.value(), SecureBuffer("1234")), 0u);
            EXPECT_EQ(fake->loginCalls, 1);
            // The login goes through the table whenever one is exported, even when named symbols
            // exist beside it.
            EXPECT_EQ(fake->listLoginCalls, c.loginsThroughList);
        }
        // The inner scope ends with the library destroyed, which finalises the module before
        // dlclose.
        EXPECT_FALSE(fake->initialized);  // the library's destructor finalised the module
        dlclose(handle);
    }
}

class Pkcs11LibraryFake : public test::FakeModuleTest {
protected:
    // Disposing first ends every test with the module finalised and its sessions closed, whatever
    // the test left open.
    void TearDown() override {
        m_lib.dispose();
        FakeModuleTest::TearDown();
    }

    void load() { ASSERT_TRUE(m_lib.load(kModule).isSuccess()); }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. On
    // failure it returns nullptr after recording a test failure.
    Pkcs11SessionPtr open(CkUlong slot = 1) {
        auto s = m_lib.openSession(slot);
        EXPECT_TRUE(s.isSuccess());
        return s.isSuccess() ? s.value() : nullptr;
    }

    // Adds certificate objects (class 1) with consecutive handles from firstHandle. Each gets a
    // one-byte id equal to its index and a 100-byte value filled with that index, so tests can
    // tell them apart, e.g. index 3 has id {3} and value 100×3.
    void addCertificates(int n, CkUlong firstHandle = 1000) {
        for (int i = 0; i < n; ++i)
            fake->objects.push_back({firstHandle + i, 1, {static_cast<std::uint8_t>(i)}, "cert " + std::to_string(i),
                                     fake::Bytes(100, static_cast<std::uint8_t>(i))});
    }

    // Built with the base fixture's sink, so its log lines land in `lines` for logged() to find.
    Pkcs11Library m_lib{sink()};
};

TEST_F(Pkcs11LibraryFake, Load_InitialisesOnceAndAcceptsAlreadyInitialised) {
    fake->initialized = true;  // another user of the module in this process got there first
    load();
    EXPECT_TRUE(m_lib.isLoaded());
    EXPECT_EQ(fake->initializeCalls, 1);
    // Either form of the path is accepted, since the logged path may or may not be the canonical
    // one.
    EXPECT_TRUE(logged("[PKCS11] library initialized from " + fs::canonical(kModule).string() +
                       ", ulongSize=8 entrySize=24") ||
                logged(std::string("[PKCS11] library initialized from ") + kModule + ", ulongSize=8 entrySize=24"));
}

TEST_F(Pkcs11LibraryFake, Load_FailingInitializeLeavesTheLibraryUnusable) {
    fake->initializeRv = 0x6;
    const auto r = m_lib.load(kModule);
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.exception().message(), "C_Initialize failed: 0x6");
    EXPECT_TRUE(r.exception().is<CryptoException>());
    EXPECT_FALSE(m_lib.isLoaded());
    EXPECT_EQ(m_lib.openSession(1).exception().message(), "PKCS#11 library not loaded");
    Pkcs11Session s;
    // loginRaw reports failure as a raw return value rather than an exception, even for an
    // unloaded library and a default session.
    EXPECT_EQ(m_lib.loginRaw(s, SecureBuffer("1234")), 0x190u);
}

TEST_F(Pkcs11LibraryFake, GetSlots_SkipsSlotsWithoutTokenInfoAndDecodesLabels) {
    // Slot 2's token info fails, so it is dropped and the list shrinks to three. Labels padded
    // with spaces, zero bytes or 0xFF are trimmed. Bytes that are not valid UTF-8 are converted to
    // the text shown below.
    fake->slots = {{1, "AKIS", ' '}, {2, "gone", ' ', 0xE0}, {7, "\xDDmza Kart\xFD", 0x00}, {9, "Yılmaz", 0xFF}};
    load();
    const auto r = m_lib.getSlots();
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    const auto& slots = r.value();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].slotId, 1u);
    EXPECT_EQ(slots[0].label, "AKIS");
    EXPECT_EQ(slots[0].manufacturerId, "Korvessa Fake");
    EXPECT_EQ(slots[0].model, "Fake");
    EXPECT_EQ(slots[0].serialNumber, "0042");
    EXPECT_TRUE(slots[0].tokenPresent);
    EXPECT_EQ(slots[1].slotId, 7u);
    EXPECT_EQ(slots[1].label, "İmza Kartı");
    EXPECT_EQ(slots[2].label, "Yılmaz");
}

TEST_F(Pkcs11LibraryFake, GetSlots_EmptyList) {
    load();
    const auto r = m_lib.getSlots();
    ASSERT_TRUE(r.isSuccess());
    EXPECT_TRUE(r.value().empty());
}

TEST_F(Pkcs11LibraryFake, FindCertificates_ReadsAtMost32WithTheTemplate) {
    fake->slots = {{1, "T"}};
    // 33 certificates plus one key (class 3): the template keeps only certificates, and the read
    // stops at 32. The search is closed exactly once.
    addCertificates(33);
    fake->objects.push_back({5, 3, {1}, "key", {}});
    load();
    const auto s = open();
    const auto r = m_lib.findCertificates(*s);
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    ASSERT_EQ(r.value().size(), 32u);
    EXPECT_EQ(r.value()[3].id, Bytes{3});
    EXPECT_EQ(r.value()[3].label, "cert 3");
    EXPECT_EQ(r.value()[3].value, Bytes(100, 3));
    EXPECT_EQ(fake->findObjectsFinalCalls, 1);
    EXPECT_TRUE(logged("[PKCS11] C_FindObjectsInit OK with CKA_CLASS template"));
    EXPECT_TRUE(logged("[PKCS11] found 32 certificates"));
    EXPECT_TRUE(logged("[PKCS11] cert[0] handle=1000 label=cert 0 valueLen=100"));
}

TEST_F(Pkcs11LibraryFake, FindCertificates_RefusedTemplateFallsBackToAllObjects) {
    fake->slots = {{1, "T"}};
    fake->certTemplateRv = 0xD1;  // CKR_TEMPLATE_INCONSISTENT
    fake->objects.push_back({5, 3, {1}, "key", {}});
    fake->objects.push_back({6, 2, {1}, "public key", {}});
    // 2 keys plus 70 certificates make 72 objects. The untemplated search lists only the first 64,
    // and the class check drops the 2 keys, leaving 62.
    addCertificates(70);
    load();
    const auto s = open();
    const auto r = m_lib.findCertificates(*s);
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    EXPECT_EQ(r.value().size(), 62u);  // 64 objects listed, two of them keys
    EXPECT_TRUE(logged("[PKCS11] C_FindObjectsInit with template failed: 0xd1, trying no-template..."));
    EXPECT_TRUE(logged("[PKCS11] no-template search found 64 objects total"));
    EXPECT_TRUE(logged("[PKCS11] object[0] not a certificate"));
    EXPECT_TRUE(logged("[PKCS11] certificate found: label=cert 0, valueLen=100"));
    EXPECT_TRUE(logged("[PKCS11] found 62 certificates from 64 objects"));
}

TEST_F(Pkcs11LibraryFake, FindCertificates_AttributeSizeLimits) {
    fake->slots = {{1, "T"}};
    // Value is kept up to 8192 bytes, and 8193 drops the whole object. Id and label are kept up to
    // 256 bytes, and at 257 they come back empty while the object stays.
    fake->objects.push_back({1, 1, fake::Bytes(256, 1), std::string(256, 'a'), fake::Bytes(8192, 0x30)});
    fake->objects.push_back({2, 1, fake::Bytes(257, 2), std::string(257, 'b'), fake::Bytes(10, 0x30)});
    fake->objects.push_back({3, 1, {3}, "too big", fake::Bytes(8193, 0x30)});
    load();
    const auto s = open();
    const auto r = m_lib.findCertificates(*s);
    ASSERT_TRUE(r.isSuccess());
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].value.size(), 8192u);
    EXPECT_EQ(r.value()[0].id.size(), 256u);
    EXPECT_EQ(r.value()[0].label, std::string(256, 'a'));
    EXPECT_TRUE(r.value()[1].id.empty());
    EXPECT_EQ(r.value()[1].label, "");
}

TEST_F(Pkcs11LibraryFake, FindCertificates_TokenPulledMidFlow) {
    fake->slots = {{1, "T"}};
    addCertificates(2);
    load();
    const auto s = open();
    fake->findObjectsRv = 0x32;  // CKR_DEVICE_REMOVED
    auto r = m_lib.findCertificates(*s);
    EXPECT_EQ(r.exception().message(), "C_FindObjects failed: 0x32");
    EXPECT_EQ(fake->findObjectsFinalCalls, 1);  // the search was still closed

    // With the init call failing, the template attempt falls back and the reported error is the
    // one from the no-template attempt.
    fake->findObjectsInitRv = 0xE0;  // CKR_TOKEN_NOT_PRESENT
    r = m_lib.findCertificates(*s);
    EXPECT_EQ(r.exception().message(), "C_FindObjectsInit (no template) failed: 0xe0");
    EXPECT_TRUE(r.exception().is<CryptoException>());
}

TEST_F(Pkcs11LibraryFake, FindPrivateKeyForCert_OrderOfPreference) {
    const struct {
        const char* name;
        std::vector<fake::Object> keys;
        CkUlong keyIdTemplateRv;
        Bytes certId;
        std::optional<CkUlong> handle;
        std::string lineOrError;
    } cases[] = {
        {"strict template", {{10, 3, {1}, "a", {}}, {11, 3, {2}, "b", {}}}, 0, {2}, 11,
         "[PKCS11] private key matched by CKA_ID strict template, handle=11"},
        {"refused template, exact compare", {{10, 3, {1}, "a", {}}, {11, 3, {0xAB}, "b", {}}}, 0xD1, {0xAB}, 11,
         "[PKCS11] private key matched by exact CKA_ID byte compare, handle=11"},
        {"single key fallback", {{10, 3, {0x0A}, "only", {}}}, 0, {0x0B}, 10,
         "[PKCS11] only one private key on token, using handle=10 as fallback"},
        {"no id on the certificate, one key", {{12, 3, {0x0A}, "only", {}}}, 0, {}, 12,
         "[PKCS11] only one private key on token, using handle=12 as fallback"},
        {"two keys, none matches", {{10, 3, {0x0A}, "a", {}}, {11, 3, {0x0C}, "b", {}}}, 0, {0x0B}, std::nullopt,
         "No matching private key found for this certificate"},
        {"no keys", {}, 0, {0x01}, std::nullopt,
         "No private key objects visible on token. Ensure PIN login succeeded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *fake = fake::State{};
        lines.clear();
        fake->slots = {{1, "T"}};
        fake->objects = c.keys;
        // A certificate with the same id is added to every case. None of the results pick its
        // handle 99, so the search must filter by class.
        fake->objects.push_back({99, 1, c.certId, "cert", {0x30, 0x00}});  // a certificate is not a key
        fake->keyIdTemplateRv = c.keyIdTemplateRv;
        load();
        const auto s = open();
        const auto r = m_lib.findPrivateKeyForCert(*s, c.certId);
        if (c.handle) {
            ASSERT_TRUE(r.isSuccess()) << r.exception().message();
            EXPECT_EQ(r.value(), *c.handle);
            EXPECT_TRUE(logged(c.lineOrError));
        } else {
            ASSERT_TRUE(r.isFailure());
            EXPECT_EQ(r.exception().message(), c.lineOrError);
        }
        m_lib.dispose();
    }
}

TEST_F(Pkcs11LibraryFake, FindPrivateKeyForCert_LogsTheEnumeratedKeys) {
    fake->slots = {{1, "T"}};
    fake->objects = {{10, 3, {0x0A, 0xFF}, "İmza anahtarı", {}}, {11, 3, {}, "", {}}};
    load();
    const auto s = open();
    (void)m_lib.findPrivateKeyForCert(*s, Bytes{0x0B});
    EXPECT_TRUE(logged("[PKCS11] enumerated 2 private key object(s) on token"));
    // Ids are logged as lowercase hex and labels in quotes. An empty id and label still produce a
    // line.
    EXPECT_TRUE(logged("[PKCS11]   key handle=10 idHex=0aff label=\"İmza anahtarı\""));
    EXPECT_TRUE(logged("[PKCS11]   key handle=11 idHex= label=\"\""));
}

TEST_F(Pkcs11LibraryFake, Sign_TwoCallsWithTheMechanism) {
    fake->slots = {{1, "T"}};
    fake->objects = {{10, 3, {1}, "k", {}}};
    fake->signature = fake::Bytes(512, 0x5C);
    load();
    const auto s = open();
    const Bytes data = toBytes("digest info bytes");
    // kCkmRsaPkcs reaches the module as mechanism 1, the input arrives unchanged, and the whole
    // 512-byte signature comes back.
    const auto r = m_lib.sign(*s, 10, data, pkcs11::kCkmRsaPkcs);
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    EXPECT_EQ(r.value(), Bytes(512, 0x5C));
    EXPECT_EQ(fake->lastMechanism, 1u);
    EXPECT_EQ(fake->lastSignInput, data);
}

TEST_F(Pkcs11LibraryFake, Sign_FailuresAreSigningExceptions) {
    fake->slots = {{1, "T"}};
    fake->objects = {{10, 3, {1}, "k", {}}};
    load();
    const auto s = open();
    fake->signInitRv = 0x68;  // CKR_KEY_FUNCTION_NOT_PERMITTED
    auto r = m_lib.sign(*s, 10, Bytes{1}, pkcs11::kCkmEcdsa);
    EXPECT_EQ(r.exception().message(), "C_SignInit failed: 0x68");
    // Init and length-query failures both surface as SigningException with the step named in the
    // message.
    EXPECT_TRUE(r.exception().is<SigningException>());
    EXPECT_EQ(fake->lastMechanism, 0x1041u);

    fake->signInitRv = 0;
    fake->signRv = 0x30;
    r = m_lib.sign(*s, 10, Bytes{1}, pkcs11::kCkmEcdsa);
    EXPECT_EQ(r.exception().message(), "C_Sign (get length) failed: 0x30");
    EXPECT_TRUE(r.exception().is<SigningException>());
}

TEST_F(Pkcs11LibraryFake, LoginRaw_PassesExactlyThePinBytes) {
    fake->slots = {{1, "T"}};
    load();
    const auto s = open();
    // The fake accepts only "1234", and each answer is returned as is. A repeated login of the
    // same PIN gets a different nonzero answer.
    EXPECT_EQ(m_lib.loginRaw(*s, SecureBuffer("0000")), 0xA0u);
    EXPECT_EQ(fake->lastPin, "0000");
    EXPECT_EQ(m_lib.loginRaw(*s, SecureBuffer("1234")), 0u);
    EXPECT_EQ(fake->lastPin.size(), 4u);
    EXPECT_EQ(m_lib.loginRaw(*s, SecureBuffer("1234")), 0x100u);
    // No log line may contain the PIN.
    for (const auto& line : lines) EXPECT_EQ(line.find("1234"), std::string::npos) << line;
}

TEST_F(Pkcs11LibraryFake, LogoutAndClose) {
    fake->slots = {{1, "T"}, {2, "U"}};
    load();
    auto s = open(1);
    EXPECT_TRUE(m_lib.logout(*s).isSuccess());  // 0x101, not logged in: fine

    ASSERT_EQ(m_lib.loginRaw(*s, SecureBuffer("1234")), 0u);
    // The test sets the flag itself before checking what logout and close do with it.
    s->loggedIn = true;
    fake->logoutRv = 0x30;
    const auto failed = m_lib.logout(*s);
    EXPECT_EQ(failed.exception().message(), "C_Logout failed: 0x30");
    // A failed logout leaves the session marked as logged in.
    EXPECT_TRUE(s->loggedIn);
    fake->logoutRv = 0;

    // Closing a logged-in session logs it out first and leaves the cache.
    EXPECT_TRUE(m_lib.closeSession(*s).isSuccess());
    EXPECT_FALSE(s->loggedIn);
    EXPECT_EQ(m_lib.cachedSession(1), nullptr);
    const auto again = m_lib.closeSession(*s);
    // Once closed, the handle is refused by the module, and its answer becomes the error.
    EXPECT_EQ(again.exception().message(), "C_CloseSession failed: 0xb3");
}

TEST_F(Pkcs11LibraryFake, ReinitializeAndDispose) {
    fake->slots = {{1, "T"}, {2, "U"}};
    load();
    auto a = open(1);
    auto b = open(2);
    ASSERT_EQ(m_lib.loginRaw(*b, SecureBuffer("1234")), 0u);
    b->loggedIn = true;

    ASSERT_TRUE(m_lib.reinitialize().isSuccess());
    // Reinitialising closes both cached sessions, finalises once, initialises again, and clears
    // the cache and the logged-in flags.
    EXPECT_EQ(fake->closeSessionCalls, 2);
    EXPECT_EQ(fake->finalizeCalls, 1);
    EXPECT_EQ(fake->initializeCalls, 2);
    EXPECT_EQ(m_lib.cachedSession(1), nullptr);
    EXPECT_FALSE(b->loggedIn);
    EXPECT_TRUE(logged("[PKCS11] library reinitialized"));

    fake->initializeRv = 0x30;
    // A failed C_Initialize leaves the library unloaded, yet a further reinitialize still works.
    // After dispose, reinitialize is refused instead.
    EXPECT_EQ(m_lib.reinitialize().exception().message(), "C_Initialize failed: 0x30");
    EXPECT_FALSE(m_lib.isLoaded());
    fake->initializeRv = 0;
    ASSERT_TRUE(m_lib.reinitialize().isSuccess());

    auto c = open(1);
    m_lib.dispose();
    EXPECT_EQ(fake->finalizeCalls, 3);
    // Dispose closes the session still open.
    EXPECT_TRUE(fake->sessions.empty());
    EXPECT_FALSE(m_lib.isLoaded());
    EXPECT_EQ(m_lib.findCertificates(*c).exception().message(), "PKCS#11 library not loaded");
    EXPECT_EQ(m_lib.reinitialize().exception().message(), "PKCS#11 library not loaded");
}

}  // namespace
}  // namespace korvessa
