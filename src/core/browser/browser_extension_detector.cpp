/*
 * Decides, per browser, whether it is on this machine and whether the companion extension is
 * installed, by reading the browsers' own profile files. locations() builds this platform's rows
 * of profile roots, program names and pages; detect() walks those rows, settles presence, then
 * hands each present browser to _scanChromium, _scanFirefox or _scanSafari, and the first root
 * with a match wins. Every file read goes through size-capped helpers that turn a missing,
 * oversized, unreadable or malformed file into nullopt, and detect() catches anything a scan
 * throws. idOf, effectiveStoreId and findOnPath are standalone helpers that need no detector
 * state.
 */
#include "core/browser/browser_extension_detector.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/browser/nmh_installer.h"

namespace korvessa {
namespace fs = std::filesystem;

namespace {

// Compared against lower-cased text, so it must stay lower case itself for _nameMatches and
// _scanSafari to match anything.
constexpr const char* kProductWord = "korvessa";
// Profile files of a heavy user stay far below these; a larger file is not
// one of the browser's.
constexpr std::uintmax_t kMaxManifestBytes = 1024 * 1024;
// Cap for a Firefox profile's extensions.json, which lists every add-on of the profile.
constexpr std::uintmax_t kMaxAddonListBytes = 32 * 1024 * 1024;
// Cap for a Firefox root's profiles.ini.
constexpr std::uintmax_t kMaxProfilesIniBytes = 1024 * 1024;

// Works byte by byte; the cast to unsigned char keeps bytes above 127 inside the range
// std::tolower accepts.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The size is checked before reading, so an oversized file is never loaded; a path that is not a
// regular file, whose size cannot be read, or whose read throws also gives nullopt.
std::optional<std::string> readSmall(const fs::path& path, std::uintmax_t limit) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec || size > limit) return std::nullopt;
    try {
        return readFileText(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Parsing with exceptions disabled yields a discarded value instead of throwing; valid JSON whose
// top level is not an object (an array, a number) is rejected as well.
std::optional<nlohmann::json> readJsonObject(const fs::path& path, std::uintmax_t limit) {
    const auto text = readSmall(path, limit);
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

// A missing or null key gives ""; a string gives its value; any other type gives its JSON text,
// e.g. a numeric version 3 gives "3" and true gives "true".
std::string textOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_null()) return {};
    return it->dump();
}

// The error_code overload makes an unreadable path read as "not a folder" instead of throwing.
bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The sub-folders of `dir`, sorted by name; none when it cannot be listed.
std::vector<fs::path> subfolders(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Listing stops at the first iteration error but keeps what it already collected; an entry
    // whose type cannot be read counts as no folder. Sorting makes "the first match" the same on
    // every run.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string chromeStorePage(const std::string& storeId) {
    return std::string("https://") + build::kChromeStoreHost + "/detail/korvessa-bridge/" + storeId;
}

}  // namespace

BrowserExtensionDetector::BrowserExtensionDetector(Options options) : m_options(std::move(options)) {}

std::vector<BrowserProfileLocation> BrowserExtensionDetector::locations() const {
    const std::string chrome = chromeStorePage(m_options.storeId);
    const std::string edge = std::string("https://") + build::kEdgeStoreHost + "/addons/search/Korvessa%20Bridge";
    const std::string firefox = std::string("https://") + build::kFirefoxStoreHost + "/firefox/search/?q=Korvessa+Bridge";
    // All environment reads go through m_options.env, never the process environment directly.
    const auto homeValue = m_options.env("HOME");
    // Without an absolute home folder there is nothing to read: a relative
    // one would be the current folder's.
    const bool knownHome = homeValue && !homeValue->empty() && homeValue->front() == '/';
    const fs::path home = knownHome ? fs::path(*homeValue) : fs::path();
    // With no usable home every row keeps its place but gets no roots, so on macOS detect()
    // reports it absent.
    const auto under = [&](std::initializer_list<fs::path> relative) {
        std::vector<fs::path> roots;
        if (!knownHome) return roots;
        for (const auto& r : relative) roots.push_back(home / r);
        return roots;
    };

    // macOS rows list no executables; detect() judges presence there from the first root alone.
    if (m_options.platform == Platform::macos) {
        return {
            {"Google Chrome", BrowserFamily::chromium, under({"Library/Application Support/Google/Chrome"}), {},
             chrome, "chrome://extensions"},
            {"Microsoft Edge", BrowserFamily::chromium, under({"Library/Application Support/Microsoft Edge"}), {},
             edge, "edge://extensions"},
            {"Brave", BrowserFamily::chromium, under({"Library/Application Support/BraveSoftware/Brave-Browser"}), {},
             chrome, "brave://extensions"},
            {"Chromium", BrowserFamily::chromium, under({"Library/Application Support/Chromium"}), {}, chrome,
             "chrome://extensions"},
            {"Mozilla Firefox", BrowserFamily::firefox, under({"Library/Application Support/Firefox"}), {}, firefox,
             "about:addons"},
            {"Safari", BrowserFamily::safari, under({"Library/Safari"}), {},
             std::string("https://") + build::kAppStoreHost + "/search?term=Korvessa",
             "x-apple.systempreferences:com.apple.preference.extensions"},
        };
    }

    // Chromium browsers follow XDG_CONFIG_HOME (when absolute); so does a
    // Firefox that keeps its profiles in the XDG folder.
    const auto xdgConfig = m_options.env("XDG_CONFIG_HOME");
    // Without an absolute XDG_CONFIG_HOME and without a home, config would be the relative
    // ".config"; inConfig and the Firefox XDG root below check for that case and add nothing.
    const bool xdgSet = xdgConfig && !xdgConfig->empty() && xdgConfig->front() == '/';
    const fs::path config = xdgSet ? fs::path(*xdgConfig) : home / ".config";
    // Order per row: the XDG (or ~/.config) folder first, then the sandboxed ones under home.
    const auto inConfig = [&](const char* folder, std::initializer_list<fs::path> sandboxed) {
        std::vector<fs::path> roots;
        if (!knownHome && !xdgSet) return roots;
        roots.push_back(config / folder);
        for (const auto& r : under(sandboxed)) roots.push_back(r);
        return roots;
    };
    // Firefox roots in scan order: ~/.mozilla/firefox, the XDG folder, then Snap and Flatpak;
    // detect() stops at the first root that yields a match.
    std::vector<fs::path> firefoxRoots = under({".mozilla/firefox"});
    if (knownHome || xdgSet) firefoxRoots.push_back(config / "mozilla/firefox");
    for (const auto& r : under({"snap/firefox/common/.mozilla/firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox"}))
        firefoxRoots.push_back(r);

    return {
        {"Google Chrome", BrowserFamily::chromium,
         inConfig("google-chrome", {".var/app/com.google.Chrome/config/google-chrome"}),
         {"google-chrome-stable", "google-chrome", "com.google.Chrome"}, chrome, "chrome://extensions"},
        {"Microsoft Edge", BrowserFamily::chromium,
         inConfig("microsoft-edge", {".var/app/com.microsoft.Edge/config/microsoft-edge"}),
         {"microsoft-edge-stable", "microsoft-edge", "com.microsoft.Edge"}, edge, "edge://extensions"},
        {"Brave", BrowserFamily::chromium,
         inConfig("BraveSoftware/Brave-Browser", {".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"}),
         {"brave-browser", "brave-browser-stable", "brave", "com.brave.Browser"}, chrome, "brave://extensions"},
        {"Chromium", BrowserFamily::chromium,
         inConfig("chromium", {"snap/chromium/common/chromium", ".var/app/org.chromium.Chromium/config/chromium"}),
         {"chromium", "chromium-browser", "org.chromium.Chromium"}, chrome, "chrome://extensions"},
        {"Mozilla Firefox", BrowserFamily::firefox, firefoxRoots, {"firefox", "firefox-esr", "org.mozilla.firefox"},
         firefox, "about:addons"},
    };
}

// The store id is appended only when it is non-empty and not already one of the two built-in ids,
// so the list holds no duplicates.
std::vector<std::string> BrowserExtensionDetector::_knownChromiumIds() const {
    std::vector<std::string> ids{build::kChromeExtensionId, build::kEdgeExtensionId};
    if (!m_options.storeId.empty() && !contains(ids, m_options.storeId)) ids.push_back(m_options.storeId);
    return ids;
}

// Linux presence fallback: true only when some root holds the family's profile list file, not
// merely when the folder exists.
bool BrowserExtensionDetector::_hasProfileList(const BrowserProfileLocation& row) const {
    const char* marker = row.family == BrowserFamily::firefox ? "profiles.ini" : "Local State";
    for (const auto& root : row.profileRoots) {
        std::error_code ec;
        if (fs::is_regular_file(root / marker, ec)) return true;
    }
    return false;
}

// Each row produces exactly one record, even for an absent browser (then browserPresent and
// extensionInstalled stay false).
std::vector<BrowserExtensionInfo> BrowserExtensionDetector::detect() const {
    std::vector<BrowserExtensionInfo> out;
    const auto chromiumIds = _knownChromiumIds();
    const std::vector<std::string> firefoxIds{build::kFirefoxExtensionId};
    for (const auto& row : locations()) {
        BrowserExtensionInfo info;
        info.id = idOf(row.name);
        info.name = row.name;
        info.family = row.family;
        info.storePage = row.storePage;
        info.extensionsPage = row.extensionsPage;
        if (m_options.platform == Platform::macos) {
            info.browserPresent = !row.profileRoots.empty() && isDirectory(row.profileRoots.front());
        } else {
            for (const auto& name : row.executables) {
                // Program names are tried in the row's order and the first found on PATH is kept.
                if (auto path = findOnPath(name, m_options.env)) {
                    info.executable = *path;
                    break;
                }
            }
            // Either a program on PATH or a profile list in one of the roots makes the browser
            // present.
            info.browserPresent = !info.executable.empty() || _hasProfileList(row);
        }
        if (info.browserPresent) {
            std::optional<FoundExtension> found;
            try {
                if (row.family == BrowserFamily::safari) {
                    if (m_options.listSafariExtensions) {
                        // Safari is scanned only when a listing callback was given and it produced
                        // output; otherwise it reads as not installed.
                        if (const auto output = m_options.listSafariExtensions()) found = _scanSafari(*output);
                    }
                } else {
                    for (const auto& root : row.profileRoots) {
                        // Roots that are not folders are skipped; once one root matches, later
                        // roots are not looked at.
                        if (!isDirectory(root)) continue;
                        found = row.family == BrowserFamily::firefox ? _scanFirefox(root, firefoxIds)
                                                                     : _scanChromium(root, chromiumIds);
                        if (found) break;
                    }
                }
            } catch (...) {
                // Covers the filesystem and JSON calls that may still throw.
                found.reset();  // whatever went wrong reads as "not found"
            }
            info.extensionInstalled = found.has_value();
            // An empty version leaves extensionVersion unset rather than holding "".
            if (found && !found->version.empty()) info.extensionVersion = found->version;
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Maps a row name from locations() to its macOS application name; only Brave differs ("Brave
// Browser"), and any other name gives nullopt.
std::optional<std::string> BrowserExtensionDetector::macOsAppName(const std::string& name) {
    if (name == "Google Chrome") return "Google Chrome";
    if (name == "Microsoft Edge") return "Microsoft Edge";
    if (name == "Brave") return "Brave Browser";
    if (name == "Chromium") return "Chromium";
    if (name == "Mozilla Firefox") return "Firefox";
    if (name == "Safari") return "Safari";
    return std::nullopt;
}

// Each run of characters outside a-z and 0-9 becomes one dash, including leading and trailing
// runs: "Google Chrome" gives "google-chrome", " Foo  Bar!" gives "-foo-bar-".
std::string BrowserExtensionDetector::idOf(const std::string& name) {
    std::string out;
    bool inRun = false;
    for (const char c : lower(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += '-';
            inRun = true;
        }
    }
    return out;
}

// Case-insensitive substring test: "My Korvessa Bridge" matches.
bool BrowserExtensionDetector::_nameMatches(const std::string& name) {
    return lower(name).find(kProductWord) != std::string::npos;
}

std::optional<FoundExtension> BrowserExtensionDetector::_scanChromium(const fs::path& root,
                                                                     const std::vector<std::string>& knownIds) {
    // Default first, then the numbered profiles in number order.
    std::vector<fs::path> profiles{root / "Default"};
    // Sorting by the parsed number puts "Profile 10" after "Profile 2", which a name sort would
    // not; "Profile 007" becomes 7. At most six digits keeps std::stol from overflowing; any
    // non-digit suffix skips the folder.
    std::vector<std::pair<long, fs::path>> numbered;
    for (const auto& folder : subfolders(root)) {
        const std::string name = folder.filename().string();
        if (name.rfind("Profile ", 0) != 0) continue;
        const std::string digits = name.substr(8);
        if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        numbered.emplace_back(std::stol(digits), folder);
    }
    std::sort(numbered.begin(), numbered.end());
    for (auto& [n, folder] : numbered) profiles.push_back(std::move(folder));

    for (const auto& profile : profiles) {
        const fs::path extensions = profile / "Extensions";
        // "Default" is listed even when absent; this check drops it and any profile without an
        // Extensions folder.
        if (!isDirectory(extensions)) continue;
        for (const auto& extension : subfolders(extensions)) {
            const std::string id = extension.filename().string();
            const bool known = contains(knownIds, id);
            // Version folders come sorted by name and the first that qualifies is returned, so
            // with "1.10.0_0" and "1.9.0_0" present the former is reported.
            for (const auto& version : subfolders(extension)) {
                const fs::path manifestFile = version / "manifest.json";
                std::error_code ec;
                if (!fs::is_regular_file(manifestFile, ec)) continue;
                const auto manifest = readJsonObject(manifestFile, kMaxManifestBytes);
                // A localised name ("__MSG_appName__") is a key into the
                // extension's messages and says nothing; the id does.
                const std::string name = manifest ? textOf(*manifest, "name") : std::string();
                const bool placeholder = name.rfind("__MSG_", 0) == 0;
                // A known id is accepted whatever its manifest says, even an unreadable one; any
                // other id needs a readable, non-placeholder name containing the product word.
                if (!known && (placeholder || !_nameMatches(name))) continue;
                std::string versionText = manifest ? textOf(*manifest, "version") : std::string();
                // With no version in the manifest the folder name stands in, e.g. "1.2.3_0".
                if (versionText.empty()) versionText = version.filename().string();
                return FoundExtension{id, versionText, version};
            }
        }
    }
    return std::nullopt;
}

// Each section's fields accumulate until the next header or the end of input, when finish() emits
// its path and resets. "[Profile0]", "IsRelative=1", "Path=abc.default" gives root/abc.default; a
// relative Path is joined to root even with IsRelative=0.
std::vector<fs::path> BrowserExtensionDetector::firefoxProfiles(const fs::path& root, const std::string& profilesIni) {
    std::vector<fs::path> out;
    struct Section {
        bool isProfile = false;
        std::string path;
        bool relative = true;
    } section;
    const auto finish = [&] {
        if (section.isProfile && !section.path.empty()) {
            const fs::path p(section.path);
            out.push_back(section.relative || !p.is_absolute() ? root / p : p);
        }
        section = Section{};
    };
    std::size_t start = 0;
    // "<=" makes a final line without a newline count; a trailing newline yields one extra empty
    // line, which is skipped.
    while (start <= profilesIni.size()) {
        const std::size_t end = std::min(profilesIni.find('\n', start), profilesIni.size());
        const std::string line = trim(profilesIni.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            finish();
            // Only headers starting with "[Profile" open a profile section; others such as
            // "[General]" are parsed but emit nothing.
            section.isProfile = line.rfind("[Profile", 0) == 0;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "Path") section.path = value;
        // Any value other than "0" keeps the path relative.
        if (key == "IsRelative") section.relative = value != "0";
    }
    finish();
    return out;
}

std::optional<FoundExtension> BrowserExtensionDetector::_scanFirefox(const fs::path& root,
                                                                    const std::vector<std::string>& knownIds) {
    std::vector<fs::path> profiles;
    // The fallback folders are used only when profiles.ini is unreadable or lists no profile path.
    if (const auto ini = readSmall(root / "profiles.ini", kMaxProfilesIniBytes)) profiles = firefoxProfiles(root, *ini);
    if (profiles.empty()) {
        profiles = subfolders(root / "Profiles");
        for (auto& folder : subfolders(root)) profiles.push_back(std::move(folder));
    }
    for (const auto& profile : profiles) {
        const auto list = readJsonObject(profile / "extensions.json", kMaxAddonListBytes);
        if (!list) continue;
        const auto addons = list->find("addons");
        if (addons == list->end() || !addons->is_array()) continue;
        for (const auto& addon : *addons) {
            if (!addon.is_object()) continue;
            std::string name;
            // The defaultLocale name is preferred; the top-level name is used only when that is
            // missing or empty.
            if (const auto locale = addon.find("defaultLocale"); locale != addon.end() && locale->is_object())
                name = textOf(*locale, "name");
            if (name.empty()) name = textOf(addon, "name");
            const std::string id = textOf(addon, "id");
            if (!contains(knownIds, id) && !_nameMatches(name)) continue;
            // Version and path may be empty when the add-on entry lacks them.
            return FoundExtension{id, textOf(addon, "version"), textOf(addon, "path")};
        }
    }
    return std::nullopt;
}

std::optional<FoundExtension> BrowserExtensionDetector::_scanSafari(const std::string& pluginkitOutput) {
    std::size_t start = 0;
    while (start < pluginkitOutput.size()) {
        const std::size_t end = std::min(pluginkitOutput.find('\n', start), pluginkitOutput.size());
        const std::string line = pluginkitOutput.substr(start, end - start);
        start = end + 1;
        // Only lines naming the product in any case are considered; the first such line decides.
        if (lower(line).find(kProductWord) == std::string::npos) continue;
        // pluginkit marks each line with its election (+ - = !) first.
        std::string trimmed = trim(line);
        if (!trimmed.empty() && std::string_view("+-=!").find(trimmed.front()) != std::string_view::npos)
            trimmed = trim(trimmed.substr(1));
        const auto blank = trimmed.find_first_of(" \t");
        // The id is the first blank-separated token: "  + com.korvessa.ext  (1.0)" gives
        // "com.korvessa.ext".
        std::string id = trimmed.substr(0, blank);
        if (id.empty()) id = "safari-extension";
        return FoundExtension{id, {}, {}};
    }
    return std::nullopt;
}

std::string BrowserExtensionDetector::effectiveStoreId(const std::optional<std::string>& setting) {
    if (setting) {
        // Blanks around the setting are ignored; a setting that fails isChromiumId falls back to
        // the built-in id just as a missing one does.
        const std::string id = trim(*setting);
        if (NmhInstaller::isChromiumId(id)) return id;
    }
    return build::kChromeExtensionId;
}

std::optional<fs::path> BrowserExtensionDetector::findOnPath(const std::string& name, const EnvLookup& env) {
    // A name with a slash is a path, not a program name, and is not searched.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    // The search path of execvp when PATH is unset.
    const std::string path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // "<=" makes the entry after the last colon count; a trailing colon adds an empty entry, which
    // is skipped.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') continue;
        const fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        // The file must be regular and pass access(X_OK), which checks with the real user and
        // group ids; the first PATH folder holding such a file wins.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace korvessa
