/*
 * Registers the host with browsers by writing a manifest JSON file into each browser's
 * native-messaging folder, and removes or inspects those files. browsers() picks the folders: the
 * fixed system-wide ones when systemWide is set, otherwise per-user ones under HOME and, on Linux,
 * XDG_CONFIG_HOME. install first checks every typed extension id. It then builds one manifest text
 * with _buildManifestBody and writes it into each chosen folder through writeAtomically. uninstall
 * deletes the same file names, and status reads them back.
 */
#include "core/browser/nmh_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "build_config.h"
#include "core/base/bytes.h"
#include "core/base/uuid.h"

namespace korvessa {
namespace fs = std::filesystem;
namespace {

// Joins names with ", ", with no separator before the first.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Whole or not at all: a browser never reads half a manifest.
bool writeAtomically(const fs::path& file, const std::string& text) {
    // The temporary file lives in the target's own folder, so the rename below stays on one
    // filesystem and swaps the manifest in one step; the dot and random id keep it hidden and
    // unique.
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + "." + uuidV4() + ".tmp");
    // O_EXCL refuses an existing file, so a stray file or link of that name is never written
    // through.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;  // whatever the umask
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename publishes the name, so a crash leaves either the
    // old manifest or the new one whole.
    ok = ok && ::fsync(fd) == 0;
    // Close runs even after an earlier failure, and its result still counts.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
    // On any failure the temporary file is removed and an existing manifest is left untouched.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

NmhInstaller::NmhInstaller(Options options) : m_options(std::move(options)) {}

bool NmhInstaller::isChromiumId(const std::string& id) {
    if (id.size() != 32) return false;
    for (const char c : id)
        if (c < 'a' || c > 'p') return false;
    return true;
}

bool NmhInstaller::isFirefoxId(const std::string& id) {
    static const std::regex email(R"(^[A-Za-z0-9._+\-]+@[A-Za-z0-9.\-]+$)");
    static const std::regex guid(R"(^\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}$)");
    // Both patterns are anchored, so the whole id must match; the length test runs first.
    return id.size() <= 255 && (std::regex_match(id, email) || std::regex_match(id, guid));
}

std::vector<NmhBrowserInstall> NmhInstaller::systemBrowsers(Platform platform) {
    if (platform == Platform::macos) {
        const fs::path lib = "/Library";
        return {{"Google Chrome", {}, lib / "Google/Chrome/NativeMessagingHosts"},
                {"Microsoft Edge", {}, lib / "Microsoft/Edge/NativeMessagingHosts"},
                {"Chromium", {}, lib / "Application Support/Chromium/NativeMessagingHosts"},
                {"Brave", {}, lib / "Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                {"Mozilla Firefox", {}, lib / "Application Support/Mozilla/NativeMessagingHosts"}};
    }
    // System folders have an empty configRoot: in system-wide mode install and status never
    // consult it.
    return {{"Google Chrome", {}, "/etc/opt/chrome/native-messaging-hosts"},
            {"Microsoft Edge", {}, "/etc/opt/edge/native-messaging-hosts"},
            {"Chromium", {}, "/etc/chromium/native-messaging-hosts"},
            {"Brave", {}, "/etc/opt/brave.com/brave/native-messaging-hosts"},
            {"Mozilla Firefox", {}, "/usr/lib/mozilla/native-messaging-hosts"}};
}

std::vector<NmhBrowserInstall> NmhInstaller::browsers() const {
    if (m_options.systemWide) return systemBrowsers(m_options.platform);
    // An unset HOME gives an empty base and relative paths; install and uninstall refuse that case
    // before calling here.
    const fs::path home = m_options.env("HOME").value_or("");
    if (m_options.platform == Platform::macos) {
        const fs::path support = home / "Library/Application Support";
        auto row = [&](const char* name, const char* root) {
            return NmhBrowserInstall{name, support / root, support / root / "NativeMessagingHosts"};
        };
        return {row("Google Chrome", "Google/Chrome"), row("Microsoft Edge", "Microsoft Edge"),
                row("Chromium", "Chromium"), row("Brave", "BraveSoftware/Brave-Browser"),
                row("Mozilla Firefox", "Mozilla")};
    }
    // The Chromium family keeps its profile under $XDG_CONFIG_HOME.
    fs::path config = home / ".config";
    // XDG_CONFIG_HOME is used only when absolute; otherwise ~/.config. Firefox ignores it and
    // stays under ~/.mozilla.
    if (auto xdg = m_options.env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) config = *xdg;
    auto row = [&](const char* name, const char* root) {
        return NmhBrowserInstall{name, config / root, config / root / "NativeMessagingHosts"};
    };
    return {row("Google Chrome", "google-chrome"), row("Microsoft Edge", "microsoft-edge"), row("Chromium", "chromium"),
            row("Brave", "BraveSoftware/Brave-Browser"),
            {"Mozilla Firefox", home / ".mozilla", home / ".mozilla/native-messaging-hosts"}};
}

nlohmann::ordered_json NmhInstaller::_buildManifestBody(const std::vector<std::string>& extensionIds) const {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    // Ids are trimmed, blanks dropped and duplicates kept once in first-seen order: built-in ids
    // first, then typed ones, so retyping a built-in id changes nothing.
    auto add = [&](const std::string& raw) {
        const std::string id = trim(raw);
        if (!id.empty() && seen.insert(id).second) ids.push_back(id);
    };
    add(build::kChromeExtensionId);
    add(build::kEdgeExtensionId);
    add(build::kFirefoxExtensionId);
    for (const auto& id : extensionIds) add(id);

    nlohmann::ordered_json origins = nlohmann::ordered_json::array(), firefox = nlohmann::ordered_json::array();
    for (const auto& id : ids) {
        if (isChromiumId(id)) origins.push_back("chrome-extension://" + id + "/");
        else firefox.push_back(id);
    }
    nlohmann::ordered_json m;
    m["name"] = kHostName;
    m["description"] = "Korvessa native messaging host";
    m["path"] = m_options.hostPath.string();
    m["type"] = "stdio";
    m["allowed_origins"] = origins;
    // allowed_origins is written even when empty; allowed_extensions only when some Firefox id
    // exists.
    if (!firefox.empty()) m["allowed_extensions"] = firefox;
    return m;
}

NmhInstallResult NmhInstaller::install(const std::vector<std::string>& extensionIds) const {
    NmhInstallResult result;
    // In user mode an unset or empty HOME stops everything before any file is touched.
    if (!m_options.systemWide && m_options.env("HOME").value_or("").empty()) {
        result.message = "HOME env var is not set.";
        return result;
    }
    std::vector<std::string> bad;
    for (const auto& raw : extensionIds) {
        const std::string id = trim(raw);
        // Only typed ids are checked, blanks ignored; one bad id aborts the whole install, so no
        // browser gets a manifest it would reject.
        if (!id.empty() && !isChromiumId(id) && !isFirefoxId(id)) bad.push_back(id);
    }
    if (!bad.empty()) {
        result.message = "Not an extension id: " + joined(bad) +
                         " (Chromium: 32 letters a-p; Firefox: name@domain or {GUID}). Nothing was registered.";
        return result;
    }
    std::string text;
    try {
        // dump's default handler throws on strings that are not valid UTF-8, such as a host path
        // with such bytes; that becomes a failed result with nothing written.
        text = _buildManifestBody(extensionIds).dump(2);
    } catch (const std::exception& e) {
        result.message = std::string("Install failed: ") + e.what();
        return result;
    }
    for (const auto& b : browsers()) {
        std::error_code ec;
        // In user mode a browser without its configuration folder is skipped; system-wide, the
        // manifest folder is created regardless.
        if (!m_options.systemWide && !fs::is_directory(b.configRoot, ec)) {
            result.skipped.push_back(b.name);
            continue;
        }
        // create_directories gives no error when the folder already exists; an error here counts
        // the browser as skipped.
        fs::create_directories(b.manifestDir, ec);
        if (!ec && writeAtomically(b.manifestDir / (std::string(kHostName) + ".json"), text))
            result.registered.push_back(b.name);
        else
            result.skipped.push_back(b.name);
    }
    // ok means at least one browser got the manifest. Example: only Chrome and Firefox installed
    // gives "Registered for: Google Chrome, Mozilla Firefox (skipped: Microsoft Edge, Chromium,
    // Brave)".
    result.ok = !result.registered.empty();
    if (result.registered.empty())
        result.message = "Could not register browser bridge in any browser.";
    else
        result.message = "Registered for: " + joined(result.registered) +
                         (result.skipped.empty() ? "" : " (skipped: " + joined(result.skipped) + ")");
    return result;
}

NmhInstallResult NmhInstaller::uninstall() const {
    NmhInstallResult result;
    if (!m_options.systemWide && m_options.env("HOME").value_or("").empty()) {
        result.message = "HOME env var is not set.";
        return result;
    }
    for (const auto& b : browsers()) {
        std::error_code ec;
        // A missing manifest makes remove return false without an error, so only files actually
        // deleted are listed; ok is true even when nothing was removed.
        if (fs::remove(b.manifestDir / (std::string(kHostName) + ".json"), ec) && !ec) result.registered.push_back(b.name);
    }
    result.ok = true;
    result.message = result.registered.empty() ? "Nothing to remove." : "Removed from: " + joined(result.registered);
    return result;
}

std::vector<NmhBrowserStatus> NmhInstaller::status() const {
    std::vector<NmhBrowserStatus> out;
    for (const auto& b : browsers()) {
        NmhBrowserStatus s;
        s.name = b.name;
        s.manifest = b.manifestDir / (std::string(kHostName) + ".json");
        std::error_code ec;
        // System-wide mode reports every browser as found, as no configuration folder is checked
        // there.
        s.browserFound = m_options.systemWide || fs::is_directory(b.configRoot, ec);
        s.registered = fs::is_regular_file(s.manifest, ec);
        if (s.registered) {
            // Any failure reading or parsing leaves hostPath empty while registered stays true; a
            // file that cannot be opened gives empty text, and parse throws into the same catch.
            try {
                std::string text;
                FILE* f = std::fopen(s.manifest.c_str(), "rb");
                if (f != nullptr) {
                    char buffer[4096];
                    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
                    std::fclose(f);
                }
                const auto j = nlohmann::json::parse(text);
                if (j.contains("path") && j["path"].is_string()) s.hostPath = j["path"].get<std::string>();
            } catch (const std::exception&) {
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace korvessa
