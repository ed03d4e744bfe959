/*
 * Serves token listing, PIN login and logout, and certificate reading over one PKCS#11 module that
 * is acquired from the registry on first use. Slot numbers travel as "slot-N" ids, and each slot
 * has at most one cached session. That cache is checked against the module's own session before
 * every use. The public methods take m_mutex before touching the module or the cache, so one
 * provider's calls run one at a time. Login repeats C_Login only after an answer that shows the
 * PIN never reached the token.
 */
#include "core/providers/pkcs11_token_provider.h"

#include <atomic>
#include <charconv>

#include "core/pki/x509_parser.h"

namespace korvessa {
using namespace pkcs11;

namespace {

// Atomic so that providers built on different threads still get distinct numbers; the number only
// appears in diagnostic lines.
std::atomic<unsigned> g_nextInstance{1};

// C_Login answers that prove the PIN was never checked: the session or the
// module state is gone, so logging in again on a fresh one cannot cost a try
// of the token's retry counter. Every other failure may have counted one
// (some drivers report a wrong PIN as CKR_GENERAL_ERROR or
// CKR_DEVICE_ERROR), so it is reported and the PIN is not sent again.
bool pinNotChecked(CkRv rv) {
    return rv == kCkrSessionHandleInvalid || rv == kCkrSessionClosed || rv == kCkrCryptokiNotInitialized;
}

// The inverse of _parseSlotId: slot 3 gives "slot-3", which parses back to 3.
std::string tokenIdOf(CkUlong slot) { return "slot-" + std::to_string(slot); }

}  // namespace

// The first provider built gets instance 1, and each later one the next number through the
// post-increment.
Pkcs11TokenProvider::Pkcs11TokenProvider(std::optional<std::string> libraryPath,
                                         std::shared_ptr<Pkcs11ModuleRegistry> modules)
    : m_libraryPath(std::move(libraryPath)),
      m_modules(modules ? std::move(modules) : std::make_shared<Pkcs11ModuleRegistry>()),
      m_instance(g_nextInstance++) {}

// Each "slot-" is tried in turn, so "slot-x slot-12" skips the first one (no digits) and returns
// 12.
std::optional<CkUlong> Pkcs11TokenProvider::_parseSlotId(const std::string& tokenId) {
    static constexpr std::string_view kPrefix = "slot-";
    for (std::size_t at = tokenId.find(kPrefix); at != std::string::npos; at = tokenId.find(kPrefix, at + 1)) {
        const std::size_t begin = at + kPrefix.size();
        std::size_t end = begin;
        while (end < tokenId.size() && tokenId[end] >= '0' && tokenId[end] <= '9') ++end;
        if (end == begin) continue;
        CkUlong value = 0;
        const auto [ptr, ec] = std::from_chars(tokenId.data() + begin, tokenId.data() + end, value);
        // A digit run too large for CkUlong ends the search with nullopt; later occurrences are
        // not tried.
        if (ec != std::errc() || ptr != tokenId.data() + end) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// Called only with m_mutex held. A module that is still loaded is reused; otherwise the registry
// is asked again.
Result<std::shared_ptr<Pkcs11Library>> Pkcs11TokenProvider::_ensureLoaded() {
    if (m_library && m_library->isLoaded()) return Success<std::shared_ptr<Pkcs11Library>>{m_library};
    if (!m_libraryPath || trim(*m_libraryPath).empty())
        return ConfigurationException(
            "PKCS#11 library path not configured. Go to Settings and set the path to your smart card driver DLL.");

    auto library = m_modules->acquire(*m_libraryPath);
    // A failed acquire leaves m_library untouched, so the next call tries again.
    if (library.isFailure()) return Failure{library.exception()};
    m_library = library.value();
    return Success<std::shared_ptr<Pkcs11Library>>{m_library};
}

// The module's cached session and ours are compared as pointers, so a replacement session for the
// same slot also counts as stale.
Pkcs11SessionPtr Pkcs11TokenProvider::cachedSession(const Pkcs11Library& library, CkUlong slotId) {
    const auto it = m_sessions.find(slotId);
    if (it == m_sessions.end()) return nullptr;
    // A session the module no longer holds (closed by a reinitialisation or
    // a disposal, possibly through another provider) is dropped here rather
    // than used with a dead handle.
    if (library.cachedSession(slotId) != it->second) {
        m_sessions.erase(it);
        return nullptr;
    }
    return it->second;
}

Result<std::vector<TokenInfo>> Pkcs11TokenProvider::getAvailableTokens() {
    std::lock_guard lock(m_mutex);
    auto loaded = _ensureLoaded();
    if (loaded.isFailure()) return Failure{loaded.exception()};
    auto slots = loaded.value()->getSlots();
    if (slots.isFailure()) return Failure{slots.exception()};
    std::vector<TokenInfo> tokens;
    for (const auto& slot : slots.value()) {
        TokenInfo t;
        t.id = tokenIdOf(slot.slotId);
        t.label = slot.label;
        t.manufacturer = slot.manufacturerId;
        t.model = slot.model;
        t.serialNumber = slot.serialNumber;
        // Every slot getSlots lists is reported as present hardware; the PIN state comes only from
        // the three flag bits.
        t.state = TokenSlotState::tokenPresent;
        t.slotIndex = slot.slotId;
        t.isHardware = true;
        t.pinCountLow = (slot.flags & kCkfUserPinCountLow) != 0;
        t.pinFinalTry = (slot.flags & kCkfUserPinFinalTry) != 0;
        t.pinLocked = (slot.flags & kCkfUserPinLocked) != 0;
        tokens.push_back(std::move(t));
    }
    return Success<std::vector<TokenInfo>>{std::move(tokens)};
}

Result<> Pkcs11TokenProvider::login(const std::string& tokenId, const std::string& pin) {
    return _login(tokenId, pin, /*checkPin=*/false);
}

Result<> Pkcs11TokenProvider::loginCheckingPin(const std::string& tokenId, const std::string& pin) {
    return _login(tokenId, pin, /*checkPin=*/true);
}

Result<> Pkcs11TokenProvider::_login(const std::string& tokenId, const std::string& pin, bool checkPin) {
    // Only the token id is logged, before the lock is taken; the PIN never goes into a diagnostic
    // line.
    diagnostic("login called for tokenId=" + tokenId + " (instance=" + std::to_string(m_instance) + ")");
    std::lock_guard lock(m_mutex);
    auto loaded = _ensureLoaded();
    if (loaded.isFailure()) return Failure{loaded.exception()};
    Pkcs11Library& library = *loaded.value();
    const auto slot = _parseSlotId(tokenId);
    if (!slot) return TokenException("Invalid token ID");

    // Always overwritten by a loginRaw answer before the final report, because open failures
    // return or continue and never reach that line.
    CkRv last = kCkrOk;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto session = cachedSession(library, *slot);
        if (!session) {
            auto opened = library.openSession(*slot);
            if (opened.isFailure()) {
                // On the third attempt an open failure is returned as the module gave it.
                if (attempt == 2) return Failure{opened.exception()};
                diagnostic("openSession failed on attempt " + std::to_string(attempt) + ", reinitializing module");
                (void)library.reinitialize();
                continue;
            }
            session = opened.value();
            // The session is cached before login, so a success marks the cached object itself as
            // logged in.
            m_sessions[*slot] = session;
        }
        // The login state belongs to the token, shared by all of this
        // application's sessions: a logout on any one ends it, so that the
        // C_Login below is a real check of the PIN.
        if (checkPin) (void)library.logout(*session);

        last = library.loginRaw(*session, pin);
        // Only asked for by loginCheckingPin: the logout above should have ended the login, so
        // "already logged in" here means the PIN went unchecked.
        if (last == kCkrUserAlreadyLoggedIn && checkPin)
            return PinException("The token stayed signed in; the PIN could not be checked");
        if (last == kCkrOk || last == kCkrUserAlreadyLoggedIn) {
            session->loggedIn = true;
            return Success<void>{};
        }
        if (last == kCkrPinIncorrect) return PinException("Incorrect PIN");
        if (last == kCkrPinLocked) return PinException("PIN is locked. Contact your certificate provider.");
        // Trace: CKR_SESSION_HANDLE_INVALID on attempt 0 gives a fresh session; again on attempt 1
        // adds a reinitialise; again on attempt 2 breaks to the CryptoException below.
        if (attempt == 2 || !pinNotChecked(last)) break;

        diagnostic("C_Login rv=" + rvHex(last) + " on attempt " + std::to_string(attempt) + ", recovering");
        // Erased before closing, so no later lookup can return the closed handle.
        m_sessions.erase(*slot);
        (void)library.closeSession(*session);
        // A module that lost its initialisation needs it back before any
        // session opens; otherwise a new session is tried first.
        if (attempt == 1 || last == kCkrCryptokiNotInitialized) (void)library.reinitialize();
    }
    return CryptoException("C_Login failed: " + rvHex(last));
}

// No module, an unparsable id or no cached session all count as nothing to log out of, and give
// success.
Result<> Pkcs11TokenProvider::logout(const std::string& tokenId) {
    std::lock_guard lock(m_mutex);
    if (!m_library) return Success<void>{};
    const auto slot = _parseSlotId(tokenId);
    if (!slot) return Success<void>{};
    const auto session = cachedSession(*m_library, *slot);
    if (!session) return Success<void>{};
    auto result = m_library->logout(*session);
    if (result.isFailure()) {
        // The login may still stand: closing the slot's session ends it, and
        // the failure is still reported.
        m_sessions.erase(*slot);
        (void)m_library->closeSession(*session);
    }
    return result;
}

// The session is opened and cached as login would open it, but without C_Login, because
// certificates are readable without it.
Result<std::vector<CertificateInfo>> Pkcs11TokenProvider::getCertificates(const std::string& tokenId) {
    std::lock_guard lock(m_mutex);
    diagnostic("getCertificates called for tokenId=" + tokenId + " (instance=" + std::to_string(m_instance) + ")");
    std::string keys;
    // Lists the cached slot ids for the diagnostic below.
    for (const auto& [slot, session] : m_sessions) keys += (keys.empty() ? "" : ", ") + std::to_string(slot);
    diagnostic("sessions keys: [" + keys + "]");

    auto loaded = _ensureLoaded();
    if (loaded.isFailure()) {
        diagnostic("_ensureLoaded FAILED: " + loaded.exception().message());
        return Failure{loaded.exception()};
    }
    diagnostic("library loaded OK");
    Pkcs11Library& library = *loaded.value();

    const auto slot = _parseSlotId(tokenId);
    if (!slot) {
        diagnostic("_parseSlotId returned null for " + tokenId);
        return TokenException("Invalid token ID");
    }
    diagnostic("slotId=" + std::to_string(*slot));

    auto session = cachedSession(library, *slot);
    diagnostic("existing session for slot " + std::to_string(*slot) + ": " +
               (session ? "handle=" + std::to_string(session->handle) +
                              ", loggedIn=" + (session->loggedIn ? "true" : "false")
                        : std::string("null")));
    if (!session) {
        diagnostic("opening new session...");
        auto opened = library.openSession(*slot);
        if (opened.isFailure()) {
            diagnostic("openSession FAILED: " + opened.exception().message());
            return Failure{opened.exception()};
        }
        session = opened.value();
        m_sessions[*slot] = session;
        diagnostic("new session opened: handle=" + std::to_string(session->handle));
    }

    diagnostic("calling findCertificates...");
    auto found = library.findCertificates(*session);
    if (found.isFailure()) {
        diagnostic("findCertificates FAILED: " + found.exception().message());
        return Failure{found.exception()};
    }
    diagnostic("findCertificates OK: " + std::to_string(found.value().size()) + " raw certs found");

    std::vector<CertificateInfo> certificates;
    for (const auto& cert : found.value()) {
        // Objects without a value cannot be parsed and are skipped.
        if (cert.value.empty()) {
            diagnostic("skipping cert with empty value, label=" + cert.label);
            continue;
        }
        diagnostic("parsing cert: label=" + cert.label + ", valueLen=" + std::to_string(cert.value.size()) +
                   ", idLen=" + std::to_string(cert.id.size()));
        try {
            certificates.push_back(crypto::X509Parser::parse(cert.value, tokenId, cert.id));
            diagnostic("parsed OK: " + certificates.back().subjectCN());
        } catch (const std::exception& e) {
            diagnostic("parse FAILED for label=" + cert.label + ": " + e.what());
        }
    }
    diagnostic("returning " + std::to_string(certificates.size()) + " parsed certificates");
    return Success<std::vector<CertificateInfo>>{std::move(certificates)};
}

// Without a module there is nothing to check an entry against, so the map is read directly.
Pkcs11SessionPtr Pkcs11TokenProvider::getSession(CkUlong slotId) {
    std::lock_guard lock(m_mutex);
    if (!m_library) {
        const auto it = m_sessions.find(slotId);
        return it == m_sessions.end() ? nullptr : it->second;
    }
    return cachedSession(*m_library, slotId);
}

std::shared_ptr<Pkcs11Library> Pkcs11TokenProvider::library() const {
    std::lock_guard lock(m_mutex);
    // A copy of the pointer, taken under the lock, so the caller keeps the module alive even after
    // a later dispose.
    return m_library;
}

// Sessions are dropped without closeSession; the next call goes through _ensureLoaded and acquires
// the module from the registry again.
void Pkcs11TokenProvider::dispose() {
    std::lock_guard lock(m_mutex);
    m_library.reset();
    m_sessions.clear();
}

}  // namespace korvessa
