// The timestamp credentials in a real Secret Service (gnome-keyring in a
// private D-Bus session, see with_keyring.sh), and the obfuscated fallback
// where no session bus answers. Each suite is run by its own ctest entry.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

#include "app/keychain_secret_store.h"
#include "app/qsettings_key_value_store.h"
#include "core/services/settings_state.h"
#include "core/store/credential_cipher.h"
#include "core/store/shared_prefs_settings_repository.h"

namespace korvessa {
namespace {

namespace keys = settings_keys;

// One store for the whole process, as the application has: libsecret binds
// its connection to the thread that first used it.
std::shared_ptr<KeychainSecretStore>& sharedStore() {
    static std::shared_ptr<KeychainSecretStore> store;
    return store;
}

// The saver's calls, made from another thread as the settings state makes them.
template <class F>
auto offMainThread(F f) {
    return std::async(std::launch::async, std::move(f)).get();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

// The keys of the settings file as a fresh reader sees them.
bool fileHolds(const QString& file, const char* key) {
    QSettings s(file, QSettings::IniFormat);
    return s.contains(QString::fromLatin1(key));
}

// What `secret-tool` finds: the keyring's own view, not ours.
QString secretTool(const QString& key) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                            QString::fromLatin1(KeychainSecretStore::kServiceName),
                                            QStringLiteral("user"), key});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::shared_ptr<SettingsState> stateOver(const QString& file, std::shared_ptr<SecretStore> secrets) {
    auto repository = std::make_shared<SharedPrefsSettingsRepository>(
        std::make_shared<QSettingsKeyValueStore>(file.toStdString()), CredentialCipher(), std::move(secrets));
    return std::make_shared<SettingsState>(repository, [] { return std::optional<std::string>(); });
}

TEST(Keyring_SecretService, EntriesRoundTripUnderTheApplicationsServiceName) {
    auto store = sharedStore();
    offMainThread([&] {
        EXPECT_EQ(store->read("k").status, SecretStatus::notFound);
        EXPECT_EQ(store->write("k", "pässwörd ✓ "), SecretStatus::ok);
        const SecretRead back = store->read("k");
        EXPECT_EQ(back.status, SecretStatus::ok);
        EXPECT_EQ(back.value, "pässwörd ✓ ");
        return 0;
    });
    EXPECT_EQ(secretTool(QStringLiteral("k")), QStringLiteral("pässwörd ✓ "));
    offMainThread([&] {
        EXPECT_EQ(store->remove("k"), SecretStatus::ok);
        EXPECT_EQ(store->read("k").status, SecretStatus::notFound);
        const SecretStatus again = store->remove("k");
        EXPECT_TRUE(again == SecretStatus::ok || again == SecretStatus::notFound) << "nothing left to remove";
        return 0;
    });
    // On the GUI thread the call would freeze the window: refused at once.
    EXPECT_EQ(store->read("k").status, SecretStatus::failed);
}

TEST(Keyring_SecretService, ObfuscatedCredentialsMoveIntoTheKeyringAndComeBack) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("korvessa.conf"));
    {
        // An older installation: the credentials obfuscated in the file.
        SharedPrefsSettingsRepository plain(std::make_shared<QSettingsKeyValueStore>(file.toStdString()));
        AppSettings s;
        s.timestampServerUrl = "https://tsa.example.org/tsr";
        s.timestampUsername = "imza";
        s.timestampPassword = "gizli ";
        ASSERT_TRUE(plain.save(s).isSuccess());
    }
    ASSERT_TRUE(fileHolds(file, keys::kTimestampPassword));

    auto secrets = sharedStore();
    {
        auto state = stateOver(file, secrets);
        std::vector<CredentialStorage> told;
        std::mutex toldMutex;
        state->setCredentialStorageListener([&](CredentialStorage s) {
            std::lock_guard lock(toldMutex);
            told.push_back(s);
        });
        state->loadIfNeeded();
        EXPECT_EQ(state->state().timestampPassword.value_or(""), "gizli ");
        ASSERT_TRUE(waitFor([&] { return !fileHolds(file, keys::kTimestampPassword); }))
            << "moved out of the file without waiting for a change";
        ASSERT_TRUE(state->flush().isSuccess());
        EXPECT_FALSE(fileHolds(file, keys::kTimestampUsername));
        EXPECT_EQ(state->credentialStorage(), CredentialStorage::keyring);
        std::lock_guard lock(toldMutex);
        EXPECT_EQ(told, std::vector<CredentialStorage>{CredentialStorage::keyring});
        state->setCredentialStorageListener({});
    }
    EXPECT_EQ(secretTool(QString::fromLatin1(keys::kTimestampUsername)), QStringLiteral("imza"));
    EXPECT_EQ(secretTool(QString::fromLatin1(keys::kTimestampPassword)), QStringLiteral("gizli "));

    // The next start finds them in the keyring, after the load.
    {
        auto state = stateOver(file, secrets);
        state->loadIfNeeded();
        ASSERT_TRUE(waitFor([&] { return state->state().timestampUsername.value_or("") == "imza"; }));
        EXPECT_EQ(state->state().timestampPassword.value_or(""), "gizli ");
        EXPECT_EQ(state->state().timestampServerUrl.value_or(""), "https://tsa.example.org/tsr");

        // A change goes to the keyring; clearing removes the entries.
        state->setTimestampCredentials("imza2", "yeni");
        ASSERT_TRUE(state->flush().isSuccess());
        EXPECT_EQ(secretTool(QString::fromLatin1(keys::kTimestampPassword)), QStringLiteral("yeni"));
        EXPECT_FALSE(fileHolds(file, keys::kTimestampPassword));
        state->setTimestampCredentials("", "");
        ASSERT_TRUE(state->flush().isSuccess());
    }
    EXPECT_EQ(secretTool(QString::fromLatin1(keys::kTimestampUsername)), QString());
    offMainThread([&] {
        EXPECT_EQ(secrets->read(keys::kTimestampPassword).status, SecretStatus::notFound);
        return 0;
    });
}

TEST(Keyring_NoSessionBus, CredentialsStayObfuscatedInTheFile) {
    auto secrets = sharedStore();
    offMainThread([&] {
        // QtKeychain's libsecret backend says OtherError here, not
        // NoBackendAvailable: either way, no keyring.
        EXPECT_NE(secrets->read("k").status, SecretStatus::ok);
        EXPECT_NE(secrets->write("k", "v"), SecretStatus::ok);
        return 0;
    });

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("korvessa.conf"));
    auto state = stateOver(file, secrets);
    state->loadIfNeeded();
    ASSERT_TRUE(waitFor([&] { return state->credentialStorage() == CredentialStorage::obfuscatedFile; }));
    state->setTimestampCredentials("imza", "gizli");
    ASSERT_TRUE(state->flush().isSuccess());
    EXPECT_EQ(state->credentialStorage(), CredentialStorage::obfuscatedFile);
    QSettings raw(file, QSettings::IniFormat);
    const std::string stored = raw.value(QString::fromLatin1(keys::kTimestampPassword)).toString().toStdString();
    EXPECT_NE(stored, "gizli") << "never in the clear";
    EXPECT_EQ(CredentialCipher().decrypt(stored), std::optional<std::string>("gizli"));
}

}  // namespace
}  // namespace korvessa

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    korvessa::sharedStore() = std::make_shared<korvessa::KeychainSecretStore>();
    const int status = RUN_ALL_TESTS();
    korvessa::sharedStore().reset();
    return status;
}
