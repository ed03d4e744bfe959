#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/platform_paths.h"
#include "core/base/result.h"

namespace korvessa {

// Starts the application at login, minimized: an XDG autostart entry on
// Linux, a per-user launch agent on macOS.
//
// The item is written or deleted when the user switches the setting, and at
// start only brought up to date, never recreated: a user who turned it off in
// the desktop's own start-up settings (which delete the file or mark it
// Hidden) keeps that choice. To tell that case from a setting switched on
// while the window was not running (korvessa-cli config set), a small record
// remembers which program the item was last written for.
//
// The launch agent is never loaded or unloaded through launchctl: launchd
// reads the LaunchAgents folder at every login, an unload stops the instance
// launchd started (this one, when it started at login), and a load of an
// agent with RunAtLoad starts a second one at once.
class LaunchAtLogin {
public:
    struct Options {
        Platform platform = hostPlatform();
        EnvLookup env = processEnvironment();
        // The item's name: <appId>.desktop, or the agent's label and <appId>.plist.
        std::string appId;
        // The running program, absolute (see runningProgram).
        std::filesystem::path executable;
        // The record of the last written item; empty: "launch-at-login" in
        // the support folder.
        std::filesystem::path recordFile;
    };

    enum class Change { none, written, removed };

    explicit LaunchAtLogin(Options options);

    // The user switched the setting: on writes the item for the running
    // program, off deletes it.
    Result<Change> apply(bool enabled) const;

    // At start, with the saved setting: a setting switched since the last
    // run is applied; an item whose program moved (a new install place, an
    // AppImage renamed) is rewritten, keeping the user's Hidden and
    // X-GNOME-Autostart-enabled values; an item the user deleted stays
    // deleted.
    Result<Change> checkAtStartup(bool enabled) const;

    // The autostart entry or the launch agent's plist; empty when the home
    // folder is unknown (HOME unset or relative), so that nothing is ever
    // written below the current folder.
    std::filesystem::path itemFile() const;
    std::filesystem::path recordFile() const;
    // What the item starts: the executable, or on macOS the executable of
    // the application bundle it runs from.
    std::filesystem::path program() const;

    // Values an earlier entry carried that the user may have set; kept when
    // the entry is rewritten.
    struct UserFlags {
        std::optional<std::string> hidden;
        std::optional<std::string> autostartEnabled;
    };
    static std::string desktopEntry(const std::filesystem::path& program, const std::string& iconName,
                                    const UserFlags& flags = {});
    static UserFlags readUserFlags(const std::string& entryText);
    // One argument of an Exec line (Desktop Entry Specification, "The Exec
    // key"): in double quotes with ", `, $ and \ escaped by a backslash,
    // % doubled, and then the string-value escapes applied on top (every
    // backslash doubled; newline, tab and carriage return as \n, \t, \r).
    static std::string quoteExecArgument(std::string_view argument);

    static std::string launchAgentPlist(const std::string& label, const std::vector<std::string>& programArguments);
    // &, <, > and " as XML entities, in that order.
    static std::string xmlEscape(std::string_view text);
    // The application bundle the executable runs from: walking its
    // components from the end, the first one ending in ".app" ends the path;
    // without one, the executable itself.
    static std::filesystem::path launchAppPath(const std::filesystem::path& executable);
    // Korvessa.app -> Korvessa.app/Contents/MacOS/Korvessa; any other path
    // unchanged.
    static std::filesystem::path executableInsideBundle(const std::filesystem::path& appPath);

    // The program a login should start: $APPIMAGE when the process runs from
    // an AppImage (the executable then lies in a mount that changes with
    // every run), otherwise `executable`.
    static std::filesystem::path runningProgram(const std::filesystem::path& executable, const EnvLookup& env);

private:
    Result<Change> _write(const UserFlags& flags) const;
    Result<Change> _remove() const;
    std::optional<std::string> _readRecord() const;

    Options m_options;
};

}  // namespace korvessa
