/*
 * Loads a PKCS #11 driver from a file path, binds its Cryptoki functions and wraps slot listing,
 * sessions, login, object search and signing in Result values. load resolves the path against the
 * usual library directories, checks the file's architecture, dlopens it, binds the functions
 * through C_GetFunctionList or by symbol name, and calls C_Initialize. Until that succeeds, every
 * other call reports the library as not loaded. Each public call takes m_mutex and runs its body
 * inside answer, so thrown errors come back as Failure values. Opened sessions are cached per slot
 * in m_sessions, which closeSession, reinitialize and dispose empty again.
 */
#include "core/pkcs11/pkcs11_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "core/pkcs11/ck_buffers.h"
#include "core/pkcs11/native_library_arch.h"
#include "core/pkcs11/pkcs11_diagnostics.h"

namespace korvessa {
using namespace pkcs11;
namespace fs = std::filesystem;

// One pointer per Cryptoki function the class calls. A table is only kept when every entry is
// non-null: bindFunctionList returns null for an incomplete table, and bindByName throws for a
// missing symbol.
struct Pkcs11Library::Functions {
    FnInitialize initialize = nullptr;
    FnFinalize finalize = nullptr;
    FnGetSlotList getSlotList = nullptr;
    FnGetTokenInfo getTokenInfo = nullptr;
    FnOpenSession openSession = nullptr;
    FnCloseSession closeSession = nullptr;
    FnLogin login = nullptr;
    FnLogout logout = nullptr;
    FnFindObjectsInit findObjectsInit = nullptr;
    FnFindObjects findObjects = nullptr;
    FnFindObjectsFinal findObjectsFinal = nullptr;
    FnGetAttributeValue getAttributeValue = nullptr;
    FnSignInit signInit = nullptr;
    FnSign sign = nullptr;
};

namespace {

// Caps on how many handles one search collects and on how many bytes an attribute read accepts.
// Objects past a cap are dropped, and longer attribute values read as empty.
constexpr const char* kNotLoaded = "PKCS#11 library not loaded";
constexpr std::size_t kMaxCertificates = 32;
constexpr std::size_t kMaxObjectsWithoutTemplate = 64;
constexpr std::size_t kMaxPrivateKeys = 32;
constexpr std::size_t kMaxValueBytes = 8192;
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxLabelBytes = 256;
// Far above any reader count; guards the slot array's size computation
// against a module that answers garbage.
constexpr CkUlong kMaxSlots = 1u << 16;

// The one place a Cryptoki answer becomes an error: the function's name and
// its return value, "C_OpenSession failed: 0xe0".
void check(CkRv rv, const char* function) {
    if (rv != kCkrOk) throw CryptoException(std::string(function) + " failed: " + rvHex(rv));
}

// Same as check but throws SigningException, so callers of sign can tell a signing failure from
// other token errors.
void checkSigning(CkRv rv, const char* function) {
    if (rv != kCkrOk) throw SigningException(std::string(function) + " failed: " + rvHex(rv));
}

// CKR_CRYPTOKI_ALREADY_INITIALIZED counts as success because the module is usable either way.
bool initializeAccepted(CkRv rv) { return rv == kCkrOk || rv == kCkrCryptokiAlreadyInitialized; }

// Runs body and wraps its value, or Success<void> for void bodies. AppException subclasses pass
// through as they are, and any other std::exception becomes a CryptoException carrying what().
template <class T, class F>
Result<T> answer(F&& body) {
    try {
        if constexpr (std::is_void_v<T>) {
            body();
            return Success<void>{};
        } else {
            return Success<T>{body()};
        }
    } catch (const AppException& e) {
        return Failure{e};
    } catch (const std::exception& e) {
        return Failure{CryptoException(e.what())};
    }
}

// Maps the host architecture to a Debian multiarch directory name, for example "arm64" to
// "aarch64-linux-gnu". Any unlisted value, including "x86_64", falls back to the x86_64 triplet.
std::string multiarchTriplet(const std::string& hostArch) {
    if (hostArch == "arm64") return "aarch64-linux-gnu";
    if (hostArch == "x86") return "i386-linux-gnu";
    if (hostArch == "armv7") return "arm-linux-gnueabihf";
    return "x86_64-linux-gnu";
}

// Text appended to a dlopen failure. It differs only between macOS and everything else.
std::string dlopenHint(Platform platform) {
    if (platform == Platform::macos)
        return "Common causes: the application was built with the App Sandbox enabled and must be rebuilt "
               "without it; the driver file is not signed for this Mac; or the driver depends on libraries "
               "that are not in the library search path.";
    return "Common causes: the driver depends on a library that is not installed (run ldd on the driver file "
           "to see which one is missing); or the file is built for another processor architecture or "
           "operating system.";
}

// Joins items from index from onward with ", ". For example {"a","b","c"} with from 1 gives "b,
// c". A from at or past the end gives "".
std::string joined(const std::vector<std::string>& items, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < items.size(); ++i) out += (out.empty() ? "" : ", ") + items[i];
    return out;
}

// dlerror is cleared first so that the dlerror read after a null dlsym result describes this
// lookup and not an earlier one. A missing symbol throws runtime_error, which load rewords as
// "Failed to load PKCS#11 library: ...".
template <class Fn>
Fn bind(void* handle, const char* name) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* err = dlerror();
        throw std::runtime_error(err != nullptr ? std::string(err) : std::string("undefined symbol: ") + name);
    }
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

