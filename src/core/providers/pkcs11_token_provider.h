#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/providers.h"
#include "core/pkcs11/pkcs11_library.h"
#include "core/providers/pkcs11_module_registry.h"

namespace korvessa {

// The native TokenProvider and CertificateProvider over one PKCS#11 module.
// Tokens are named "slot-" + slot id. Modules come from the registry the
// provider is given, so providers built one after another over one registry
// for the same path reuse the same initialised module and its logins.
//
// The PIN passes straight through to the module's C_Login: it is never
// stored, cached or written to any diagnostic line.
class Pkcs11TokenProvider : public TokenProvider, public CertificateProvider {
public:
    // A null registry gives the provider one of its own.
    explicit Pkcs11TokenProvider(std::optional<std::string> libraryPath,
                                 std::shared_ptr<Pkcs11ModuleRegistry> modules = nullptr);
    ~Pkcs11TokenProvider() override = default;
    Pkcs11TokenProvider(const Pkcs11TokenProvider&) = delete;
    Pkcs11TokenProvider& operator=(const Pkcs11TokenProvider&) = delete;

    Result<std::vector<TokenInfo>> getAvailableTokens() override;
    // Up to three attempts, but the PIN is sent again only where it cannot
    // have been checked: a session that failed to open (the module is
    // reinitialised), or a C_Login answered CKR_SESSION_HANDLE_INVALID,
    // CKR_SESSION_CLOSED or CKR_CRYPTOKI_NOT_INITIALIZED (a new session; the
    // second time, or when the module lost its initialisation, a
    // reinitialised module). Any other failure is reported at once, so one
    // login never costs more than one try of the token's counter.
    Result<> login(const std::string& tokenId, const std::string& pin) override;
    // A failed C_Logout is reported, and the slot's session is closed, which
    // ends the login all the same.
    Result<> logout(const std::string& tokenId) override;
    // Ends any login of this application on the token first, then logs in:
    // the token itself checks the PIN, and "already logged in" is refused
    // rather than taken as a success.
    Result<> loginCheckingPin(const std::string& tokenId, const std::string& pin) override;
    // Certificates are public objects: no login is needed.
    Result<std::vector<CertificateInfo>> getCertificates(const std::string& tokenId) override;

    // The session this provider holds for the slot (logged in after a
    // successful `login`), or null.
    Pkcs11SessionPtr getSession(pkcs11::CkUlong slotId);
    // The module this provider currently uses, or null before first use.
    std::shared_ptr<Pkcs11Library> library() const;
    // Forgets the current module and the session cache; the module stays
    // loaded in the shared registry with its sessions.
    void dispose();

    const std::shared_ptr<Pkcs11ModuleRegistry>& modules() const { return m_modules; }
    const std::optional<std::string>& libraryPath() const { return m_libraryPath; }

    // The first "slot-(\d+)" in the text; nullopt when absent or too large.
    static std::optional<pkcs11::CkUlong> _parseSlotId(const std::string& tokenId);

private:
    Result<std::shared_ptr<Pkcs11Library>> _ensureLoaded();
    Pkcs11SessionPtr cachedSession(const Pkcs11Library& library, pkcs11::CkUlong slotId);
    Result<> _login(const std::string& tokenId, const std::string& pin, bool checkPin);
    void diagnostic(const std::string& text) const { m_modules->diagnostic(text); }

    const std::optional<std::string> m_libraryPath;
    const std::shared_ptr<Pkcs11ModuleRegistry> m_modules;
    const unsigned m_instance;
    mutable std::mutex m_mutex;
    std::shared_ptr<Pkcs11Library> m_library;
    std::map<pkcs11::CkUlong, Pkcs11SessionPtr> m_sessions;
};

}  // namespace korvessa
