#pragma once

// The independent JavaScript validators of tests/js (pkijs for CMS, xadesjs
// for XML signatures), installed by `scripts/setup.sh --with-tests` from
// the pinned lock file. Tests never download them: when node or the
// modules are missing they skip outside CI and fail in CI, like the other
// outside tools. Each script prints one JSON object.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_line.h"

namespace korvessa::test {

// Where tests/js is; the build names it (KORVESSA_JS_VALIDATORS_DIR).
inline std::filesystem::path jsValidatorsDir() {
    return KORVESSA_JS_VALIDATORS_DIR;
}

// Empty when node and the modules are there, else why not.
inline std::string jsValidatorsMissing() {
    if (!toolAvailable("node")) return "node is not installed (Debian package nodejs)";
    for (const char* module : {"pkijs", "asn1js", "xadesjs", "xmldsigjs", "@xmldom/xmldom", "xpath"})
        if (!std::filesystem::exists(jsValidatorsDir() / "node_modules" / module / "package.json"))
            return std::string("the test validators are not installed (") + module +
                   " missing): run scripts/setup.sh --with-tests";
    return {};
}

struct JsCheck {
    int status;          // 0 all verified, 1 something did not, 2 unreadable input
    nlohmann::json out;  // the script's report; null when it printed none
    std::string err;
};

// Runs tests/js/`script` with `arguments`; scratch files go to `scratch`.
inline JsCheck runJsCheck(const std::string& script, const std::vector<std::filesystem::path>& arguments,
                          const std::filesystem::path& scratch) {
    std::string command = "node " + shellQuote(jsValidatorsDir() / script);
    for (const auto& a : arguments) command += " " + (a.string().rfind("--", 0) == 0 ? a.string() : shellQuote(a));
    const CommandResult r = runCaptured(command, scratch);
    return {r.status, nlohmann::json::parse(r.out, nullptr, false), r.err};
}

}  // namespace korvessa::test

// In a test body or SetUp: skips (outside CI) or fails (in CI) when the
// validators cannot run.
#define KORVESSA_REQUIRE_JS_VALIDATORS()                                      \
    do {                                                                      \
        const std::string why_ = ::korvessa::test::jsValidatorsMissing();     \
        if (!why_.empty()) {                                                  \
            if (::korvessa::test::onCi()) FAIL() << why_;                     \
            GTEST_SKIP() << why_;                                             \
        }                                                                     \
    } while (false)
