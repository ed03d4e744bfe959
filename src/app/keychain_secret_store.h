#pragma once

#include <QString>

#include <chrono>
#include <memory>

#include "core/store/secret_store.h"

class QObject;
class QThread;

namespace korvessa {

// The desktop's keyring through QtKeychain (Secret Service or KWallet on
// Linux, the Keychain on macOS), entries under one service name. QtKeychain's
// jobs are asynchronous and need an event loop: they run on a thread of this
// store's own, and the synchronous calls of SecretStore wait for them on the
// caller's thread (the settings saver), never on the GUI thread.
//
// One per process: libsecret keeps one connection to the Secret Service,
// bound to the thread that first used it, and a second store's thread would
// wait for answers delivered to the first one's.
//
// QtKeychain's plain-text fallback stays off: where no keyring answers, the
// calls report `unavailable` and the settings keep their obfuscated form.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr const char* kServiceName = "com.velmora.korvessa";

    explicit KeychainSecretStore(QString service = QString::fromLatin1(kServiceName),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
    ~KeychainSecretStore() override;
    KeychainSecretStore(const KeychainSecretStore&) = delete;
    KeychainSecretStore& operator=(const KeychainSecretStore&) = delete;

    SecretRead read(const std::string& key) override;
    SecretStatus write(const std::string& key, const std::string& value) override;
    SecretStatus remove(const std::string& key) override;

private:
    enum class Op { read, write, remove };
    SecretRead _run(Op op, const std::string& key, const std::string& value);

    QString m_service;
    std::chrono::milliseconds m_timeout;
    QThread* m_thread;
    QObject* m_context;
};

}  // namespace korvessa
