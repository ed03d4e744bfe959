/*
 * Keeps a login item (a macOS launch agent plist or a Linux autostart desktop entry) in step with
 * the user's setting and with where the program lives. apply writes or deletes the item;
 * checkAtStartup compares the saved setting and the program path kept in a small record file with
 * the present state, then does nothing, applies the setting or rewrites the item. _write builds
 * the text with launchAgentPlist or desktopEntry and writes the item and then the record through
 * writeFileAtomically; _remove deletes both. The static helpers are pure string and path
 * functions.
 */
#include "core/base/launch_at_login.h"

#include <system_error>

#include "core/base/app_exception.h"
#include "core/base/bytes.h"
#include "core/base/file_util.h"

namespace korvessa {
namespace fs = std::filesystem;

namespace {

// Passed at every login start: as the last plist argument, and after the quoted path on the Exec
// line.
constexpr const char* kMinimizedSwitch = "--minimized";
// An item that could hold the login's start in its hand is never larger.
constexpr std::uintmax_t kMaxItemBytes = 64 * 1024;

// A Desktop Entry string value cannot carry other control characters, and a
// plist would need them as character references no launchd reads back the
// same; such a path is refused rather than written mangled.
bool hasUnwritableControl(std::string_view path) {
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // Newline, tab and carriage return pass because quoteExecArgument writes them as \n, \t,
        // \r and XML holds them as they are; every other C0 control and DEL is refused.
        if ((u < 0x20 && c != '\n' && c != '\t' && c != '\r') || u == 0x7f) return true;
    }
    return false;
}

std::optional<std::string> readSmallFile(const fs::path& path) {
    std::error_code ec;
    // A missing, non-regular or oversized file, or any error while checking, gives nullopt; a
    // failed file_size answers the largest value, so it too exceeds the limit.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxItemBytes || ec) return std::nullopt;
    // Read errors also become nullopt, so an unreadable record or item reads as absent instead of
    // failing the start.
    try {
        return readFileText(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(Options options) : m_options(std::move(options)) {}

fs::path LaunchAtLogin::itemFile() const {
    const fs::path file = paths::launchAtLoginFile(m_options.platform, m_options.env, m_options.appId);
    // With HOME unset, home() gives "." and the path is relative, so it is dropped here; on Linux
    // an absolute XDG_CONFIG_HOME still yields a usable path.
    return file.is_absolute() ? file : fs::path();
}

fs::path LaunchAtLogin::recordFile() const {
    if (!m_options.recordFile.empty()) return m_options.recordFile;
    // Same rule as itemFile: a support folder below "." yields an empty path, which _write refuses
    // and _remove and _readRecord skip.
    const fs::path file = fs::path(paths::supportDir(m_options.platform, m_options.env)) / "launch-at-login";
    return file.is_absolute() ? file : fs::path();
}

fs::path LaunchAtLogin::program() const {
    // Example: /Applications/Korvessa.app/Contents/MacOS/helper becomes
    // /Applications/Korvessa.app/Contents/MacOS/Korvessa, the bundle's main executable; an
    // executable outside any bundle stays as it is.
    if (m_options.platform == Platform::macos) return executableInsideBundle(launchAppPath(m_options.executable));
    return m_options.executable;
}

Result<LaunchAtLogin::Change> LaunchAtLogin::apply(bool enabled) const {
    return enabled ? _write({}) : _remove();
}

Result<LaunchAtLogin::Change> LaunchAtLogin::checkAtStartup(bool enabled) const {
    const auto record = _readRecord();
    // A record exists when an item was last written, so a mismatch means the setting changed while
    // the program was not running; the setting is then written or removed.
    if (enabled != record.has_value()) return apply(enabled);
    // Off with no record, or on with the record naming the current program: nothing to do.
    if (!enabled || *record == program().string()) return Success<Change>{Change::none};
    const fs::path item = itemFile();
    std::error_code ec;
    // The program moved but the item is gone, so the user deleted it; it is not recreated, and the
    // record keeps the old path.
    if (item.empty() || !fs::exists(item, ec)) return Success<Change>{Change::none};
    UserFlags flags;
    if (m_options.platform == Platform::linuxOs) {
        // Only a desktop entry carries Hidden and X-GNOME-Autostart-enabled; on macOS, or when the
        // entry cannot be read, the flags stay unset and defaults are written.
        if (const auto text = readSmallFile(item)) flags = readUserFlags(*text);
    }
    return _write(flags);
}

Result<LaunchAtLogin::Change> LaunchAtLogin::_write(const UserFlags& flags) const {
    const fs::path item = itemFile();
    const fs::path record = recordFile();
    if (item.empty() || record.empty())
        return ConfigurationException("Cannot set up launch at login: the home folder is unknown");
    const fs::path target = program();
    // A relative program, or one with control characters the item cannot hold, is refused before
    // anything is touched.
    if (!target.is_absolute() || hasUnwritableControl(target.string()))
        return ConfigurationException("Cannot set up launch at login for the program " + target.string());
    const std::string text = m_options.platform == Platform::macos
                                 ? launchAgentPlist(m_options.appId, {target.string(), kMinimizedSwitch})
                                 : desktopEntry(target, m_options.appId, flags);
    try {
        if (!createPrivateDirectories(item.parent_path()) || !createPrivateDirectories(record.parent_path()))
            return ConfigurationException("Cannot create the folder of " + item.string());
        // The item goes first and the record after it, so a failure writing the item leaves the
        // record as it was.
        writeFileAtomically(item, asBytes(text), 0600);
        writeFileAtomically(record, asBytes(target.string()), 0600);
    } catch (const std::exception& e) {
        return ConfigurationException(std::string("Cannot write the login item: ") + e.what());
    }
    return Success<Change>{Change::written};
}

Result<LaunchAtLogin::Change> LaunchAtLogin::_remove() const {
    const fs::path item = itemFile();
    const fs::path record = recordFile();
    std::error_code ec;
    bool removed = false;
    if (!item.empty()) {
        // fs::remove answers false without an error for a file already gone, giving Change::none
        // rather than a failure.
        removed = fs::remove(item, ec);
        if (ec) return ConfigurationException("Cannot delete the login item " + item.string() + ": " + ec.message());
    }
    // An error removing the record is ignored; only the item's removal is reported.
    if (!record.empty()) fs::remove(record, ec);
    return Success<Change>{removed ? Change::removed : Change::none};
}

std::optional<std::string> LaunchAtLogin::_readRecord() const {
    const fs::path record = recordFile();
    if (record.empty()) return std::nullopt;
    return readSmallFile(record);
}

std::string LaunchAtLogin::quoteExecArgument(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        switch (c) {
            // A backslash before it at the quoting level, and that backslash
            // doubled at the string level.
            case '"':
            case '`':
            case '$':
                // Example: a quote becomes \\" in the file; the string-level unescape leaves \"
                // and the Exec quoting then gives the bare quote.
                out += "\\\\";
                out += c;
                break;
            // One backslash becomes four: two remain after the string level, one after the quoting
            // level.
            case '\\': out += "\\\\\\\\"; break;
            // % starts a field code in an Exec line, so a literal one is doubled.
            case '%': out += "%%"; break;
            // String-level escapes only; inside the double quotes the character then stands as
            // itself.
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string LaunchAtLogin::desktopEntry(const fs::path& program, const std::string& iconName,
                                        const UserFlags& flags) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Korvessa\n";
    text += "Exec=" + quoteExecArgument(program.string()) + " " + kMinimizedSwitch + "\n";
    // _write passes the appId here.
    text += "Icon=" + iconName + "\n";
    text += "Terminal=false\n";
    // Hidden is written only when the earlier entry had it, while X-GNOME-Autostart-enabled
    // defaults to true.
    if (flags.hidden) text += "Hidden=" + *flags.hidden + "\n";
    text += "X-GNOME-Autostart-enabled=" + flags.autostartEnabled.value_or("true") + "\n";
    return text;
}

LaunchAtLogin::UserFlags LaunchAtLogin::readUserFlags(const std::string& entryText) {
    UserFlags flags;
    bool inMainGroup = false;
    std::size_t start = 0;
    // Using <= lets a last line without a trailing newline be read: find gives npos, min clamps it
    // to the size, and start then passes the size and ends the loop.
    while (start <= entryText.size()) {
        const std::size_t end = std::min(entryText.find('\n', start), entryText.size());
        const std::string line = trim(std::string_view(entryText).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Keys count only inside the [Desktop Entry] group; lines of any other group are
            // skipped until that header appears again.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inMainGroup || eq == std::string::npos) continue;
        const std::string key = trim(std::string_view(line).substr(0, eq));
        const std::string value = trim(std::string_view(line).substr(eq + 1));
        // Only the two booleans travel into the new entry.
        if (value != "true" && value != "false") continue;
        // A later line for the same key replaces an earlier one.
        if (key == "Hidden") flags.hidden = value;
        if (key == "X-GNOME-Autostart-enabled") flags.autostartEnabled = value;
    }
    return flags;
}

std::string LaunchAtLogin::xmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string LaunchAtLogin::launchAgentPlist(const std::string& label, const std::vector<std::string>& programArguments) {
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    text += "<plist version=\"1.0\">\n";
    text += "<dict>\n";
    text += "    <key>Label</key>\n";
    text += "    <string>" + xmlEscape(label) + "</string>\n";
    text += "    <key>ProgramArguments</key>\n";
    text += "    <array>\n";
    // Each argument becomes its own string element, so the path needs no shell quoting here.
    for (const auto& argument : programArguments) text += "        <string>" + xmlEscape(argument) + "</string>\n";
    text += "    </array>\n";
    text += "    <key>RunAtLoad</key>\n";
    // RunAtLoad starts the agent when launchd reads it at login; KeepAlive false means a quit is
    // not followed by a restart.
    text += "    <true/>\n";
    text += "    <key>KeepAlive</key>\n";
    text += "    <false/>\n";
    text += "    <key>ProcessType</key>\n";
    text += "    <string>Interactive</string>\n";
    text += "</dict>\n";
    text += "</plist>\n";
    return text;
}

fs::path LaunchAtLogin::launchAppPath(const fs::path& executable) {
    std::vector<fs::path> parts(executable.begin(), executable.end());
    // Walking from the end picks the innermost bundle. Example:
    // /Applications/Korvessa.app/Contents/MacOS/Korvessa has "Korvessa.app" as its third component
    // (after "/" and "Applications"), so the first three are joined back into
    // /Applications/Korvessa.app.
    for (std::size_t n = parts.size(); n > 0; --n) {
        if (!endsWith(parts[n - 1].string(), ".app")) continue;
        fs::path bundle;
        for (std::size_t i = 0; i < n; ++i) bundle /= parts[i];
        return bundle;
    }
    return executable;
}

fs::path LaunchAtLogin::executableInsideBundle(const fs::path& appPath) {
    const std::string name = appPath.filename().string();
    if (!endsWith(name, ".app")) return appPath;
    // Drops the four characters of ".app" to name the main executable.
    return appPath / "Contents" / "MacOS" / name.substr(0, name.size() - 4);
}

fs::path LaunchAtLogin::runningProgram(const fs::path& executable, const EnvLookup& env) {
    if (const auto image = env("APPIMAGE")) {
        std::error_code ec;
        const fs::path path(*image);
        // A relative or missing $APPIMAGE is ignored and the executable is used.
        if (path.is_absolute() && fs::is_regular_file(path, ec)) return path;
    }
    return executable;
}

}  // namespace korvessa
