/*
 * Runs the built korvessa-cli and other tools inside a scratch folder with a private home and no
 * proxies, turns a verify --json run into a CliVerification and compares it with an expected
 * Verdict. TokenSigner looks up the SoftHSM main token's id once through the tokens command, then
 * signs through the same VerifyCli. fixtureOutput runs each fixture script at most once per
 * process and shares its output between processes through a cache folder guarded by a file lock
 * and a stamp. replacedOnce and replacedEverywhere make the byte edits that tamper with files.
 */
#include "integration/verify/verify_cli.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/base/file_util.h"
#include "support/softhsm_fixture.h"

namespace korvessa::test {
namespace fs = std::filesystem;

VerifyCli::VerifyCli(fs::path scratch) : m_scratch(std::move(scratch)) {
    // Only home/ is created; the XDG folders that run points inside it are left for the tool to
    // make.
    fs::create_directories(m_scratch / "home");
}

CommandResult VerifyCli::run(const std::string& arguments, const std::string& env) const {
    // Nothing of the caller's settings, TSA password or proxies reaches the
    // tool: revocation requests go to 127.0.0.1 directly.
    const fs::path home = m_scratch / "home";
    // The caller's env words come after the fixed settings, so they can override HOME and the
    // rest. `arguments` is appended unquoted, so callers quote their own paths with shellQuote.
    const std::string command =
        "env -u KORVESSA_TSA_PASSWORD -u http_proxy -u HTTP_PROXY -u https_proxy "
        "-u HTTPS_PROXY -u all_proxy -u ALL_PROXY no_proxy='*' NO_PROXY='*' HOME=" +
        shellQuote(home) + " XDG_CONFIG_HOME=" + shellQuote(home / ".config") +
        " XDG_DATA_HOME=" + shellQuote(home / ".local/share") + " " + env + " " +
        shellQuote(std::string(KORVESSA_CLI)) + " " + arguments;
    return runCaptured(command, m_scratch);
}

CliVerification VerifyCli::verify(const fs::path& file, const fs::path& trusted,
                                  const std::optional<fs::path>& signature) const {
    std::string arguments = "verify " + shellQuote(file);
    if (signature) arguments += " --signature " + shellQuote(*signature);
    arguments += " --trusted " + shellQuote(trusted) + " --json";
    const CommandResult r = run(arguments);
    return cliVerification(r);
}

CliVerification cliVerification(const CommandResult& r) {
    CliVerification v;
    v.exitCode = r.status;
    v.stderrText = r.err;
    // With exceptions off, stdout that is not JSON parses to a discarded value, which is neither
    // an object nor null, so both branches of expectVerdict reject it. Empty stdout leaves the
    // result null.
    if (!r.out.empty()) v.result = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
    // The error object becomes the line the tool would print without --json, and the result is
    // reset to null, so a failure compares as one stderr line.
    if (v.result.is_object() && v.result.contains("error")) {
        v.stderrText += "korvessa-cli: " + v.result["error"].value("message", "") + "\n";
        v.result = nlohmann::json();
    }
    return v;
}

CommandResult VerifyCli::tool(const std::string& commandLine) const {
    return runCaptured(commandLine, m_scratch);
}

TokenSigner::TokenSigner(const VerifyCli& cli) : m_cli(cli) {
    const CommandResult tokens = m_cli.run("tokens --json --module " + shellQuote(std::string(SoftHsm::kModule)));
    if (tokens.status != 0) throw std::runtime_error("korvessa-cli tokens failed: " + tokens.err);
    for (const auto& t : nlohmann::json::parse(tokens.out))
        if (t.value("label", "") == SoftHsm::kMainToken) m_tokenId = t.value("id", "");
    if (m_tokenId.empty()) throw std::runtime_error("no token labelled Korvessa Test in " + tokens.out);
}

fs::path TokenSigner::sign(const fs::path& document, const std::string& options) const {
    const CommandResult r = m_cli.run("sign " + shellQuote(document) + " --token " + shellQuote(m_tokenId) + " " +
                                          options + " --force --module " + shellQuote(std::string(SoftHsm::kModule)),
                                      std::string("KORVESSA_PIN=") + SoftHsm::kPin);
    if (r.status != 0) throw std::runtime_error("korvessa-cli sign " + options + " failed: " + r.err);
    // The first line of stdout is the written path. Without a newline, find gives npos and the
    // whole output is taken.
    return r.out.substr(0, r.out.find('\n'));
}

fs::path TokenSigner::caPem() {
    return SoftHsm::dir() / "ca.pem";
}

void expectVerdict(const CliVerification& got, const Verdict& want) {
    if (want.status == "failure") {
        // A failure must exit 3, give no result and print exactly one error, so the expected
        // Verdict has to list one message.
        EXPECT_EQ(got.exitCode, 3);
        EXPECT_TRUE(got.result.is_null()) << got.result.dump(2);
        ASSERT_EQ(want.errors.size(), 1u);
        EXPECT_EQ(got.stderrText, "korvessa-cli: " + want.errors.front() + "\n");
        return;
    }
    // Any status other than "valid" or "invalid", a misspelt one included, expects exit 2.
    const int exitCode = want.status == "valid" ? 0 : want.status == "invalid" ? 1 : 2;
    EXPECT_EQ(got.exitCode, exitCode) << got.stderrText;
    ASSERT_TRUE(got.result.is_object()) << "no JSON result; stderr: " << got.stderrText;
    EXPECT_EQ(got.result.value("status", ""), want.status);
    // A missing key compares as an empty list, and the order of entries matters.
    EXPECT_EQ(got.result.value("warnings", std::vector<std::string>{}), want.warnings);
    EXPECT_EQ(got.result.value("errors", std::vector<std::string>{}), want.errors);
    const std::string message = got.result.value("message", "");
    if (want.status == "valid") {
        // rfind at position 0 checks only the prefix, because the signer's name varies.
        EXPECT_EQ(message.rfind("Signature is valid (signer: ", 0), 0u) << message;
    } else {
        EXPECT_EQ(message,
                  want.status == "invalid" ? "Signature is INVALID." : "Signature could not be conclusively verified.");
    }
}

fs::path makeTrustFolder(const fs::path& folder, std::initializer_list<fs::path> pemCertificates) {
    fs::create_directories(folder);
    for (const fs::path& pem : pemCertificates)
        fs::copy_file(pem, folder / (pem.stem().string() + ".crt"), fs::copy_options::overwrite_existing);
    return folder;
}

// Fixture scripts take a second or two and ctest runs every test case in
// its own process: each script's output is made once per build in a cache
// folder (under a file lock, as ctest may run cases in parallel) and used
// read-only from there. It is made again when the script changes or after a
// day, well inside the certificates' validity.
const fs::path& fixtureOutput(const std::string& script) {
    // The mutex and the map serve threads of one process; the flock below serves separate test
    // processes.
    static std::mutex mutex;
    static std::map<std::string, fs::path> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(script); it != made.end()) return it->second;

