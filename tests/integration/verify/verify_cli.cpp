#include "integration/verify/verify_cli.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "core/base/file_util.h"
#include "support/temp_dir.h"

namespace korvessa::test {
namespace fs = std::filesystem;

VerifyCli::VerifyCli(fs::path scratch) : m_scratch(std::move(scratch)) {
    fs::create_directories(m_scratch / "home");
}

CommandResult VerifyCli::run(const std::string& arguments, const std::string& env) const {
    // Nothing of the caller's settings, TSA password or proxies reaches the
    // tool: revocation requests go to 127.0.0.1 directly.
    const fs::path home = m_scratch / "home";
    const std::string command = "env -u KORVESSA_TSA_PASSWORD -u http_proxy -u HTTP_PROXY -u https_proxy "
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
    CliVerification v;
    v.exitCode = r.status;
    v.stderrText = r.err;
    if (!r.out.empty()) v.result = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
    return v;
}

CommandResult VerifyCli::tool(const std::string& commandLine) const { return runCaptured(commandLine, m_scratch); }

void expectVerdict(const CliVerification& got, const Verdict& want) {
    if (want.status == "failure") {
        EXPECT_EQ(got.exitCode, 3);
        EXPECT_TRUE(got.result.is_null()) << got.result.dump(2);
        ASSERT_EQ(want.errors.size(), 1u);
        EXPECT_EQ(got.stderrText, "korvessa-cli: " + want.errors.front() + "\n");
        return;
    }
    const int exitCode = want.status == "valid" ? 0 : want.status == "invalid" ? 1 : 2;
    EXPECT_EQ(got.exitCode, exitCode) << got.stderrText;
    ASSERT_TRUE(got.result.is_object()) << "no JSON result; stderr: " << got.stderrText;
    EXPECT_EQ(got.result.value("status", ""), want.status);
    EXPECT_EQ(got.result.value("warnings", std::vector<std::string>{}), want.warnings);
    EXPECT_EQ(got.result.value("errors", std::vector<std::string>{}), want.errors);
    const std::string message = got.result.value("message", "");
    if (want.status == "valid") {
        EXPECT_EQ(message.rfind("Signature is valid (signer: ", 0), 0u) << message;
    } else {
        EXPECT_EQ(message, want.status == "invalid" ? "Signature is INVALID."
                                                    : "Signature could not be conclusively verified.");
    }
}

fs::path makeTrustFolder(const fs::path& folder, std::initializer_list<fs::path> pemCertificates) {
    fs::create_directories(folder);
    for (const fs::path& pem : pemCertificates)
        fs::copy_file(pem, folder / (pem.stem().string() + ".crt"), fs::copy_options::overwrite_existing);
    return folder;
}

const fs::path& fixtureOutput(const std::string& script) {
    static std::mutex mutex;
    static TempDir root;
    static std::map<std::string, fs::path> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(script); it != made.end()) return it->second;
    const fs::path out = root.path() / std::to_string(made.size());
    fs::create_directories(out / "log");
    const CommandResult r = runCaptured("sh " + shellQuote(script) + " " + shellQuote(out / "files"), out / "log");
    if (r.status != 0) throw std::runtime_error(script + " failed: " + r.out + r.err);
    return made.emplace(script, out / "files").first->second;
}

std::string replacedOnce(std::string bytes, const std::string& from, const std::string& to) {
    const auto at = bytes.find(from);
    if (at == std::string::npos) throw std::runtime_error("not found: " + from);
    return bytes.replace(at, from.size(), to);
}

std::string replacedEverywhere(std::string bytes, const std::string& from, const std::string& to) {
    auto at = bytes.find(from);
    if (at == std::string::npos) throw std::runtime_error("not found: " + from);
    for (; at != std::string::npos; at = bytes.find(from, at + to.size())) bytes.replace(at, from.size(), to);
    return bytes;
}

}  // namespace korvessa::test
