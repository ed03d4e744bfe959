#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvessa {

enum class Platform { macos, linuxOs };

// The platform this binary was built for.
Platform hostPlatform();

// Reads one environment variable; nullopt when unset. Path functions take one
// so that tests can check both platforms' rules in one process.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup processEnvironment();

namespace paths {

// HOME, or "." when it is unset.
std::string home(const EnvLookup& env);
// macOS: HOME/Library/Application Support/<bundle id>.
// Linux: $XDG_DATA_HOME (when set to an absolute path) or HOME/.local/share,
// then <bundle id>.
std::string supportDir(Platform platform, const EnvLookup& env);
std::string logsDir(Platform platform, const EnvLookup& env);
std::string driversDir(Platform platform, const EnvLookup& env);  // support + drivers/<macos|linux>
std::string trustedDir(Platform platform, const EnvLookup& env);  // support + trusted
// macOS: HOME/Library/LaunchAgents/<id>.plist. Linux: XDG autostart,
// ($XDG_CONFIG_HOME or HOME/.config)/autostart/<id>.desktop.
std::string launchAtLoginFile(Platform platform, const EnvLookup& env, const std::string& id);

}  // namespace paths
}  // namespace korvessa
