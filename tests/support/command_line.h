#pragma once

// Running outside tools from tests: shell quoting, a command's exit status
// and output, and the rule for a tool that is not installed (skip outside
// CI, fail in CI, where every tool is installed).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvessa::test {

// One shell word, whatever the text holds.
inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
inline std::string shellQuote(const std::filesystem::path& path) {
    return shellQuote(path.string());
}

inline bool onCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

inline bool toolAvailable(const std::string& tool) {
    return std::system(("command -v " + shellQuote(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

struct CommandResult {
    int status;  // exit status; -1 when the command did not exit normally
    std::string out;
    std::string err;
};

// Runs a shell command line; its standard output and error go through two
// files in `scratch`, which are overwritten by the next run there.
inline CommandResult runCaptured(const std::string& commandLine, const std::filesystem::path& scratch) {
    const auto outFile = scratch / "command.out", errFile = scratch / "command.err";
    const int raw = std::system((commandLine + " >" + shellQuote(outFile) + " 2>" + shellQuote(errFile)).c_str());
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(outFile), slurp(errFile)};
}

}  // namespace korvessa::test

// In a test body or SetUp: skips (outside CI) or fails (in CI) when `tool`
// is not on PATH, naming the Debian package that has it.
#define KORVESSA_REQUIRE_TOOL(tool, package)                                                         \
    do {                                                                                             \
        if (!::korvessa::test::toolAvailable(tool)) {                                                \
            if (::korvessa::test::onCi())                                                            \
                FAIL() << (tool) << " is not installed (Debian package " << (package) << ")";        \
            GTEST_SKIP() << (tool) << " is not installed; install the Debian package " << (package); \
        }                                                                                            \
    } while (false)
