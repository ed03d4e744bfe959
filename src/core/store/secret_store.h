#pragma once

#include <string>

namespace korvessa {

// Where the timestamp server's user name and password are kept.
enum class CredentialStorage {
    unknown,         // the keyring has not answered yet
    keyring,         // the desktop's keyring (Secret Service, KWallet, Keychain)
    obfuscatedFile,  // the settings file, through CredentialCipher
};

enum class SecretStatus {
    ok,
    notFound,     // a read or removal of an entry that is not there
    unavailable,  // no keyring answers (no D-Bus session, no service)
    failed,       // the keyring answered with a refusal or an error
};

struct SecretRead {
    SecretStatus status = SecretStatus::notFound;
    std::string value;
};

// The desktop's keyring, one text per key under the application's service
// name. Every call may wait for a D-Bus round trip or for the user to unlock
// the keyring, so none is ever made on the GUI thread: the settings state
// calls it from its saver thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretRead read(const std::string& key) = 0;
    virtual SecretStatus write(const std::string& key, const std::string& value) = 0;
    virtual SecretStatus remove(const std::string& key) = 0;
};

}  // namespace korvessa