// Takes ownership of the sink that diagnostic writes to. Nothing is loaded until load is called.
Pkcs11Library::Pkcs11Library(pkcs11::DiagnosticSink diagnostics) : m_diagnostics(std::move(diagnostics)) {}
// Finalizes the module and closes cached sessions if a library is still bound.
Pkcs11Library::~Pkcs11Library() { dispose(); }

// Both parts are needed: after a failed reinitialize m_fn is still set but m_initialized is false.
bool Pkcs11Library::isLoaded() const {
    std::lock_guard lock(m_mutex);
    return m_fn != nullptr && m_initialized;
}

// Returns the session most recently opened for the slot, or nullptr when none is cached.
Pkcs11SessionPtr Pkcs11Library::cachedSession(CkUlong slotId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(slotId);
    return it == m_sessions.end() ? nullptr : it->second;
}

// Takes no lock of its own; it is only called inside methods that already hold m_mutex.
void Pkcs11Library::requireLoaded() const {
    if (m_fn == nullptr || !m_initialized) throw CryptoException(kNotLoaded);
}

// Returns the given path first, then the same file name under the sibling library directories that
// match its prefix. The prefix test ignores case, but the rest of the path keeps its original
// spelling. Duplicates are skipped, so no candidate appears twice.
std::vector<std::string> Pkcs11Library::_candidatePaths(const std::string& path, Platform platform,
                                                        const std::string& hostArch) {
    std::vector<std::string> out{path};
    const std::string lower = toLowerAscii(path);
    auto alternatives = [&](const std::string& prefix, std::initializer_list<std::string> replacements) {
        if (!startsWith(lower, toLowerAscii(prefix))) return false;
        const std::string rest = path.substr(prefix.size());
        for (const auto& r : replacements) {
            std::string candidate = r + rest;
            if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
        }
        return true;
    };
    if (platform == Platform::macos) {
        // On macOS both rules are tried, but a path can start with at most one of the two
        // prefixes.
        alternatives("/usr/local/lib/",
                     {"/opt/homebrew/lib/", "/Library/Akis/", "/Library/eTugra/lib/", "/Library/Athena/lib/"});
        alternatives("/opt/homebrew/lib/", {"/usr/local/lib/"});
        return out;
    }
    // Debian puts modules under /usr/lib/<triplet>, Fedora and SUSE under
    // /usr/lib64, vendor installers under /usr/lib or /usr/local/lib.
    const std::string multiarch = "/usr/lib/" + multiarchTriplet(hostArch) + "/";
    // The || chain stops at the first prefix that matches. The multiarch prefix comes before
    // "/usr/lib/" because it also starts with "/usr/lib/". Example on x86_64: "/usr/lib64/libx.so"
    // adds "/usr/lib/libx.so", "/usr/lib/x86_64-linux-gnu/libx.so" and "/usr/local/lib/libx.so".
    alternatives(multiarch, {"/usr/lib/", "/usr/lib64/", "/usr/local/lib/"}) ||
        alternatives("/usr/lib64/", {"/usr/lib/", multiarch, "/usr/local/lib/"}) ||
        alternatives("/usr/local/lib/", {"/usr/lib/", multiarch, "/usr/lib64/"}) ||
        alternatives("/usr/lib/", {multiarch, "/usr/lib64/", "/usr/local/lib/"});
    return out;
}

