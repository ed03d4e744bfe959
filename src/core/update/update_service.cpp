/*
 * Checks for, downloads and applies updates in the way the running copy was installed. check()
 * fetches a signed manifest with a bounded GET. It then requires that the manifest answers this
 * exact query and offers a strictly newer valid version. download() streams the package into a
 * freshly emptied private staging folder, capping its size and hashing the bytes as they are
 * written. For a user-archive install, extract() unpacks beside the install folder and
 * launchInstaller() starts a detached bash script that swaps the folders after this process has
 * exited; for a Debian install, openPackage() hands the staged .deb to the desktop opener. Every
 * public step calls _requireUpdatable first, so development builds and unsupported installs fail
 * before any network or disk work.
 */
#include "core/update/update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "build_config.h"
#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "core/net/server_reply.h"
#include "core/update/archive_extractor.h"
#include "core/update/detached_process.h"
#include "core/update/version_compare.h"

namespace korvessa::update {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Percent-encodes every byte outside the RFC 3986 unreserved set, so "linux arm" becomes
// "linux%20arm". Non-ASCII input is encoded byte by byte, so 0xC3 gives "%C3".
std::string percentEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            // The high nibble comes first, then the low one: '/' (0x2F) gives '2' and then 'F'.
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

// A member present (and not null) with another type than the table gives
// makes the manifest unreadable.
void requireTypes(const Json& doc) {
    // Only the type is checked here. Absent or null members pass, and textOf later reads them as
    // empty strings.
    static const char* const kStrings[] = {"latest", "current", "platform", "channel", "downloadUrl", "sha256",
                                           "releaseNotes", "minRequired", "publishedAt", "message"};
    for (const char* key : kStrings) {
        const auto it = doc.find(key);
        if (it != doc.end() && !it->is_null() && !it->is_string())
            throw std::runtime_error(std::string("Update manifest: \"") + key + "\" is not a string");
    }
    // Only the type of "size" is checked here; download() checks its sign and range.
    const auto size = doc.find("size");
    if (size != doc.end() && !size->is_null() && !size->is_number())
        throw std::runtime_error("Update manifest: \"size\" is not a number");
}

// Returns an empty string for a missing, null or non-string member, so callers can compare without
// a separate presence check.
std::string textOf(const Json& doc, const char* key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Requires exactly 64 lowercase hex digits, the text form of a 32-byte SHA-256 digest. download()
// lowercases the manifest value first, so an uppercase digest also passes.
bool isLowerHex64(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Returns the machine field of uname, such as "x86_64"; if uname fails, the server is sent
// "unknown".
std::string machineArch() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
}

}  // namespace

// The installation is probed once, here, from the running executable. The pid stored is this
// process's own, and the apply script later waits for that pid to exit.
UpdateService::Config UpdateService::defaultConfig(Platform platform, const EnvLookup& env) {
    Config c;
    c.endpoint = std::string("https://") + build::kServerHost + "/updates.php";
    c.currentVersion = build::kVersion;
    c.platform = platform == Platform::macos ? "macos" : "linux";
    c.arch = machineArch();
    c.keys = net::ManifestKeys::ofBuild();
    c.stagingDir = fs::path(paths::supportDir(platform, env)) / "update-staging";
    c.installation = InstallationDetector::detect(InstallationDetector::runningProbe());
    c.applicationPid = static_cast<int>(::getpid());
    return c;
}

UpdateService::UpdateService(Config config) : m_config(std::move(config)) {}

// Only a Debian install takes "deb". Every other kind reports "tar", including the kinds that
// _requireUpdatable rejects. The same choice also picks the extension of the staged file.
std::string UpdateService::packageFormat() const {
    return m_config.installation.kind == InstallKind::debPackage ? "deb" : "tar";
}

// Every operation calls this first. The throw after the switch covers a value outside the four
// listed kinds.
void UpdateService::_requireUpdatable() const {
    switch (m_config.installation.kind) {
        case InstallKind::debPackage:
        case InstallKind::userArchive: return;
        case InstallKind::developmentBuild: throw std::runtime_error(kDevelopmentBuild);
        case InstallKind::unsupported: throw std::runtime_error(kUnsupportedInstall);
    }
    throw std::runtime_error(kUnsupportedInstall);
}

// Each value is percent-encoded, so a channel such as "beta&x" cannot add a parameter of its own.
// Example: endpoint?platform=linux&channel=stable&current=1.4.0&arch=x86_64&format=tar.
std::string UpdateService::_checkUrl() const {
    return m_config.endpoint + "?platform=" + percentEncode(m_config.platform) +
           "&channel=" + percentEncode(m_config.channel) + "&current=" + percentEncode(m_config.currentVersion) +
           "&arch=" + percentEncode(m_config.arch) + "&format=" + percentEncode(packageFormat());
}

UpdateInfo UpdateService::check() const {
    _requireUpdatable();
    // A client set in Config is used when present; otherwise the shared instance is used.
    const net::SecureHttp& http = m_config.http ? *m_config.http : net::SecureHttp::shared();
    // The body is capped at kMaxManifestBytes and the request at kCheckTimeout. The signature is
    // verified against the build's keys before any member is read.
    const auto response = net::ServerReply::getBounded(http, _checkUrl(), kCheckTimeout, kMaxManifestBytes,
                                                       "Update manifest is larger than 1 MiB");
    const Json doc = net::ServerReply::signedManifest(response, m_config.keys, kManifestMismatch);
    requireTypes(doc);
    // A signed answer to another question (an old one replayed, another
    // platform's or channel's) is no answer to this one.
    if (textOf(doc, "current") != m_config.currentVersion || textOf(doc, "platform") != m_config.platform ||
        textOf(doc, "channel") != m_config.channel)
        throw std::runtime_error("Update manifest does not answer this request (current version, platform or channel differ)");
    UpdateInfo info = UpdateInfo::fromJson(doc);
    // When no update is available, the info is returned without the version checks below.
    if (!info.available) return info;
    const std::string latest = info.latest.value_or("");
    if (!isValidVersionText(latest)) throw std::runtime_error("Update manifest names no valid version");
    // The offered version must be strictly newer; an equal or older one throws. For example,
    // latest 1.3.9 against current 1.4.0 compares negative, so the manifest is refused.
    if (compareVersions(latest, m_config.currentVersion) <= 0)
        throw std::runtime_error("Update manifest offers no newer version (latest " + latest + ", current " +
                                 m_config.currentVersion + ")");
    return info;
}

fs::path UpdateService::download(const UpdateInfo& info, const Progress& onProgress) const {
    _requireUpdatable();
    const std::string url = info.downloadUrl.value_or("");
    if (url.empty()) throw std::runtime_error("Update has no download URL");
    if (toLowerAscii(url).rfind("https://", 0) != 0) throw std::runtime_error("Update download URL is not HTTPS");
    if (!info.sha256 || info.sha256->empty()) throw std::runtime_error("Update has no SHA-256 digest");
    const std::string expected = toLowerAscii(*info.sha256);
    if (!isLowerHex64(expected)) throw std::runtime_error("Update SHA-256 digest is malformed");
    const std::string latest = info.latest.value_or("");
    // The version is validated again because it becomes part of the staged file name. The allowed
    // characters exclude '/', so the name cannot leave the staging folder.
    if (!isValidVersionText(latest)) throw std::runtime_error("Update manifest names no valid version");
    // A negative size, or one over 512 MiB, is refused. A size of 0 means none was announced, and
    // the transfer limit then falls back to kMaxPackageBytes.
    if (info.size < 0 || static_cast<std::uint64_t>(info.size) > kMaxPackageBytes)
        throw std::runtime_error("Update package is larger than 512 MiB");
    const std::uint64_t limit = info.size > 0 ? static_cast<std::uint64_t>(info.size) : kMaxPackageBytes;

    std::error_code ec;
    // Emptying the folder first removes earlier downloads and scripts. A failure to remove is
    // ignored here; it shows up in the creation step or in the O_EXCL open.
    fs::remove_all(m_config.stagingDir, ec);
    if (!createPrivateDirectories(m_config.stagingDir))
        throw std::runtime_error("Cannot create " + m_config.stagingDir.string());
    const fs::path file =
        m_config.stagingDir / ("release-" + latest + (packageFormat() == "deb" ? ".deb" : ".tar.gz"));
    // O_EXCL with mode 0600 means this call must create the file. Anything already at the path
    // makes the open fail instead of being written through.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) throwFileError("Cannot create", file, errno);
    // The descriptor is closed before the file is removed. Every failure path below calls this, so
    // no partial package stays in staging.
    const auto discard = [&] {
        fd.reset();
        std::error_code removeEc;
        fs::remove(file, removeEc);
    };

    crypto::Hasher hasher(crypto::DigestKind::sha256);
    std::uint64_t received = 0;
    // A total of 0 tells onProgress that the size is unknown.
    const std::uint64_t total = info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
    bool tooLarge = false;
    // Nothing may be thrown through libcurl's C callback: a failure to write
    // is kept and raised once the transfer has stopped.
    std::exception_ptr sinkError;
    net::HttpRequest request;
    request.url = url;
    // No limit on the whole transfer (a large package on a slow line may
    // take long), but one on silence: a server that stops sending.
    request.stallTimeout = m_config.stallTimeout;
    net::HttpResponse response;
    try {
        const net::SecureHttp& http = m_config.http ? *m_config.http : net::SecureHttp::shared();
        response = http.send(request, [&](ByteView chunk) {
            // The limit is checked before writing. With limit 1000, 900 bytes received and a
            // 200-byte chunk, the chunk is dropped and false stops the transfer. The flag lets the
            // handler below tell this case from a network error.
            if (received + chunk.size() > limit) {
                tooLarge = true;
                return false;
            }
            try {
                // The chunk is written before it is hashed, so the digest covers exactly the bytes
                // on disk.
                writeAll(fd.get(), chunk, file);
                hasher.update(chunk);
                received += chunk.size();
                if (onProgress) onProgress(received, total);
                return true;
            } catch (...) {
                sinkError = std::current_exception();
                return false;
            }
        });
    } catch (const net::HttpError& e) {
        discard();
        // A stored write error, or the size flag, explains the stop better than the HTTP error
        // text, so those are raised first.
        if (sinkError) std::rethrow_exception(sinkError);
        if (tooLarge)
            throw std::runtime_error(info.size > 0 ? "Download stopped: the package is larger than the announced " +
                                                         std::to_string(info.size) + " bytes"
                                                   : std::string("Download stopped: the package is larger than 512 MiB"));
        throw std::runtime_error(std::string("Download failed: ") + e.what());
    } catch (...) {
        discard();
        throw;
    }
    // A non-200 body has already been written and hashed by this point; it is deleted here.
    if (response.status != 200) {
        discard();
        throw std::runtime_error("Download failed: HTTP " + std::to_string(response.status));
    }
    // With an announced size, the byte count must match it exactly. For example, 700 of 1000 bytes
    // is refused even if the transfer itself reported success.
    if (info.size > 0 && received != static_cast<std::uint64_t>(info.size)) {
        discard();
        throw std::runtime_error("Download incomplete: received " + std::to_string(received) + " of " +
                                 std::to_string(info.size) + " bytes");
    }
    // close() can report delayed write errors, so its result is checked before the file is used.
    if (fd.close() != 0) {
        const int err = errno;
        discard();
        throwFileError("Cannot write", file, err);
    }
    const std::string actual = toHex(hasher.finish());
    // A mismatch deletes the file, so the only path ever returned is one whose digest equals the
    // manifest's.
    if (actual != expected) {
        discard();
        throw std::runtime_error("SHA-256 mismatch (expected " + expected + ", got " + actual + ")");
    }
    return file;
}

// Builds the sibling of the install folder with ".new" appended: /home/u/apps/korvessa gives
// /home/u/apps/korvessa.new. Both extract and launchInstaller derive it here, so they agree
// without sharing state.
fs::path UpdateService::_replacementFolder() const {
    const fs::path& root = m_config.installation.root;
    return root.parent_path() / (root.filename().string() + ".new");
}

fs::path UpdateService::extract(const fs::path& package) const {
    _requireUpdatable();
    if (m_config.installation.kind != InstallKind::userArchive)
        throw std::runtime_error("This installation is updated through the system's package manager");
    const fs::path replacement = _replacementFolder();
    std::error_code ec;
    // Any earlier unpacked folder is removed first. ArchiveExtractor::extract then writes into
    // this path.
    fs::remove_all(replacement, ec);  // what an earlier attempt left
    ArchiveExtractor::extract(package, replacement);
    const fs::path relative = m_config.installation.relativeExecutable;
    struct stat st{};
    // lstat, not stat, is used, so a symlink at the program's path is refused. A missing,
    // non-regular or non-owner-executable file is refused as well. The unpacked folder is removed
    // before the throw.
    if (::lstat((replacement / relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        fs::remove_all(replacement, ec);
        throw std::runtime_error("Update package does not hold the program " + relative.string());
    }
    // The next update must recognise the install as well.
    const fs::path marker = replacement / InstallationDetector::kUserInstallMarker;
    // The marker is written only if the archive lacks it, as an empty file with mode 0644.
    if (!fs::exists(marker, ec)) writeFileText(marker, "", 0644);
    return replacement;
}

// Quotes a value for bash. Nothing is special inside single quotes, so each embedded quote closes
// the string, adds an escaped quote and reopens it: o'neil becomes 'o'\''neil'.
std::string UpdateService::_qsh(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

// Writes the script that runs after this process quits. Paths are quoted with _qsh and the pid is
// a decimal number, so none of them is read as shell syntax. It waits for the pid, moves the
// install to .bak and moves the replacement into place. It restores .bak if that fails or the
// program is not executable, and restarts the program whenever the wait succeeded.
std::string UpdateService::_applyScript(const ApplyPlan& p) {
    const std::string log = _qsh(p.log.string()), target = _qsh(p.target.string()), backup = _qsh(p.backup.string()),
                      replacement = _qsh(p.replacement.string()), app = _qsh(p.app.string()),
                      staging = _qsh(p.staging.string()), pid = std::to_string(p.pid);
    std::string s;
    const auto line = [&](const std::string& text) { s += text + "\n"; };
    line("#!/usr/bin/env bash");
    line("# Puts the unpacked update in place once Korvessa has quit, and starts it again.");
    // Only set -u is used, without -e, so each failing command is handled by its own if or ||
    // branch.
    line("set -u");
    line("LOG=" + log);
    line("note() { echo \"[$(date)] $*\" >> \"$LOG\"; }");
    // The program itself, never through a file opener: one copy, this one.
    line("start_app() { note \"restart\"; " + app + " < /dev/null >> \"$LOG\" 2>&1 & }");
    line("note \"update start\"");
    // kill -0 only tests whether the pid still exists. With one-second sleeps, the application
    // gets about 30 seconds to quit.
    line("for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30; do");
    line("  if ! kill -0 " + pid + " 2>/dev/null; then break; fi");
    line("  sleep 1");
    line("done");
    line("if kill -0 " + pid + " 2>/dev/null; then");
    line("  note \"the application is still running; update abandoned\"");
    line("  rm -rf " + replacement);
    line("  exit 1");
    line("fi");
    line("note \"swapping folders\"");
    // An earlier backup is removed so that mv renames the folder, rather than moving it into an
    // existing .bak directory.
    line("rm -rf " + backup);
    line("if ! mv " + target + " " + backup + " >> \"$LOG\" 2>&1; then");
    line("  note \"cannot move the old version aside\"");
    line("  rm -rf " + replacement);
    line("  start_app");
    line("  exit 1");
    line("fi");
    // The -x test also catches a swap whose result lacks an executable program.
    line("if ! mv " + replacement + " " + target + " >> \"$LOG\" 2>&1 || [ ! -x " + app + " ]; then");
    line("  note \"the new version could not be put in place, restoring the old one\"");
    line("  if [ -e " + target + " ]; then rm -rf " + target + "; fi");
    line("  mv " + backup + " " + target + " >> \"$LOG\" 2>&1 || note \"restoring failed\"");
    line("  start_app");
    line("  exit 1");
    line("fi");
    line("start_app");
    line("note \"cleanup\"");
    // Staging, including this script and its log, is removed only after a successful swap; the
    // failure paths keep the log.
    line("rm -rf " + staging + " >/dev/null 2>&1 || true");
    line("exit 0");
    return s;
}

// Checks everything the script cannot recover from while the caller is still running. The folder
// must resolve to _replacementFolder and its program must be executable. The shell must be
// runnable, and the install's parent must be writable, because both renames happen there.
void UpdateService::launchInstaller(const fs::path& folder) const {
    _requireUpdatable();
    const Installation& inst = m_config.installation;
    if (inst.kind != InstallKind::userArchive)
        throw std::runtime_error("This installation is updated through the system's package manager");
    std::error_code ec;
    const fs::path replacement = _replacementFolder();
    if (fs::weakly_canonical(folder, ec) != fs::weakly_canonical(replacement, ec))
        throw std::runtime_error("The update was not unpacked beside the install: " + folder.string());
    if (::access((replacement / inst.relativeExecutable).c_str(), X_OK) != 0)
        throw std::runtime_error("Update package does not hold the program " + inst.relativeExecutable.string());
    if (::access(m_config.shell.c_str(), X_OK) != 0) throw std::runtime_error("Cannot run " + m_config.shell.string());
    if (::access(inst.root.parent_path().c_str(), W_OK) != 0)
        throw std::runtime_error("Cannot write to " + inst.root.parent_path().string());

    ApplyPlan plan;
    plan.target = inst.root;
    // The backup sits beside the install (korvessa.bak next to korvessa), so both moves are
    // renames within one parent folder.
    plan.backup = inst.root.parent_path() / (inst.root.filename().string() + ".bak");
    plan.replacement = replacement;
    plan.app = inst.root / inst.relativeExecutable;
    plan.staging = m_config.stagingDir;
    plan.log = m_config.stagingDir / "apply-update.log";
    plan.pid = m_config.applicationPid;
    // Staging is created again in case it has gone since the download. The script is written with
    // mode 0700 and run by the configured shell, detached from this process.
    if (!createPrivateDirectories(m_config.stagingDir))
        throw std::runtime_error("Cannot create " + m_config.stagingDir.string());
    const fs::path script = m_config.stagingDir / "apply-update.sh";
    writeFileText(script, _applyScript(plan), 0700);
    startDetached(m_config.shell, {script.string()});
}

void UpdateService::openPackage(const fs::path& package) const {
    _requireUpdatable();
    if (m_config.installation.kind != InstallKind::debPackage)
        throw std::runtime_error("This installation is not a Debian package");
    std::error_code ec;
    // The package must lie directly in the staging folder and be a regular file.
    if (fs::weakly_canonical(package, ec).parent_path() != fs::weakly_canonical(m_config.stagingDir, ec) ||
        !fs::is_regular_file(package, ec))
        throw std::runtime_error("Not a downloaded update: " + package.string());
    char head[8] = {};
    std::ifstream in(package, std::ios::binary);
    // Every .deb is an ar archive, which begins with this 8-byte signature.
    if (!in.read(head, sizeof head) || std::string_view(head, sizeof head) != "!<arch>\n")
        throw std::runtime_error("Update package is not a Debian package");
    // xdg-open is tried first, and gio only when xdg-open is not found. The opener runs detached,
    // and the outcome of the install is not reported back.
    if (const auto opener = findProgram("xdg-open")) return startDetached(*opener, {package.string()});
    if (const auto gio = findProgram("gio")) return startDetached(*gio, {"open", package.string()});
    throw std::runtime_error("No software installer was found. Install " + package.string() +
                             " with the system's package manager.");
}

}  // namespace korvessa::update
