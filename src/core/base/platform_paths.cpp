/*
 * Resolves the platform and the per-user folders through an environment lookup that callers pass
 * in; HOME and the XDG variables are read only through that lookup, and the support folder is the
 * root of the logs, drivers and trusted folders.
 */
#include "core/base/platform_paths.h"

#include <cstdlib>

#include "build_config.h"

namespace korvessa {

Platform hostPlatform() {
#if defined(__APPLE__)
    return Platform::macos;
#else
    // Every non-Apple build is treated as Linux.
    return Platform::linuxOs;
#endif
}

EnvLookup processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        // The variable is read anew at each call and copied; a variable set to empty gives an
        // empty string, not nullopt.
        const char* v = std::getenv(name.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
}

namespace paths {
namespace {

// XDG base directories must be absolute; a relative value is ignored
// (XDG Base Directory Specification, "Environment variables").
std::optional<std::string> xdg(const EnvLookup& env, const char* name) {
    auto v = env(name);
    // Empty and relative values give nullopt, so the caller falls back to the HOME-based default.
    if (v && !v->empty() && v->front() == '/') return v;
    return std::nullopt;
}

}  // namespace

std::string home(const EnvLookup& env) {
    auto h = env("HOME");
    // The "." fallback makes every derived path relative, which LaunchAtLogin treats as an unknown
    // home.
    return h ? *h : std::string(".");
}

std::string supportDir(Platform platform, const EnvLookup& env) {
    if (platform == Platform::macos) return home(env) + "/Library/Application Support/" + build::kBundleId;
    const auto data = xdg(env, "XDG_DATA_HOME");
    // Example: XDG_DATA_HOME=/data gives /data/<bundle id>; XDG_DATA_HOME=data is ignored and
    // HOME/.local/share/<bundle id> is used.
    return (data ? *data : home(env) + "/.local/share") + "/" + build::kBundleId;
}

std::string logsDir(Platform platform, const EnvLookup& env) { return supportDir(platform, env) + "/logs"; }

std::string driversDir(Platform platform, const EnvLookup& env) {
    return supportDir(platform, env) + "/drivers/" + (platform == Platform::macos ? "macos" : "linux");
}

std::string trustedDir(Platform platform, const EnvLookup& env) { return supportDir(platform, env) + "/trusted"; }

std::string launchAtLoginFile(Platform platform, const EnvLookup& env, const std::string& id) {
    if (platform == Platform::macos) return home(env) + "/Library/LaunchAgents/" + id + ".plist";
    const auto config = xdg(env, "XDG_CONFIG_HOME");
    return (config ? *config : home(env) + "/.config") + "/autostart/" + id + ".desktop";
}

}  // namespace paths
}  // namespace korvessa