    const fs::path scriptPath(script);
    // The folder is named after the script's parent folder and stem, so "fixtures/xades.sh" uses
    // "fixtures-xades".
    const fs::path cache = fs::path(KORVESSA_VERIFY_FIXTURE_CACHE) /
                           (scriptPath.parent_path().filename().string() + "-" + scriptPath.stem().string());
    fs::create_directories(cache);
    const int lockFd = ::open((cache / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        if (lockFd >= 0) ::close(lockFd);
        throw std::runtime_error("cannot lock " + cache.string());
    }
    const std::string stamp = std::to_string(std::hash<std::string>{}(readFileText(scriptPath)));
    std::error_code ec;
    const auto written = fs::last_write_time(cache / "stamp", ec);
    // The output is fresh only when the stamp file exists, is younger than a day and holds the
    // hash of the current script text.
    const bool fresh = !ec && fs::file_time_type::clock::now() - written < std::chrono::hours(24) &&
                       readFileText(cache / "stamp") == stamp;
    std::string failure;
    if (!fresh) {
        fs::remove_all(cache / "files", ec);
        fs::remove(cache / "stamp", ec);
        // The script runs with the cache as its working folder. A failed run writes no stamp, so
        // the next caller runs it again.
        const CommandResult r = runCaptured("sh " + shellQuote(scriptPath) + " " + shellQuote(cache / "files"), cache);
        if (r.status != 0)
            failure = script + " failed: " + r.out + r.err;
        else
            writeFileText(cache / "stamp", stamp);
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    if (!failure.empty()) throw std::runtime_error(failure);
    // Only successful runs are remembered, and std::map nodes stay put, so the returned reference
    // remains valid.
    return made.emplace(script, cache / "files").first->second;
}

std::string replacedOnce(std::string bytes, const std::string& from, const std::string& to) {
    const auto at = bytes.find(from);
    if (at == std::string::npos) throw std::runtime_error("not found: " + from);
    return bytes.replace(at, from.size(), to);
}

std::string replacedEverywhere(std::string bytes, const std::string& from, const std::string& to) {
    auto at = bytes.find(from);
    if (at == std::string::npos) throw std::runtime_error("not found: " + from);
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again. For example, "#object" becomes "#object2" and the next search starts past the 2.
    for (; at != std::string::npos; at = bytes.find(from, at + to.size())) bytes.replace(at, from.size(), to);
    return bytes;
}

}  // namespace korvessa::test
