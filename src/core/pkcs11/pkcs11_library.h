#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/platform_paths.h"
#include "core/base/result.h"
#include "core/base/secure_buffer.h"
#include "core/pkcs11/pkcs11_abi.h"
#include "core/pkcs11/pkcs11_diagnostics.h"

namespace korvessa {

// One open Cryptoki session. Shared between the library's cache and the token
// provider's, so that the logged-in flag set by one is seen by the other.
struct Pkcs11Session {
    pkcs11::CkUlong slotId = 0;
    pkcs11::CkUlong handle = 0;
    bool loggedIn = false;
};
using Pkcs11SessionPtr = std::shared_ptr<Pkcs11Session>;

struct Pkcs11SlotInfo {
    pkcs11::CkUlong slotId = 0;
    std::string label;
    std::string manufacturerId;
    std::string model;
    std::string serialNumber;
    bool tokenPresent = true;
    pkcs11::CkUlong flags = 0;  // CK_TOKEN_INFO.flags (CKF_USER_PIN_*)
    pkcs11::CkUlong minPinLen = 0;  // ulMinPinLen / ulMaxPinLen as reported
    pkcs11::CkUlong maxPinLen = 0;
};

struct Pkcs11CertData {
    Bytes id;     // CKA_ID, possibly empty
    Bytes value;  // CKA_VALUE, the certificate's DER
    std::string label;
};

struct Pkcs11KeyHandle {
    pkcs11::CkUlong handle = 0;
    Bytes id;
    std::string label;
};

// One PKCS#11 module bound into the process: dlopen, then the fourteen
// functions the application uses, taken from C_GetFunctionList's table when
// the module exports it, else each looked up by name. Every operation
// answers a Result whose failure names the Cryptoki function and its return
// value ("C_OpenSession failed: 0xe0"). Native memory is allocated per call,
// zero-filled and freed before the operation returns; PIN memory is wiped.
//
// Operations are serialised by an internal mutex, so no two Cryptoki calls of
// one module overlap even if callers forget to keep to one thread.
class Pkcs11Library {
public:
    // `diagnostics` receives the "[PKCS11]" lines; empty: stderr.
    explicit Pkcs11Library(pkcs11::DiagnosticSink diagnostics = {});
    Pkcs11Library(const Pkcs11Library&) = delete;
    Pkcs11Library& operator=(const Pkcs11Library&) = delete;
    ~Pkcs11Library();

    Result<> load(const std::string& path);

    Result<std::vector<Pkcs11SlotInfo>> getSlots();
    Result<Pkcs11SessionPtr> openSession(pkcs11::CkUlong slotId);
    // The raw C_Login answer, so that the caller can tell a wrong PIN from a
    // locked one. 0x190 (not initialised) when no module is loaded.
    pkcs11::CkRv loginRaw(const Pkcs11Session& session, const SecureBuffer& pin);
    Result<> logout(Pkcs11Session& session);
    Result<> closeSession(Pkcs11Session& session);
    Result<std::vector<Pkcs11CertData>> findCertificates(const Pkcs11Session& session);
    Result<pkcs11::CkUlong> findPrivateKeyForCert(const Pkcs11Session& session, ByteView idBytes);
    Result<Bytes> sign(const Pkcs11Session& session, pkcs11::CkUlong key, ByteView data, pkcs11::CkUlong mechanism);
    Result<> reinitialize();
    void dispose();

    bool isLoaded() const;  // loaded and initialised
    const std::string& path() const { return m_path; }
    // The session this library caches for the slot, or null. A session that
    // is no longer cached here was closed (reinitialise, dispose) or replaced.
    Pkcs11SessionPtr cachedSession(pkcs11::CkUlong slotId) const;

    // The load candidates for a configured path, the path itself first.
    // macOS: Homebrew and vendor folders for /usr/local/lib and back. Linux:
    // the other library folders of the distribution families (/usr/lib,
    // /usr/lib/<multiarch>, /usr/lib64, /usr/local/lib), so a path copied
    // from another distribution still resolves.
    static std::vector<std::string> _candidatePaths(const std::string& path, Platform platform,
                                                    const std::string& hostArch);
    // The first candidate that exists (a symbolic link resolves to its
    // target), or nullopt.
    static std::optional<std::string> _resolvePath(const std::vector<std::string>& candidates);

private:
    struct Functions;

    static std::unique_ptr<Functions> bindFunctionList(void* handle);
    static std::unique_ptr<Functions> bindByName(void* handle);
    // Member lookup finds this before the free function, so every line of
    // this class goes to the sink it was built with.
    void diagnostic(const std::string& text) const { pkcs11::diagnostic(m_diagnostics, text); }

    void requireLoaded() const;
    void loadLocked(const std::string& path);
    void closeAllSessions(bool logoutFirst) noexcept;
    std::vector<pkcs11::CkUlong> collectHandles(pkcs11::CkUlong session, std::size_t max);
    Bytes readAttribute(pkcs11::CkUlong session, pkcs11::CkUlong object, pkcs11::CkUlong type, std::size_t max);
    std::optional<Pkcs11CertData> readCertificate(pkcs11::CkUlong session, pkcs11::CkUlong object);
    pkcs11::CkUlong findPrivateKeyLocked(pkcs11::CkUlong session, ByteView idBytes);

    const pkcs11::DiagnosticSink m_diagnostics;
    mutable std::recursive_mutex m_mutex;
    void* m_handle = nullptr;
    std::unique_ptr<Functions> m_fn;
    bool m_initialized = false;
    std::string m_path;
    std::map<pkcs11::CkUlong, Pkcs11SessionPtr> m_sessions;
};

}  // namespace korvessa
