/*
 * Tests QSettingsKeyValueStore, both alone and behind SharedPrefsSettingsRepository, against real
 * files in a temporary directory. The fixture path sits in a folder that does not exist yet, and a
 * new store is opened for every read, so only what reached the file counts. The tests cover round
 * trips, owner-only permissions, encrypted credentials, damaged or garbage content, unwritable
 * paths, and the default location derived from the bundle id.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/qsettings_key_value_store.h"
#include "core/store/shared_prefs_settings_repository.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
namespace keys = settings_keys;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps only the permission bits. A path that cannot be stat'ed gives 0, which fails every
// permission check below.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Sets fields away from the defaults shown in the damaged-values test. The password has a comma,
// an equals sign, a semicolon and non-ASCII letters, which the file format must quote or escape.
AppSettings everythingSet() {
    return AppSettings().copyWith({
        .providerType = ProviderType::native,
        .defaultHashAlgorithm = HashAlgorithm::sha512,
        .defaultSignatureLevel = SignatureLevel::extended_c,
        .showDiagnostics = false,
        .pkcs11LibraryPath = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",
        .timestampServerUrl = "https://freetsa.org/tsr",
        .timestampUsername = "tsa-user-ascii",
        .timestampPassword = "S3cret, pass=word; ğüşİ",
        .launchAtStartup = true,
        .minimizeToTray = false,
        .closeToTray = false,
        .startMinimized = true,
        .nmhExtensionIds = "id-one,id-two",
        .languageCode = "en",
        .skipBrowserExtensionCheck = true,
    });
}

class QSettingsStoreTest : public testing::Test {
protected:
    fs::path file() const { return tmp.path() / "prefs" / "korvessa.conf"; }
    // A new store on each call, so a read through it sees only what is on disk.
    std::shared_ptr<QSettingsKeyValueStore> store() const {
        return std::make_shared<QSettingsKeyValueStore>(file().string());
    }
    test::TempDir tmp;
};

TEST_F(QSettingsStoreTest, Settings_RoundTripThroughTheFile) {
    AppSettings original = everythingSet();
    // A non-ASCII path checks that the file's text encoding survives the round trip.
    original.outputDirectory = "/home/ayşe/Belgeler";
    original.webStoreExtensionId = "kbpgmfnlcjdhhaebkhgpmldoefhjnbcg";
    ASSERT_TRUE(SharedPrefsSettingsRepository(store()).save(original));

    // A fresh store reads only what reached the file.
    EXPECT_EQ(SharedPrefsSettingsRepository(store()).load().value(), original);
}

TEST_F(QSettingsStoreTest, File_IsPrivateToItsOwner) {
    ASSERT_TRUE(SharedPrefsSettingsRepository(store()).save(everythingSet()));
    EXPECT_EQ(modeOf(file()), 0600u);
    // The folder created for the file is also made owner-only.
    EXPECT_EQ(modeOf(file().parent_path()), 0700u);

    // A file left readable by someone else is made private at the next write.
    ::chmod(file().c_str(), 0644);
    // Any later write, here to an unrelated key, puts the mode back to 0600.
    store()->setBool(keys::kStartMinimized, false);
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(QSettingsStoreTest, Credentials_AreNotReadableInTheFile) {
    const AppSettings settings = everythingSet();
    ASSERT_TRUE(SharedPrefsSettingsRepository(store()).save(settings));
    const std::string text = slurp(file());
    EXPECT_EQ(text.find("tsa-user-ascii"), std::string::npos);
    EXPECT_EQ(text.find("S3cret"), std::string::npos);
    // What is there is the cipher's text, which gives the password back.
    const auto stored = store()->getString(keys::kTimestampPassword);
    ASSERT_TRUE(stored);
    // The stored cipher text appears verbatim in the file, so what was written is the encrypted
    // value itself.
    EXPECT_NE(text.find(*stored), std::string::npos);
    EXPECT_EQ(CredentialCipher().decrypt(*stored), settings.timestampPassword);
}

TEST_F(QSettingsStoreTest, Remove_ReachesTheFile) {
    auto s = store();
    s->setString(keys::kWebStoreExtensionId, "x");
    s->remove(keys::kWebStoreExtensionId);
    // A new store shows that the removal was written to the file and was not only held in memory.
    EXPECT_FALSE(store()->contains(keys::kWebStoreExtensionId));
}

TEST_F(QSettingsStoreTest, DamagedValues_ReadAsAbsent_AndTheDefaultsLoad) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << "[General]\n"
                             "settings_provider=native\n"
                             "settings_hash_algorithm=-1\n"
                             "settings_signature_level=12\n"
                             "settings_show_diagnostics=maybe\n"
                             "settings_minimize_to_tray=0\n"
                             "settings_close_to_tray=false\n"
                             "settings_language_code=en\n"
                             "settings_timestamp_password=not-a-cipher-text\n"
                             "settings_nmh_extension_ids=@ByteArray(\\0\\x1)\n";
    auto s = store();
    // A non-number reads as no int, an out-of-range number still reads, a bool must be exactly
    // true or false, and a byte-array value is no string.
    EXPECT_EQ(s->getInt(keys::kProvider), std::nullopt);
    // -1 is returned as read; it is the repository, not the store, that rejects it and falls back
    // to sha256.
    EXPECT_EQ(s->getInt(keys::kHashAlgorithm), -1);
    EXPECT_EQ(s->getBool(keys::kShowDiagnostics), std::nullopt);
    EXPECT_EQ(s->getBool(keys::kMinimizeToTray), std::nullopt);
    EXPECT_EQ(s->getString(keys::kNmhExtensionIds), std::nullopt);

    const AppSettings loaded = SharedPrefsSettingsRepository(s).load().value();
    // Each damaged key falls back to its default: mock, sha256, baseline_b, and true for both
    // damaged bools.
    EXPECT_EQ(loaded.providerType, ProviderType::mock);
    EXPECT_EQ(loaded.defaultHashAlgorithm, HashAlgorithm::sha256);
    EXPECT_EQ(loaded.defaultSignatureLevel, SignatureLevel::baseline_b);
    EXPECT_TRUE(loaded.showDiagnostics);
    EXPECT_TRUE(loaded.minimizeToTray);
    EXPECT_FALSE(loaded.closeToTray);  // well-formed values around the damage still count
    EXPECT_EQ(loaded.languageCode, "en");
    // A value that does not decrypt leaves the password unset.
    EXPECT_FALSE(loaded.timestampPassword);
    EXPECT_EQ(loaded.nmhExtensionIds, "");
}

TEST_F(QSettingsStoreTest, GarbageFile_LoadsDefaultsAndIsReplacedBySave) {
    fs::create_directories(file().parent_path());
    std::string garbage;
    // Each step adds 97, an odd number, modulo 256, so every run of 256 bytes contains every byte
    // value once.
    for (int i = 0; i < 2048; ++i) garbage.push_back(static_cast<char>((i * 97 + 13) & 0xFF));
    std::ofstream(file(), std::ios::binary) << "[unterminated section\n" << garbage;

    SharedPrefsSettingsRepository repo(store());
    // Loading the unparsable file still succeeds and gives the defaults.
    ASSERT_TRUE(repo.load());
    const AppSettings settings = everythingSet();
    ASSERT_TRUE(repo.save(settings));
    EXPECT_EQ(SharedPrefsSettingsRepository(store()).load().value(), settings);
}

TEST(QSettingsStore, UnwritableFile_FailsTheWriteAndTheSave) {
    // Nothing can be created under /proc, not even by root.
    auto s = std::make_shared<QSettingsKeyValueStore>("/proc/korvessa-test/settings.conf");
    // The store throws. The repository turns the same failure into a failure result whose message
    // names the path.
    EXPECT_THROW(s->setString(keys::kLanguageCode, "en"), KeyValueStoreError);
    const auto saved = SharedPrefsSettingsRepository(s).save(AppSettings());
    ASSERT_TRUE(saved.isFailure());
    EXPECT_NE(saved.exception().message().find("/proc/korvessa-test/settings.conf"), std::string::npos);
    // An unreachable file is not an error on load; the defaults are returned.
    EXPECT_TRUE(SharedPrefsSettingsRepository(s).load());
}

TEST_F(QSettingsStoreTest, FailedWrite_DoesNotPoisonLaterWrites) {
    // A regular file where the folder belongs makes the first write fail.
    std::ofstream(file().parent_path()) << "in the way";
    auto s = store();
    EXPECT_THROW(s->setString(keys::kLanguageCode, "en"), KeyValueStoreError);

    fs::remove(file().parent_path());
    // Once the obstacle is gone, a later write on the same store succeeds, so the earlier failure
    // left no lasting error state.
    EXPECT_NO_THROW(s->setBool(keys::kCloseToTray, false));
    EXPECT_EQ(store()->getBool(keys::kCloseToTray), false);
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST(QSettingsStore, DefaultStore_IsTheUsersPreferencesForTheBundleId) {
    test::TempDir config;
    // The old XDG_CONFIG_HOME is kept so it can be restored at the end of the test.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    QSettingsKeyValueStore s;
    // The default file lies in a folder named by the reversed domain of the bundle id, and the app
    // name becomes the file name.
    const fs::path expected = config.path() / "velmora.com" / "korvessa.conf";
    EXPECT_EQ(s.fileName(), expected.string());
    s.setString(keys::kLanguageCode, "en");
    EXPECT_EQ(modeOf(expected), 0600u);
    // A second default store finds the value, so both resolve to the same file.
    EXPECT_EQ(QSettingsKeyValueStore().getString(keys::kLanguageCode), "en");

    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// The last dot-separated label becomes the application name. The remaining labels, reversed and
// joined by dots, name the organisation folder.
TEST(QSettingsStore, PreferencesNames_ReverseTheBundleIdsDomain) {
    using Names = std::pair<std::string, std::string>;
    EXPECT_EQ(QSettingsKeyValueStore::preferencesNames("com.velmora.korvessa"), Names("velmora.com", "korvessa"));
    EXPECT_EQ(QSettingsKeyValueStore::preferencesNames("tr.com.example.app"), Names("example.com.tr", "app"));
}

}  // namespace
}  // namespace korvessa
