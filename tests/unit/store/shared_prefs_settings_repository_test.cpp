/*
 * Checks SharedPrefsSettingsRepository, which saves AppSettings field by field under settings_keys
 * into a key-value store and loads them back. InMemoryKeyValueStore records each write as a set or
 * remove of a key, so tests compare the exact write sequence. Save writes keys in one fixed order
 * and stops at the first store error. Load falls back to a per-key default whenever a value is
 * missing, of the wrong type, out of range or not decryptable, without failing the whole record.
 * Credentials are stored through CredentialCipher rather than as typed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/store/shared_prefs_settings_repository.h"

namespace korvessa {
namespace {

namespace keys = settings_keys;
using Write = InMemoryKeyValueStore::Write;
using Op = Write::Op;

// Sets every optional field and moves each field the empty-store test checks away from its
// default, so a dropped or misread field shows up in a round trip.
AppSettings everythingSet() {
    AppSettings s;
    s.providerType = ProviderType::native;
    s.defaultHashAlgorithm = HashAlgorithm::sha384;
    s.defaultSignatureLevel = SignatureLevel::baseline_lta_tsa;
    s.padesProfile = PadesProfile::adbe;
    s.outputDirectory = "/home/ali/İmzalı";
    s.showDiagnostics = false;
    s.pkcs11LibraryPath = "/usr/lib/libakisp11.so";
    s.timestampServerUrl = "http://zd.kamusm.gov.tr";
    s.timestampUsername = "müşteri-42";
    s.timestampPassword = "Gizli Şifre ğ";
    s.launchAtStartup = true;
    s.minimizeToTray = false;
    s.closeToTray = false;
    s.startMinimized = true;
    s.nmhExtensionIds = "abc,def";
    s.languageCode = "en";
    s.skipBrowserExtensionCheck = true;
    s.webStoreExtensionId = "kbpgmfnlcjdhhaebkhgpmldoefhjnbcg";
    s.bridgeAllowedOrigins = "https://imza.example.gov.tr, http://127.0.0.1:8080";
    s.timestampPlainHttpAnswers = "allow http://zd.kamusm.gov.tr\n";
    s.timestampAuth = TimestampAuth::kamusm;
    return s;
}

// The repository holds the same store the test sees, so tests can read, damage and count writes
// underneath it.
struct Fixture {
    std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
    SharedPrefsSettingsRepository repo{store};
};

TEST(SharedPrefsSettingsRepository, Load_EmptyStore_GivesTheDefaults) {
    Fixture f;
    const AppSettings s = f.repo.load().value();
    EXPECT_EQ(s.providerType, ProviderType::mock);
    EXPECT_EQ(s.defaultHashAlgorithm, HashAlgorithm::sha256);
    EXPECT_EQ(s.defaultSignatureLevel, SignatureLevel::baseline_b);
    EXPECT_TRUE(s.showDiagnostics);
    EXPECT_TRUE(s.minimizeToTray);
    EXPECT_TRUE(s.closeToTray);
    EXPECT_FALSE(s.launchAtStartup);
    EXPECT_FALSE(s.startMinimized);
    EXPECT_EQ(s.nmhExtensionIds, "");
    EXPECT_EQ(s.languageCode, "tr");
    EXPECT_FALSE(s.skipBrowserExtensionCheck);
    // On optional fields, false means absent, not empty.
    EXPECT_FALSE(s.outputDirectory);
    EXPECT_FALSE(s.pkcs11LibraryPath);
    EXPECT_FALSE(s.timestampServerUrl);
    EXPECT_FALSE(s.timestampUsername);
    EXPECT_FALSE(s.timestampPassword);
    EXPECT_FALSE(s.webStoreExtensionId);
}

// The sequence has 21 entries, all sets, because everythingSet leaves no field absent.
TEST(SharedPrefsSettingsRepository, Save_WritesEveryKeyInItsOrder) {
    Fixture f;
    ASSERT_TRUE(f.repo.save(everythingSet()));
    const std::vector<Write> expected = {
        {Op::set, keys::kProvider},          {Op::set, keys::kHashAlgorithm},
        {Op::set, keys::kSignatureLevel},    {Op::set, keys::kPadesProfile},
        {Op::set, keys::kOutputDir},
        {Op::set, keys::kShowDiagnostics},   {Op::set, keys::kPkcs11Path},
        {Op::set, keys::kTimestampUrl},      {Op::set, keys::kTimestampUsername},
        {Op::set, keys::kTimestampPassword}, {Op::set, keys::kLaunchAtStartup},
        {Op::set, keys::kMinimizeToTray},    {Op::set, keys::kCloseToTray},
        {Op::set, keys::kStartMinimized},    {Op::set, keys::kNmhExtensionIds},
        {Op::set, keys::kLanguageCode},      {Op::set, keys::kSkipBrowserExtensionCheck},
        {Op::set, keys::kWebStoreExtensionId}, {Op::set, keys::kBridgeAllowedOrigins},
        {Op::set, keys::kTimestampPlainHttpAnswers}, {Op::set, keys::kTimestampAuth},
    };
    // Comparing the whole write log means that adding a key or reordering writes fails here.
    EXPECT_EQ(f.store->writes(), expected);
    // Enumerations by index, in the fixed orders.
    EXPECT_EQ(f.store->getInt(keys::kProvider), 1);
    EXPECT_EQ(f.store->getInt(keys::kHashAlgorithm), 1);
    // baseline_lta_tsa is stored as 7, the highest index the damage test still accepts; 8 falls
    // back.
    EXPECT_EQ(f.store->getInt(keys::kSignatureLevel), 7);
    // adbe is index 0, whereas an out-of-range PAdES index loads as baseline.
    EXPECT_EQ(f.store->getInt(keys::kPadesProfile), 0);
    EXPECT_EQ(f.store->getString(keys::kPkcs11Path), "/usr/lib/libakisp11.so");
}

TEST(SharedPrefsSettingsRepository, Save_AbsentValues_SkipOrRemoveTheirKeys) {
    Fixture f;
    ASSERT_TRUE(f.repo.save(everythingSet()));
    // Only the second save's writes are compared.
    f.store->clearWrites();

    // Empty credentials count as absent: they appear below as removes, not as sets of an empty
    // string.
    AppSettings cleared = AppSettings().copyWith({.timestampUsername = "", .timestampPassword = ""});
    cleared.webStoreExtensionId = "";
    ASSERT_TRUE(f.repo.save(cleared));

    // 18 writes: the output directory, PKCS#11 path and timestamp URL keys are neither set nor
    // removed when their fields are absent, while the credentials and web store id are removed.
    const std::vector<Write> expected = {
        {Op::set, keys::kProvider},          {Op::set, keys::kHashAlgorithm},
        {Op::set, keys::kSignatureLevel},    {Op::set, keys::kPadesProfile},
        {Op::set, keys::kShowDiagnostics},
        {Op::remove, keys::kTimestampUsername}, {Op::remove, keys::kTimestampPassword},
        {Op::set, keys::kLaunchAtStartup},   {Op::set, keys::kMinimizeToTray},
        {Op::set, keys::kCloseToTray},       {Op::set, keys::kStartMinimized},
        {Op::set, keys::kNmhExtensionIds},   {Op::set, keys::kLanguageCode},
        {Op::set, keys::kSkipBrowserExtensionCheck}, {Op::remove, keys::kWebStoreExtensionId},
        {Op::set, keys::kBridgeAllowedOrigins},      {Op::set, keys::kTimestampPlainHttpAnswers},
        {Op::set, keys::kTimestampAuth},
    };
    EXPECT_EQ(f.store->writes(), expected);

    // Paths and the URL are only ever overwritten: the old values load back.
    const AppSettings loaded = f.repo.load().value();
    EXPECT_EQ(loaded.outputDirectory, "/home/ali/İmzalı");
    EXPECT_EQ(loaded.pkcs11LibraryPath, "/usr/lib/libakisp11.so");
    EXPECT_EQ(loaded.timestampServerUrl, "http://zd.kamusm.gov.tr");
    // Removed keys load as absent fields.
    EXPECT_FALSE(loaded.timestampUsername);
    EXPECT_FALSE(loaded.timestampPassword);
    EXPECT_FALSE(loaded.webStoreExtensionId);
}

TEST(SharedPrefsSettingsRepository, SaveThenLoad_GivesTheSameRecord_WithCredentialsEncrypted) {
    Fixture f;
    const AppSettings original = everythingSet();
    ASSERT_TRUE(f.repo.save(original));
    // Whole-record equality, so every field survives the round trip, including the non-ASCII
    // texts.
    EXPECT_EQ(f.repo.load().value(), original);

    // Raw stored strings, read past the repository, to check that no plaintext fragment appears.
    const auto storedUser = f.store->getString(keys::kTimestampUsername).value();
    const auto storedPassword = f.store->getString(keys::kTimestampPassword).value();
    EXPECT_EQ(storedUser.find("müşteri"), std::string::npos);
    EXPECT_EQ(storedPassword.find("Gizli"), std::string::npos);
    // A default-constructed CredentialCipher decrypts what the repository stored.
    EXPECT_EQ(CredentialCipher().decrypt(storedPassword), "Gizli Şifre ğ");
}

// Cases cover indices past either end of an enumeration, an index beyond 32 bits, values of the
// wrong stored type, and credentials that are not cipher text.
TEST(SharedPrefsSettingsRepository, Load_DamagedValues_FallBackPerKey) {
    struct Case {
        const char* name;
        std::function<void(InMemoryKeyValueStore&)> damage;
        std::function<void(const AppSettings&)> check;
    } cases[] = {
        {"provider index past the end", [](auto& kv) { kv.setInt(keys::kProvider, 2); },
         [](const AppSettings& s) { EXPECT_EQ(s.providerType, ProviderType::mock); }},
        {"negative hash index", [](auto& kv) { kv.setInt(keys::kHashAlgorithm, -1); },
         [](const AppSettings& s) { EXPECT_EQ(s.defaultHashAlgorithm, HashAlgorithm::sha256); }},
        {"level index 8 from a newer version", [](auto& kv) { kv.setInt(keys::kSignatureLevel, 8); },
         [](const AppSettings& s) { EXPECT_EQ(s.defaultSignatureLevel, SignatureLevel::baseline_b); }},
        {"huge index", [](auto& kv) { kv.setInt(keys::kSignatureLevel, 1LL << 40); },
         [](const AppSettings& s) { EXPECT_EQ(s.defaultSignatureLevel, SignatureLevel::baseline_b); }},
        {"last level index is the archive level", [](auto& kv) { kv.setInt(keys::kSignatureLevel, 7); },
         [](const AppSettings& s) { EXPECT_EQ(s.defaultSignatureLevel, SignatureLevel::baseline_lta_tsa); }},
        {"PAdES profile index past the end", [](auto& kv) { kv.setInt(keys::kPadesProfile, 2); },
         [](const AppSettings& s) { EXPECT_EQ(s.padesProfile, PadesProfile::baseline); }},
        {"text where an index belongs", [](auto& kv) { kv.setString(keys::kProvider, "native"); },
         [](const AppSettings& s) { EXPECT_EQ(s.providerType, ProviderType::mock); }},
        {"number where a boolean belongs", [](auto& kv) { kv.setInt(keys::kMinimizeToTray, 0); },
         [](const AppSettings& s) { EXPECT_TRUE(s.minimizeToTray); }},
        {"boolean where a text belongs", [](auto& kv) { kv.setBool(keys::kLanguageCode, true); },
         [](const AppSettings& s) { EXPECT_EQ(s.languageCode, "tr"); }},
        {"credential that does not decrypt", [](auto& kv) { kv.setString(keys::kTimestampPassword, "AAAA"); },
         [](const AppSettings& s) { EXPECT_FALSE(s.timestampPassword); }},
        {"credential in the clear", [](auto& kv) { kv.setString(keys::kTimestampUsername, "ali"); },
         [](const AppSettings& s) { EXPECT_FALSE(s.timestampUsername); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps one case's damage out of the next.
        Fixture f;
        // Everything else stays readable around the damaged key.
        ASSERT_TRUE(f.repo.save(AppSettings().copyWith({.closeToTray = false})));
        c.damage(*f.store);
        auto loaded = f.repo.load();
        // Damage never makes load fail as a whole; only the damaged field falls back.
        ASSERT_TRUE(loaded);
        c.check(loaded.value());
        EXPECT_FALSE(loaded.value().closeToTray);
    }
}

// A store whose writes start failing at one key, as a full disk or a
// read-only preferences file would.
class FailingStore : public InMemoryKeyValueStore {
public:
    // Passes every write to the base store except setBool on the one key, which throws
    // KeyValueStoreError; only boolean keys can be made to fail this way.
    explicit FailingStore(std::string failAt) : m_failAt(std::move(failAt)) {}
    void setBool(const std::string& key, bool value) override {
        if (key == m_failAt) throw KeyValueStoreError("disk full");
        InMemoryKeyValueStore::setBool(key, value);
    }

private:
    std::string m_failAt;
};

TEST(SharedPrefsSettingsRepository, Save_StoreError_IsAFailureAndEarlierKeysStay) {
    // kCloseToTray is a boolean key in the middle of the save order.
    auto store = std::make_shared<FailingStore>(keys::kCloseToTray);
    SharedPrefsSettingsRepository repo(store);
    const auto result = repo.save(everythingSet());
    ASSERT_TRUE(result.isFailure());
    // The store's error message is carried in the failure.
    EXPECT_NE(result.exception().message().find("disk full"), std::string::npos);
    // kStartMinimized comes right after kCloseToTray, so its absence shows that save stopped at
    // the error instead of skipping the key.
    EXPECT_FALSE(store->contains(keys::kStartMinimized));
    // The half-written store still loads as a valid, mixed record.
    const AppSettings partial = repo.load().value();
    // Keys before the failure hold the new values: native and false.
    EXPECT_EQ(partial.providerType, ProviderType::native);
    EXPECT_FALSE(partial.minimizeToTray);
    // closeToTray and languageCode were never written, so they load as their defaults, true and
    // "tr".
    EXPECT_TRUE(partial.closeToTray);
    EXPECT_EQ(partial.languageCode, "tr");
}

}  // namespace
}  // namespace korvessa
