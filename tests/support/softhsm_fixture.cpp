/*
 * Prepares SoftHSM2 tokens for tests and checks token signatures with OpenSSL. One function-local
 * Provisioned, built on the first call to provisioned(), checks for the tools and the module,
 * provisions into a shared cache folder under a file lock unless the cache is fresh, copies the
 * tokens into a per-process temporary folder and points SOFTHSM2_CONF at that copy. SoftHsm's
 * static members read that single object, and a non-empty reason means the tokens cannot be used.
 * The verify helpers rebuild the public key from a DER certificate and report any failure as
 * false.
 */
#include "support/softhsm_fixture.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <cstdlib>
#include <memory>

#include "core/base/file_util.h"
#include "support/openssl_test_pki.h"
#include "support/temp_dir.h"

namespace korvessa::test {
namespace fs = std::filesystem;
namespace {

// Splits PATH on colons and skips empty entries: "/usr/bin::/bin" checks /usr/bin/tool and then
// /bin/tool. The tool must be executable.
bool onPath(const char* tool) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
        // The last segment has no colon after it, so the loop ends here.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Provisioning takes about a second, and ctest runs every test case in its
// own process: the tokens are made once per build in a cache folder (under a
// file lock, as ctest may run cases in parallel) and each process works on a
// private copy. The cache is remade when the script changes or after a day,
// well inside the certificates' validity.
struct Provisioned {
    // Holds this process's copy of the tokens for as long as the static Provisioned lives.
    TempDir dir;
    // Empty when the tokens are ready, otherwise the first problem found.
    std::string reason;

    Provisioned() {
        for (const char* tool : {"softhsm2-util", "pkcs11-tool", "openssl"}) {
            if (!onPath(tool)) {
                reason = std::string(tool) + " not found (Debian packages softhsm2, opensc, openssl)";
                return;
            }
        }
        if (!fs::exists(SoftHsm::kModule)) {
            reason = std::string("SoftHSM2 module not found at ") + SoftHsm::kModule;
            return;
        }
        const fs::path cache = KORVESSA_SOFTHSM_CACHE;
        std::error_code ec;
        // An error is ignored here; a missing folder shows up when the lock file cannot be opened.
        fs::create_directories(cache, ec);
        // The lock is held through the freshness check, provisioning and the copy, so no process
        // copies a cache that another is still writing; flock with LOCK_EX waits for the holder.
        const int lockFd = ::open((cache / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
            reason = "cannot lock " + cache.string();
            if (lockFd >= 0) ::close(lockFd);
            return;
        }
        if (!fresh(cache)) reason = provision(cache);
        if (reason.empty()) {
            const fs::path out = dir.path() / "hsm";
            // Copying into a private folder keeps each process's token changes away from the cache
            // and from other processes.
            fs::copy(cache / "hsm", out, fs::copy_options::recursive, ec);
            if (ec) reason = "cannot copy the provisioned tokens: " + ec.message();
            else writeFileText(out / "softhsm2.conf", "directories.tokendir = " + (out / "tokens").string() +
                                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
            // Before any C_Initialize of SoftHSM in this process.
            ::setenv("SOFTHSM2_CONF", (out / "softhsm2.conf").c_str(), 1);
        }
        ::flock(lockFd, LOCK_UN);
        ::close(lockFd);
    }

    // Changing the provisioning script's text or the module path changes the stamp, which forces
    // the tokens to be remade.
    static std::string stamp() {
        return std::to_string(std::hash<std::string>{}(readFileText(KORVESSA_SOFTHSM_PROVISION))) + " " +
               SoftHsm::kModule;
    }

    // Stale when the stamp is missing, unreadable, older than 24 hours, or holds a different
    // value.
    static bool fresh(const fs::path& cache) {
        std::error_code ec;
        const auto written = fs::last_write_time(cache / "stamp", ec);
        if (ec || fs::file_time_type::clock::now() - written > std::chrono::hours(24)) return false;
        try {
            return readFileText(cache / "stamp") == stamp();
        } catch (const std::exception&) {
            return false;
        }
    }

    // The old tokens and stamp are removed first, so a failed run leaves no stamp and the next
    // process tries again.
    static std::string provision(const fs::path& cache) {
        std::error_code ec;
        fs::remove_all(cache / "hsm", ec);
        fs::remove(cache / "stamp", ec);
        const fs::path log = cache / "provision.log";
        // Each path is wrapped in single quotes for the shell, and all output goes to the log
        // returned on failure.
        const std::string command = std::string("SOFTHSM_MODULE='") + SoftHsm::kModule + "' sh '" +
                                    KORVESSA_SOFTHSM_PROVISION + "' '" + (cache / "hsm").string() + "' >'" +
                                    log.string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) return "provisioning failed: " + readFileText(log);
        // The stamp is written only after the script succeeds.
        writeFileText(cache / "stamp", stamp());
        return "";
    }
};

// A function-local static is built once, on first use, with thread-safe initialisation.
Provisioned& provisioned() {
    static Provisioned p;
    return p;
}

// Null when the bytes do not parse as a certificate.
EvpPkey publicKey(ByteView certDer) {
    const unsigned char* p = certDer.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
    if (!cert) return nullptr;
    return EvpPkey(X509_get_pubkey(cert.get()));
}

}  // namespace

const std::string& SoftHsm::unavailableReason() { return provisioned().reason; }
const fs::path& SoftHsm::dir() {
    // Computed once, and its first use triggers provisioning.
    static const fs::path d = provisioned().dir.path() / "hsm";
    return d;
}
Bytes SoftHsm::file(const std::string& name) { return readFileBytes(dir() / name); }

// Returns the first slot whose label matches, or nullopt when the slot list fails or nothing
// matches.
std::optional<pkcs11::CkUlong> SoftHsm::slotOf(Pkcs11Library& library, const std::string& label) {
    const auto slots = library.getSlots();
    if (slots.isFailure()) return std::nullopt;
    for (const auto& s : slots.value())
        if (s.label == label) return s.slotId;
    return std::nullopt;
}

Bytes sha256(ByteView data) {
    Bytes out(32);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

bool verifyRsaSha256(ByteView certDer, ByteView digest, ByteView signature) {
    const EvpPkey key = publicKey(certDer);
    if (!key) return false;
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // With a signature digest set, RSA verification checks the PKCS #1 v1.5
    // encoding of DigestInfo { sha256, digest } (RFC 8017 9.2).
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

// Odd lengths are rejected because r and s take equal halves: 64 bytes give r from bytes 0–31 and
// s from bytes 32–63.
bool verifyEcdsaRaw(ByteView certDer, ByteView digest, ByteView signature) {
    const EvpPkey key = publicKey(certDer);
    if (!key || signature.size() % 2 != 0) return false;
    // CKM_ECDSA answers r || s, each the size of the group order; OpenSSL
    // verifies the DER SEQUENCE { r INTEGER, s INTEGER } (RFC 3279 2.2.3).
    const std::size_t half = signature.size() / 2;
    EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
    // ECDSA_SIG_set0 owns r and s only on success, so they are freed here when any step fails.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    const bool ok = derLen > 0 && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), digest.data(), digest.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

}  // namespace korvessa::test