// Returns the first candidate that exists and is not a directory. For a symlink, the canonical
// target is returned instead of the link, so later messages and m_path name the real file. Probe
// errors skip the candidate.
std::optional<std::string> Pkcs11Library::_resolvePath(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        try {
            std::error_code ec;
            const auto status = fs::symlink_status(candidate, ec);
            if (ec) continue;
            if (fs::is_symlink(status)) {
                const fs::path target = fs::canonical(candidate, ec);
                if (!ec && fs::exists(target, ec) && !fs::is_directory(target, ec)) return target.string();
                continue;
            }
            if (fs::exists(status) && !fs::is_directory(status)) return candidate;
        } catch (...) {
            // A candidate that cannot be probed is simply not the answer.
        }
    }
    return std::nullopt;
}

// The lock is held for the whole load, so no other call can see a half-bound library. Non-App
// exceptions, such as a missing symbol from bindByName, gain a "Failed to load PKCS#11 library: "
// prefix.
Result<> Pkcs11Library::load(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return answer<void>([&] {
        try {
            loadLocked(path);
        } catch (const AppException&) {
            throw;
        } catch (const std::exception& e) {
            throw CryptoException(std::string("Failed to load PKCS#11 library: ") + e.what());
        }
    });
}

// Every conforming module exports C_GetFunctionList (PKCS #11 v2.40 5.4),
// and some export nothing else. Null when the module has none, the call
// fails or an entry the application needs is empty: the named symbols are
// tried then.
std::unique_ptr<Pkcs11Library::Functions> Pkcs11Library::bindFunctionList(void* handle) {
    // Cleared so that a stale dlerror state from an earlier call does not linger. A null result
    // here only means the named-symbol path is taken.
    dlerror();
    auto get = reinterpret_cast<FnGetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    void* list = nullptr;
    if (get == nullptr || get(&list) != kCkrOk || list == nullptr) return nullptr;
    // Entries are pointer-sized slots starting at kFunctionListEntriesOffset. Index i is read at
    // that offset plus i * kPointerSize, using indexes from the standard's function-list order.
    const auto entry = [list](std::size_t index) {
        return Pkcs11Abi::readPointer(list, kFunctionListEntriesOffset + index * kPointerSize);
    };
    auto fn = std::make_unique<Functions>();
    // Any null entry marks the table incomplete. Binding still continues, but the whole table is
    // then discarded.
    bool complete = true;
    const auto take = [&](auto& slot, std::size_t index) {
        void* p = entry(index);
        complete = complete && p != nullptr;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    take(fn->initialize, kFnIndexInitialize);
    take(fn->finalize, kFnIndexFinalize);
    take(fn->getSlotList, kFnIndexGetSlotList);
    take(fn->getTokenInfo, kFnIndexGetTokenInfo);
    take(fn->openSession, kFnIndexOpenSession);
    take(fn->closeSession, kFnIndexCloseSession);
    take(fn->login, kFnIndexLogin);
    take(fn->logout, kFnIndexLogout);
    take(fn->findObjectsInit, kFnIndexFindObjectsInit);
    take(fn->findObjects, kFnIndexFindObjects);
    take(fn->findObjectsFinal, kFnIndexFindObjectsFinal);
    take(fn->getAttributeValue, kFnIndexGetAttributeValue);
    take(fn->signInit, kFnIndexSignInit);
    take(fn->sign, kFnIndexSign);
    return complete ? std::move(fn) : nullptr;
}

// Each bind throws on a missing symbol, so a module lacking any of these fourteen functions fails
// to load.
std::unique_ptr<Pkcs11Library::Functions> Pkcs11Library::bindByName(void* handle) {
    auto fn = std::make_unique<Functions>();
    fn->initialize = bind<FnInitialize>(handle, "C_Initialize");
    fn->finalize = bind<FnFinalize>(handle, "C_Finalize");
    fn->getSlotList = bind<FnGetSlotList>(handle, "C_GetSlotList");
    fn->getTokenInfo = bind<FnGetTokenInfo>(handle, "C_GetTokenInfo");
    fn->openSession = bind<FnOpenSession>(handle, "C_OpenSession");
    fn->closeSession = bind<FnCloseSession>(handle, "C_CloseSession");
    fn->login = bind<FnLogin>(handle, "C_Login");
    fn->logout = bind<FnLogout>(handle, "C_Logout");
    fn->findObjectsInit = bind<FnFindObjectsInit>(handle, "C_FindObjectsInit");
    fn->findObjects = bind<FnFindObjects>(handle, "C_FindObjects");
    fn->findObjectsFinal = bind<FnFindObjectsFinal>(handle, "C_FindObjectsFinal");
    fn->getAttributeValue = bind<FnGetAttributeValue>(handle, "C_GetAttributeValue");
    fn->signInit = bind<FnSignInit>(handle, "C_SignInit");
    fn->sign = bind<FnSign>(handle, "C_Sign");
    return fn;
}

// Steps run in this order: dispose the old library, find the file, check its architecture, dlopen,
// bind, initialize. The member state is assigned only after C_Initialize is accepted. A failure at
// any step therefore leaves the object unloaded, because dispose has already reset m_fn.
void Pkcs11Library::loadLocked(const std::string& rawPath) {
    if (m_fn != nullptr) dispose();
    const Platform platform = hostPlatform();
    const std::string host = NativeLibraryArch::hostArch();
    const std::string path = trim(rawPath);
    // An empty or all-blank path yields no candidates, so it ends in the "not found" message.
    const auto candidates = path.empty() ? std::vector<std::string>{} : _candidatePaths(path, platform, host);
    const auto resolved = _resolvePath(candidates);
    if (!resolved) {
        std::string message = "PKCS#11 driver file not found at \"" + path +
                              "\". Verify the path is correct and the app has permission to read it.";
        // Lists every candidate except the original path, which the message already quotes.
        if (candidates.size() > 1) message += "\nTried also: " + joined(candidates, 1);
        throw CryptoException(message);
    }

    const ArchCheck arch = NativeLibraryArch::check(*resolved, platform, host);
    // Refuses a file built for another architecture before dlopen, which would otherwise fail with
    // a less specific error.
    if (!arch.loadable()) {
        std::string message = "PKCS#11 driver architecture mismatch. The file at " + *resolved + " is " +
                              arch.fileArch.value_or("") + " but this process is " + host + ". " + "Install an " +
                              host + " build of the driver";
        // Rosetta runs x86_64 processes on Apple silicon; Linux has no such
        // translator to suggest.
        message += platform == Platform::macos ? " or run Korvessa under Rosetta." : ".";
        throw CryptoException(message);
    }

    dlerror();
    // RTLD_NOW resolves all of the driver's symbols at once, so a missing dependency fails here
    // rather than at the first Cryptoki call. RTLD_LOCAL keeps the driver's symbols out of
    // libraries loaded later.
    void* handle = dlopen(resolved->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* err = dlerror();
        throw CryptoException("Failed to load PKCS#11 driver \"" + *resolved + "\": " +
                              (err != nullptr ? err : "unknown error") + ". " + dlopenHint(platform));
    }

    // The handle is deliberately never passed to dlclose: module code may
    // have started threads or registered callbacks that outlive a Finalize.
    auto fn = bindFunctionList(handle);
    if (fn) {
        diagnostic("functions bound through C_GetFunctionList");
    } else {
        // A null result from bindFunctionList falls back to looking up each symbol by name; any
        // missing symbol throws from here.
        fn = bindByName(handle);
    }

    // A null argument: the application makes no concurrent Cryptoki calls,
    // so no locking callbacks are needed (PKCS #11 v2.40 5.4, C_Initialize).
    const CkRv rv = fn->initialize(nullptr);
    if (!initializeAccepted(rv)) throw CryptoException("C_Initialize failed: " + rvHex(rv));

    m_handle = handle;
    m_fn = std::move(fn);
    m_initialized = true;
    m_path = *resolved;
    diagnostic("library initialized from " + *resolved + ", ulongSize=" + std::to_string(kUlongSize) +
               " entrySize=" + std::to_string(kAttributeSize));
}

// Uses the standard two-call pattern: first ask for the count, then fill a buffer of that size.
// The first argument 1 asks only for slots with a token present.
Result<std::vector<Pkcs11SlotInfo>> Pkcs11Library::getSlots() {
    std::lock_guard lock(m_mutex);
    return answer<std::vector<Pkcs11SlotInfo>>([&] {
        requireLoaded();
        std::vector<Pkcs11SlotInfo> slots;
        CkUlong count = 0;
        check(m_fn->getSlotList(1, nullptr, &count), "C_GetSlotList count");
        if (count == 0) return slots;
        // A count above kMaxSlots (65536) is refused before count * kUlongSize is allocated.
        if (count > kMaxSlots) throw CryptoException("C_GetSlotList count failed: " + std::to_string(count) + " slots");

        // One native CK_ULONG per slot. For example, 3 readers with an 8-byte CK_ULONG need a
        // 24-byte buffer.
        NativeBuffer ids(count * kUlongSize);
        CkUlong written = count;
        check(m_fn->getSlotList(1, reinterpret_cast<CkUlong*>(ids.data()), &written), "C_GetSlotList");
        // Guards against a module that reports writing more ids than the buffer was sized for.
        written = std::min(written, count);
        for (CkUlong i = 0; i < written; ++i) {
            const CkUlong id = Pkcs11Abi::readUlong(ids.data(), i * kUlongSize);
            CkTokenInfoBuffer info;
            // A reader that lost its token between the two calls is left out.
            if (m_fn->getTokenInfo(id, info.data()) != kCkrOk) continue;
            slots.push_back({id, info.label(), info.manufacturerId(), info.model(), info.serialNumber(), true, info.flags(),
                             info.minPinLen(), info.maxPinLen()});
        }
        return slots;
    });
}

// Opens a read-write session; the serial flag is required by the standard for C_OpenSession.
Result<Pkcs11SessionPtr> Pkcs11Library::openSession(CkUlong slotId) {
    std::lock_guard lock(m_mutex);
    return answer<Pkcs11SessionPtr>([&] {
        requireLoaded();
        CkUlong handle = 0;
        check(m_fn->openSession(slotId, kCkfRwSession | kCkfSerialSession, nullptr, nullptr, &handle),
              "C_OpenSession");
        auto session = std::make_shared<Pkcs11Session>(Pkcs11Session{slotId, handle, false});
        // Replaces any earlier cached session for the slot. Holders of the earlier pointer keep
        // it, but it is no longer in the cache.
        m_sessions[slotId] = session;
        return session;
    });
}

// Returns the raw return value instead of a Result, so the caller can interpret PIN answers
// itself. The session is const here, so recording loggedIn is up to the caller.
CkRv Pkcs11Library::loginRaw(const Pkcs11Session& session, const SecureBuffer& pin) {
    std::lock_guard lock(m_mutex);
    if (m_fn == nullptr || !m_initialized) return kCkrCryptokiNotInitialized;
    // Exactly the PIN's bytes, no terminator; wiped and freed on every path.
    NativeBuffer pinBuffer(pin.bytes(), /*wipeOnFree=*/true);
    return m_fn->login(session.handle, kCkuUser, pinBuffer.data(), pinBuffer.size());
}

// Checks only m_fn, so logout still works while m_initialized is false.
Result<> Pkcs11Library::logout(Pkcs11Session& session) {
    std::lock_guard lock(m_mutex);
    return answer<void>([&] {
        if (m_fn == nullptr) throw CryptoException(kNotLoaded);
        const CkRv rv = m_fn->logout(session.handle);
        // CKR_USER_NOT_LOGGED_IN counts as success. Any other error throws before loggedIn is
        // cleared.
        if (rv != kCkrUserNotLoggedIn) check(rv, "C_Logout");
        session.loggedIn = false;
    });
}

Result<> Pkcs11Library::closeSession(Pkcs11Session& session) {
    std::lock_guard lock(m_mutex);
    return answer<void>([&] {
        if (m_fn == nullptr) throw CryptoException(kNotLoaded);
        if (session.loggedIn) {
            // Closing ends the login anyway; a failed logout must not keep
            // the session open.
            m_fn->logout(session.handle);
            session.loggedIn = false;
        }
        // The cache entry is removed before rv is checked, so a failed close still drops the
        // session from the cache.
        const CkRv rv = m_fn->closeSession(session.handle);
        const auto it = m_sessions.find(session.slotId);
        // Only this session leaves the cache, not a newer one of the slot.
        if (it != m_sessions.end() && it->second->handle == session.handle) m_sessions.erase(it);
        check(rv, "C_CloseSession");
    });
}

// Issues a single C_FindObjects call for up to max handles; any further matches are never fetched.
// The caller must already have called C_FindObjectsInit on the session.
std::vector<CkUlong> Pkcs11Library::collectHandles(CkUlong session, std::size_t max) {
    NativeBuffer handles(max * kUlongSize);
    CkUlong count = 0;
    const CkRv rv = m_fn->findObjects(session, reinterpret_cast<CkUlong*>(handles.data()), max, &count);
    // Every C_FindObjectsInit needs its Final, or the session stays in search
    // state and the next search answers CKR_OPERATION_ACTIVE.
    m_fn->findObjectsFinal(session);
    // Checked only after Final has run, so the search is closed even when C_FindObjects fails.
    check(rv, "C_FindObjects");
    std::vector<CkUlong> out;
    // count is clamped to max in case the module reports more than the buffer holds.
    const std::size_t n = std::min<std::size_t>(count, max);
    for (std::size_t i = 0; i < n; ++i) out.push_back(Pkcs11Abi::readUlong(handles.data(), i * kUlongSize));
    return out;
}

// Reads one attribute into a max-byte buffer. Any failure returns empty bytes, so a missing
// attribute and an empty one look the same. Example: with max 256, a reported length of 300
// returns empty.
Bytes Pkcs11Library::readAttribute(CkUlong session, CkUlong object, CkUlong type, std::size_t max) {
    NativeBuffer value(max);
    CkAttributeBuffer templ(1);
    templ.set(0, type, value.data(), max);
    if (m_fn->getAttributeValue(session, object, templ.data(), 1) != kCkrOk) return {};
    // CK_UNAVAILABLE_INFORMATION (all ones) and oversize values read as empty.
    const CkUlong length = templ.valueLength(0);
    if (length == 0 || length > max) return {};
    return value.copy(length);
}

// An object without a readable value of at most 8192 bytes gives nullopt. The search without a
// template relies on this to drop non-certificates. The id and label may come back empty.
std::optional<Pkcs11CertData> Pkcs11Library::readCertificate(CkUlong session, CkUlong object) {
    Pkcs11CertData cert;
    cert.value = readAttribute(session, object, kCkaValue, kMaxValueBytes);
    if (cert.value.empty()) return std::nullopt;
    cert.id = readAttribute(session, object, kCkaId, kMaxIdBytes);
    cert.label = decodeLabel(readAttribute(session, object, kCkaLabel, kMaxLabelBytes));
    return cert;
}

// First searches with CKA_CLASS = CKO_CERTIFICATE, collecting up to 32 handles. If the module
// rejects that template, it lists up to 64 objects and keeps those whose value can be read. An
// error reading one object is logged and skipped, never failing the whole search.
Result<std::vector<Pkcs11CertData>> Pkcs11Library::findCertificates(const Pkcs11Session& session) {
    std::lock_guard lock(m_mutex);
    return answer<std::vector<Pkcs11CertData>>([&] {
        requireLoaded();
        const CkUlong h = session.handle;
        std::vector<Pkcs11CertData> certs;

        // The class value is written in the module's native CK_ULONG layout, because the template
        // points at these bytes.
        NativeBuffer certClass(kUlongSize);
        Pkcs11Abi::writeUlong(certClass.data(), 0, kCkoCertificate);
        CkAttributeBuffer templ(1);
        templ.set(0, kCkaClass, certClass.data(), kUlongSize);
        const CkRv rv = m_fn->findObjectsInit(h, templ.data(), 1);

        if (rv == kCkrOk) {
            diagnostic("C_FindObjectsInit OK with CKA_CLASS template");
            const auto handles = collectHandles(h, kMaxCertificates);
            diagnostic("found " + std::to_string(handles.size()) + " certificates");
            for (std::size_t i = 0; i < handles.size(); ++i) {
                try {
                    if (auto cert = readCertificate(h, handles[i])) {
                        diagnostic("cert[" + std::to_string(i) + "] handle=" + std::to_string(handles[i]) +
                                   " label=" + cert->label + " valueLen=" + std::to_string(cert->value.size()));
                        certs.push_back(std::move(*cert));
                    }
                } catch (const std::exception& e) {
                    diagnostic("Error reading cert handle=" + std::to_string(handles[i]) + ": " + e.what());
                }
            }
            return certs;
        }

        // Some modules refuse a class-only template; list every object and
        // keep those that carry a value.
        diagnostic("C_FindObjectsInit with template failed: " + rvHex(rv) + ", trying no-template...");
        // Unlike the template search, a rejection here fails the whole call.
        check(m_fn->findObjectsInit(h, nullptr, 0), "C_FindObjectsInit (no template)");
        const auto handles = collectHandles(h, kMaxObjectsWithoutTemplate);
        diagnostic("no-template search found " + std::to_string(handles.size()) + " objects total");
        for (std::size_t i = 0; i < handles.size(); ++i) {
            diagnostic("trying object[" + std::to_string(i) + "] handle=" + std::to_string(handles[i]));
            try {
                auto cert = readCertificate(h, handles[i]);
                if (!cert) {
                    diagnostic("object[" + std::to_string(i) + "] not a certificate");
                    continue;
                }
                diagnostic("certificate found: label=" + cert->label +
                           ", valueLen=" + std::to_string(cert->value.size()));
                certs.push_back(std::move(*cert));
            } catch (const std::exception& e) {
                diagnostic("Error processing object handle=" + std::to_string(handles[i]) + ": " + e.what());
            }
        }
        diagnostic("found " + std::to_string(certs.size()) + " certificates from " + std::to_string(handles.size()) +
                   " objects");
        return certs;
    });
}

// Public entry point: takes the lock, checks that a library is loaded, and hands the session
// handle to findPrivateKeyLocked.
Result<CkUlong> Pkcs11Library::findPrivateKeyForCert(const Pkcs11Session& session, ByteView idBytes) {
    std::lock_guard lock(m_mutex);
    return answer<CkUlong>([&] {
        requireLoaded();
        return findPrivateKeyLocked(session.handle, idBytes);
    });
}

// Tries three ways in order: a search with a template of private-key class plus the certificate's
// CKA_ID, then a byte comparison against every visible private key, then the only key when exactly
// one exists. Example: keys with ids 01 and 02 and a certificate id of 03 end in the final
// exception; a single key with id 05 is returned for certificate 03.
CkUlong Pkcs11Library::findPrivateKeyLocked(CkUlong h, ByteView idBytes) {
    NativeBuffer keyClass(kUlongSize);
    Pkcs11Abi::writeUlong(keyClass.data(), 0, kCkoPrivateKey);

    // 1. The key that shares the certificate's CKA_ID (the usual pairing,
    //    PKCS #11 v2.40 4.4 "CKA_ID ... to distinguish multiple key pairs").
    {
        NativeBuffer id(idBytes);
        CkAttributeBuffer templ(2);
        templ.set(0, kCkaClass, keyClass.data(), kUlongSize);
        templ.set(1, kCkaId, id.data(), idBytes.size());
        const CkRv rv = m_fn->findObjectsInit(h, templ.data(), 2);
        if (rv == kCkrOk) {
            // Takes only the first match, even if several keys share the id.
            const auto found = collectHandles(h, 1);
            if (!found.empty()) {
                diagnostic("private key matched by CKA_ID strict template, handle=" + std::to_string(found[0]));
                return found[0];
            }
        } else {
            diagnostic("C_FindObjectsInit (priv by CKA_ID) failed: " + rvHex(rv));
        }
    }

    // 2. Every private key the session can see, compared on our side.
    std::vector<Pkcs11KeyHandle> keys;
    {
        CkAttributeBuffer templ(1);
        templ.set(0, kCkaClass, keyClass.data(), kUlongSize);
        const CkRv rv = m_fn->findObjectsInit(h, templ.data(), 1);
        if (rv == kCkrOk) {
            for (const CkUlong handle : collectHandles(h, kMaxPrivateKeys))
                keys.push_back({handle, readAttribute(h, handle, kCkaId, kMaxIdBytes),
                                decodeLabel(readAttribute(h, handle, kCkaLabel, kMaxLabelBytes))});
        } else {
            diagnostic("C_FindObjectsInit (enum priv keys) failed: " + rvHex(rv));
        }
    }
    diagnostic("enumerated " + std::to_string(keys.size()) + " private key object(s) on token");
    for (const auto& k : keys)
        diagnostic("  key handle=" + std::to_string(k.handle) + " idHex=" + toHex(k.id) + " label=\"" + k.label +
                   "\"");

    // A token shows no private keys here when the session is not logged in, hence the hint about
    // the PIN.
    if (keys.empty()) throw CryptoException("No private key objects visible on token. Ensure PIN login succeeded.");

    for (const auto& k : keys) {
        // The four-iterator std::equal also requires equal lengths, so an empty certificate id
        // only matches a key whose id is empty.
        if (std::equal(k.id.begin(), k.id.end(), idBytes.begin(), idBytes.end())) {
            diagnostic("private key matched by exact CKA_ID byte compare, handle=" + std::to_string(k.handle));
            return k.handle;
        }
    }
    if (keys.size() == 1) {
        diagnostic("only one private key on token, using handle=" + std::to_string(keys[0].handle) + " as fallback");
        return keys[0].handle;
    }
    throw CryptoException("No matching private key found for this certificate");
}

// C_SignInit starts the operation. The C_Sign call with a null buffer only returns the length and
// leaves the operation active. The second C_Sign then produces the signature and ends the
// operation. Errors throw SigningException.
Result<Bytes> Pkcs11Library::sign(const Pkcs11Session& session, CkUlong key, ByteView data, CkUlong mechanism) {
    std::lock_guard lock(m_mutex);
    return answer<Bytes>([&] {
        requireLoaded();
        CkMechanismBuffer mech(mechanism);
        checkSigning(m_fn->signInit(session.handle, mech.data(), key), "C_SignInit");
        NativeBuffer input(data);
        // PKCS #11 v2.40 5.2 "Conventions for functions returning output in a
        // variable-length buffer": a null buffer asks for the length.
        CkUlong length = 0;
        checkSigning(m_fn->sign(session.handle, input.data(), data.size(), nullptr, &length), "C_Sign (get length)");
        NativeBuffer signature(length);
        CkUlong written = length;
        checkSigning(m_fn->sign(session.handle, input.data(), data.size(), signature.data(), &written), "C_Sign");
        // Copies only what the module reports writing, never more than the buffer. For example, a
        // 256-byte buffer with 256 written copies all 256 bytes.
        return signature.copy(std::min(written, length));
    });
}

// Ignores every return value, so one failing session does not stop the others from closing. It
// does not check m_fn itself; reinitialize and dispose call it with m_mutex held and only once
// m_fn is set.
void Pkcs11Library::closeAllSessions(bool logoutFirst) noexcept {
    for (auto& [slot, session] : m_sessions) {
        if (logoutFirst && session->loggedIn) m_fn->logout(session->handle);
        m_fn->closeSession(session->handle);
        session->loggedIn = false;
    }
    m_sessions.clear();
}

// Closes all cached sessions, finalizes, and initializes again without reloading the file. If
// C_Initialize fails, m_fn stays bound but m_initialized stays false, so isLoaded is false and
// another reinitialize can retry.
Result<> Pkcs11Library::reinitialize() {
    std::lock_guard lock(m_mutex);
    return answer<void>([&] {
        if (m_fn == nullptr) throw CryptoException(kNotLoaded);
        // No logout first, since C_Finalize ends every login anyway.
        closeAllSessions(false);
        if (m_initialized) m_fn->finalize(nullptr);
        m_initialized = false;
        const CkRv rv = m_fn->initialize(nullptr);
        if (!initializeAccepted(rv)) throw CryptoException("C_Initialize failed: " + rvHex(rv));
        m_initialized = true;
        diagnostic("library reinitialized");
    });
}

// Logs out and closes every cached session, then finalizes if initialized and drops the bound
// functions. This leaves the object as if load had never run, and a second call does nothing more.
void Pkcs11Library::dispose() {
    std::lock_guard lock(m_mutex);
    if (m_fn != nullptr) {
        closeAllSessions(true);
        if (m_initialized) m_fn->finalize(nullptr);
    }
    m_sessions.clear();
    m_initialized = false;
    m_fn.reset();
    m_handle = nullptr;
}

}  // namespace korvessa
