#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pkcs11/pkcs11_auto_detector.h"
#include "core/store/app_settings.h"

namespace korvessa {

// The settings record every part of the application derives from: loaded
// once from the settings store, replaced whole by each change, and written
// back in the background (a QSettings save takes a few hundred milliseconds
// on Linux; the caller's thread, often the GUI's, must not wait for it).
//
// Thread-safe. Listeners are called on the thread that made the change, in
// the order the changes were made.
class SettingsState {
public:
    // The driver path to adopt on the first load when none is stored, or
    // nullopt.
    using DriverFinder = std::function<std::optional<std::string>()>;
    // Receives the text of a load or save failure (the log store's error
    // entry).
    using ErrorSink = std::function<void(const std::string& message)>;
    using Listener = std::function<void(const AppSettings&)>;
    using ListenerId = std::uint64_t;
    using StorageListener = std::function<void(CredentialStorage)>;

    SettingsState(std::shared_ptr<SettingsRepository> repository, DriverFinder findDriver, ErrorSink onError = {});
    // Waits for the pending save.
    ~SettingsState();
    SettingsState(const SettingsState&) = delete;
    SettingsState& operator=(const SettingsState&) = delete;

    AppSettings state() const;
    bool isLoaded() const;

    // Loads once; later calls return at once, and callers that come while a
    // load runs wait for that same load. Never fails: a store that cannot be
    // read leaves the defaults in place, reports the error, and lets a later
    // call try again. On the first load without a stored driver path, a
    // driver found on the machine is adopted with provider type native and
    // saved.
    void loadIfNeeded();

    // Makes `settings` the state at once (listeners see it), then saves it
    // in the background.
    void update(const AppSettings& settings);
    void setProviderType(ProviderType type);
    void setTimestampServerUrl(const std::string& url);
    void setLanguageCode(const std::string& code);
    // Setting a non-empty path while the type is mock also switches to
    // native; a path never switches native back to mock.
    void setPkcs11LibraryPath(const std::string& path);
    void setTimestampCredentials(const std::string& username, const std::string& password);

    // Waits until every change made before the call is in the store; the
    // outcome of the last save.
    Result<> flush();

    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    // Where the timestamp credentials are kept. Known once the keyring
    // answered (after the load, on the saver thread); the listener hears of
    // every change, on the saver thread.
    CredentialStorage credentialStorage() const { return m_repository->credentialStorage(); }
    void setCredentialStorageListener(StorageListener listener);

    // The first driver of a scan that the application should adopt by
    // itself: loadable into this process, and neither the p11-kit proxy
    // (it would show the system trust store as a token) nor OpenSC's
    // pkcs11-spy debugging module. Both stay in the driver list for a user
    // who picks them.
    static std::optional<std::string> firstSuitableDriver(const std::vector<DetectedDriver>& drivers);

private:
    void _setState(const AppSettings& next);
    void _saverLoop();
    // On the saver thread: the credentials the repository keeps apart.
    void _loadSecrets(std::unique_lock<std::mutex>& saveLock);
    void _reportStorage();

    const std::shared_ptr<SettingsRepository> m_repository;
    const DriverFinder m_findDriver;
    const ErrorSink m_onError;

    mutable std::mutex m_mutex;
    AppSettings m_state;
    bool m_loaded = false;
    std::shared_future<void> m_loading;

    std::recursive_mutex m_listenerMutex;
    std::map<ListenerId, Listener> m_listeners;
    ListenerId m_nextListener = 1;

    // The saver: the newest record waiting to be written (older ones are
    // superseded), a generation count per change and the last one written.
    std::mutex m_saveMutex;
    std::condition_variable m_saveCv;
    std::optional<AppSettings> m_pending;
    std::uint64_t m_changes = 0;
    std::uint64_t m_saved = 0;
    Result<> m_lastSave = Success<void>{};
    bool m_stopping = false;
    // A read of the keyring asked for by the load, with the credentials the
    // load found: a change the user made meanwhile is not overwritten.
    bool m_secretsWanted = false;
    std::optional<std::string> m_loadedUsername;
    std::optional<std::string> m_loadedPassword;
    std::mutex m_storageMutex;
    StorageListener m_storageListener;
    CredentialStorage m_reportedStorage = CredentialStorage::unknown;
    std::thread m_saver;
};

}  // namespace korvessa
