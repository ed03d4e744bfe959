#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "child_process.h"
#include "support/command_line.h"
#include "support/temp_dir.h"

namespace korvessa::test {

// A private user: HOME, the config folder (QSettings' file, the browsers'
// folders), the data folder (support folder, logs) and the runtime folder.
struct PrivateUser {
    TempDir dir;
    std::map<std::string, std::string> env() const {
        const auto home = dir.path().string();
        return {{"HOME", home},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"XDG_DATA_HOME", home + "/.local/share"},
                {"XDG_RUNTIME_DIR", runtimeDir()},
                {"PATH", "/usr/bin:/bin"},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    std::string runtimeDir() const {
        const auto d = dir.path() / "run";
        std::filesystem::create_directories(d);
        std::filesystem::permissions(d, std::filesystem::perms::owner_all);
        return d.string();
    }
    std::filesystem::path supportDir() const { return dir.path() / ".local/share/com.velmora.korvessa"; }
    std::string envPrefix() const {
        std::string out = "env -i";
        for (const auto& [k, v] : env()) out += " " + k + "=" + shellQuote(v);
        return out;
    }
    // Runs korvessa-cli as this user.
    CommandResult cli(const std::string& arguments) const {
        return runCaptured(envPrefix() + " " + shellQuote(std::string(KORVESSA_CLI_EXE)) + " " + arguments, dir.path());
    }
};

}  // namespace korvessa::test
