/*
 * Keeps the in-memory settings record in step with a SettingsRepository through a background saver
 * thread started by the constructor. The saver writes the newest pending record and, after a
 * successful load, reads the credentials the repository keeps apart. loadIfNeeded runs a single
 * load at a time through a shared future, may adopt a discovered driver, and then publishes the
 * record to listeners. Each update replaces the state, notifies listeners and queues a save
 * numbered by a generation counter that flush waits on. m_mutex guards the state, m_listenerMutex
 * the order of notifications, and m_saveMutex the saver's queue.
 */
#include "core/services/settings_state.h"

#include <filesystem>

#include "core/base/bytes.h"

namespace korvessa {

// The saver thread starts last because m_saver is declared after every saver field, so the mutex,
// condition variable and counters it uses already exist when it runs.
SettingsState::SettingsState(std::shared_ptr<SettingsRepository> repository, DriverFinder findDriver,
                             ErrorSink onError)
    : m_repository(std::move(repository)),
      m_findDriver(std::move(findDriver)),
      m_onError(std::move(onError)),
      m_saver([this] { _saverLoop(); }) {}

// m_stopping is set under the save mutex, so the saver cannot miss the wake-up. A record still
// pending is written before the saver returns, so the join waits for that save. A keyring read not
// yet begun is skipped.
SettingsState::~SettingsState() {
    {
        std::lock_guard lock(m_saveMutex);
        m_stopping = true;
    }
    m_saveCv.notify_all();
    m_saver.join();
}

AppSettings SettingsState::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool SettingsState::isLoaded() const {
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

void SettingsState::loadIfNeeded() {
    std::unique_lock lock(m_mutex);
    if (m_loaded) return;
    // Another caller's load is running. This one waits on a copy of that future with the lock
    // released, so the running load can take m_mutex to publish its result.
    if (m_loading.valid()) {
        auto running = m_loading;
        lock.unlock();
        running.wait();
        return;
    }
    // The future is stored before the lock is dropped. A caller that arrives during the repository
    // read finds it valid and waits rather than loading a second time.
    std::promise<void> done;
    m_loading = done.get_future().share();
    lock.unlock();

    std::optional<AppSettings> loaded;
    std::string error;
    try {
        auto read = m_repository->load();
        if (read.isSuccess()) loaded = read.value();
        else error = read.exception().message();
    } catch (const std::exception& e) {
        error = e.what();
    }

    bool adopted = false;
    // Discovery runs only for a loaded record whose path is absent or blank, never after a failed
    // load. Example: a stored path of "  " trims to empty, so a found driver replaces it and the
    // type becomes native.
    if (loaded && trim(loaded->pkcs11LibraryPath.value_or("")).empty() && m_findDriver) {
        try {
            if (auto path = m_findDriver()) {
                *loaded = loaded->copyWith({.providerType = ProviderType::native, .pkcs11LibraryPath = *path});
                adopted = true;
            }
        } catch (const std::exception&) {
            // Discovery is a convenience: the stored settings stand.
        }
    }

    lock.lock();
    if (loaded) {
        m_state = *loaded;
        m_loaded = true;
    }
    // A failed load is forgotten so that a later call tries again.
    m_loading = {};
    lock.unlock();
    if (loaded) {
        // The saver reads the credentials kept apart, off this thread, before
        // any save: a save before it would not know what the keyring holds.
        std::lock_guard saveLock(m_saveMutex);
        m_secretsWanted = true;
        m_loadedUsername = loaded->timestampUsername;
        m_loadedPassword = loaded->timestampPassword;
    }
    // Wakes the saver for the keyring read; a flush waiter woken here just finds its condition
    // still false.
    m_saveCv.notify_all();
    // Listeners hear of the loaded record like of any other change; an
    // adopted driver is saved at once.
    if (adopted) update(*loaded);
    else if (loaded) _setState(*loaded);
    // error holds the Failure's message or the text of a thrown exception; it is reported only
    // when nothing was loaded.
    if (!loaded && m_onError) m_onError("Settings could not be loaded; using defaults: " + error);
    // Set last, so a caller waiting on this load returns only after listeners have heard of the
    // loaded record and any adopted driver is queued for saving.
    done.set_value();
}

// Notifies without queueing a save, for records that came from the store. The state lock is
// released before listeners run, so a listener may call state().
void SettingsState::_setState(const AppSettings& next) {
    {
        std::lock_guard lock(m_mutex);
        m_state = next;
    }
    std::lock_guard listeners(m_listenerMutex);
    for (auto& [id, listener] : m_listeners) listener(next);
}

void SettingsState::update(const AppSettings& settings) {
    // The listener lock orders the notifications and the saves alike.
    std::lock_guard order(m_listenerMutex);
    {
        std::lock_guard lock(m_mutex);
        m_state = settings;
    }
    for (auto& [id, listener] : m_listeners) listener(settings);
    {
        std::lock_guard lock(m_saveMutex);
        // Only the newest record waits, while m_changes counts every change. Example: three
        // updates before the saver wakes leave m_changes at 3 and one write, after which m_saved
        // becomes 3.
        m_pending = settings;
        ++m_changes;
    }
    m_saveCv.notify_all();
}

void SettingsState::setProviderType(ProviderType type) { update(state().copyWith({.providerType = type})); }

void SettingsState::setTimestampServerUrl(const std::string& url) {
    update(state().copyWith({.timestampServerUrl = url}));
}

void SettingsState::setLanguageCode(const std::string& code) { update(state().copyWith({.languageCode = code})); }

void SettingsState::setPkcs11LibraryPath(const std::string& path) {
    AppSettings next = state().copyWith({.pkcs11LibraryPath = path});
    // Example: from mock, the path "/usr/lib/x.so" switches the type to native; an empty path
    // leaves the type as it is.
    if (!path.empty() && next.providerType == ProviderType::mock) next.providerType = ProviderType::native;
    update(next);
}

void SettingsState::setTimestampCredentials(const std::string& username, const std::string& password) {
    update(state().copyWith({.timestampUsername = username, .timestampPassword = password}));
}

// With no change made yet, both counters are 0 and the initial Success returns at once. The result
// is that of the last finished save, which may be a later one than the caller's.
Result<> SettingsState::flush() {
    std::unique_lock lock(m_saveMutex);
    const std::uint64_t wanted = m_changes;
    m_saveCv.wait(lock, [&] { return m_saved >= wanted; });
    return m_lastSave;
}

// Ids start at 1 and only grow, so removing an old id cannot remove a newer listener.
SettingsState::ListenerId SettingsState::addListener(Listener listener) {
    std::lock_guard lock(m_listenerMutex);
    const ListenerId id = m_nextListener++;
    m_listeners[id] = std::move(listener);
    return id;
}

void SettingsState::removeListener(ListenerId id) {
    std::lock_guard lock(m_listenerMutex);
    m_listeners.erase(id);
}

void SettingsState::setCredentialStorageListener(StorageListener listener) {
    std::lock_guard lock(m_storageMutex);
    m_storageListener = std::move(listener);
}

// Runs on the saver thread after each keyring read and each save. The listener hears only of a
// value that differs from the last reported one, which starts as unknown.
void SettingsState::_reportStorage() {
    const CredentialStorage now = m_repository->credentialStorage();
    std::lock_guard lock(m_storageMutex);
    if (now == m_reportedStorage) return;
    m_reportedStorage = now;
    if (m_storageListener) m_storageListener(now);
}

// The save lock is held on entry and on return but released during the keyring read, so updates
// and flush are not blocked meanwhile. Clearing the request first keeps the loop from reading
// twice.
void SettingsState::_loadSecrets(std::unique_lock<std::mutex>& saveLock) {
    m_secretsWanted = false;
    saveLock.unlock();
    std::optional<SettingsRepository::Credentials> secrets;
    try {
        secrets = m_repository->loadSecrets();
    } catch (const std::exception& e) {
        if (m_onError) m_onError(std::string("Credentials could not be read: ") + e.what());
    }
    if (secrets) {
        // The listener lock orders this replacement against concurrent updates: an earlier typed
        // change differs from the loaded credentials and is kept, and a later one replaces this.
        std::lock_guard order(m_listenerMutex);
        AppSettings next = state();
        // Typed while the keyring was being read: the typed ones stand.
        if (next.timestampUsername == m_loadedUsername && next.timestampPassword == m_loadedPassword) {
            next.timestampUsername = secrets->username;
            next.timestampPassword = secrets->password;
            _setState(next);
        }
    }
    _reportStorage();
    const AppSettings current = state();
    saveLock.lock();
    // Credentials the store still holds move into the keyring now.
    if (!secrets && m_repository->credentialStorage() == CredentialStorage::keyring &&
        (!m_loadedUsername.value_or("").empty() || !m_loadedPassword.value_or("").empty()) && !m_pending) {
        // Queued only when the keyring returned nothing, is now the storage, the loaded record had
        // a user name or password, and no other save is waiting.
        m_pending = current;
        ++m_changes;
    }
}

void SettingsState::_saverLoop() {
    std::unique_lock lock(m_saveMutex);
    for (;;) {
        m_saveCv.wait(lock, [&] { return m_pending.has_value() || m_secretsWanted || m_stopping; });
        if (m_secretsWanted && !m_stopping) {
            _loadSecrets(lock);
            continue;
        }
        if (!m_pending) return;  // stopping with nothing left to write
        // The record and its generation are taken together under the lock. A change made during
        // the write becomes a new pending record with a higher generation, so its flush waiters
        // keep waiting.
        const AppSettings next = *m_pending;
        const std::uint64_t generation = m_changes;
        m_pending.reset();
        lock.unlock();
        Result<> saved = Success<void>{};
        try {
            saved = m_repository->save(next);
        } catch (const std::exception& e) {
            // A thrown exception becomes a Failure, so m_saved still advances and flush waiters
            // are released.
            saved = Failure{AppException(e.what())};
        }
        if (saved.isFailure() && m_onError) m_onError("Settings could not be saved: " + saved.exception().message());
        _reportStorage();
        lock.lock();
        m_lastSave = saved;
        m_saved = generation;
        m_saveCv.notify_all();
    }
}

// Drivers are tried in the given order, and the check looks only at the lower-cased file name.
// "/opt/P11-Kit-Proxy.so" is skipped, but "foo.so" inside a p11-kit-proxy folder is not. An empty
// list gives nullopt.
std::optional<std::string> SettingsState::firstSuitableDriver(const std::vector<DetectedDriver>& drivers) {
    for (const auto& d : drivers) {
        if (!d.compatible) continue;
        const std::string file = toLowerAscii(std::filesystem::path(d.path).filename().string());
        if (file.find("p11-kit-proxy") != std::string::npos) continue;
        if (file.find("pkcs11-spy") != std::string::npos) continue;
        return d.path;
    }
    return std::nullopt;
}

}  // namespace korvessa
