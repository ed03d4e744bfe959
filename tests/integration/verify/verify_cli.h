#pragma once

// The harness of the `korvessa-cli verify` end-to-end tests: the built tool
// run as a user would (private HOME, no proxy for loopback), its verdict read
// from --json and compared in full, the fixture scripts' output made once per
// test process, trust folders, and the byte edits that tamper with files.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "support/command_line.h"
#include "support/temp_dir.h"

namespace korvessa::test {

// The warning every signer without AIA and CDP extensions gets.
inline const std::string kNoEndpoints = "Revocation not checked: No CRL/OCSP endpoints in certificate.";

// What `korvessa-cli verify` must answer. `status` is "valid", "invalid" or
// "indeterminate" (exit 0, 1, 2, the result on stdout), or "failure" (exit 3,
// no result; `errors` holds the one message printed on stderr).
struct Verdict {
    std::string status;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};

struct CliVerification;
// The tool's answer to one verify --json run. A failure arrives as
// {"error": {code, message}} on standard output; it is kept here as the
// line the tool prints without --json, and the result stays null.
CliVerification cliVerification(const CommandResult& r);

struct CliVerification {
    int exitCode = -1;
    nlohmann::json result;  // null for a failure
    std::string stderrText;
};

class VerifyCli {
public:
    // Runs in `scratch` (its home/ is the tool's HOME).
    explicit VerifyCli(std::filesystem::path scratch);

    // korvessa-cli ARGUMENTS with `env` (NAME=value words) before it.
    CommandResult run(const std::string& arguments, const std::string& env = "") const;

    // verify FILE [--signature SIG] --trusted DIR --json
    CliVerification verify(const std::filesystem::path& file, const std::filesystem::path& trusted,
                           const std::optional<std::filesystem::path>& signature = std::nullopt) const;

    // Any other tool, its output captured.
    CommandResult tool(const std::string& commandLine) const;

    const std::filesystem::path& scratch() const { return m_scratch; }

private:
    std::filesystem::path m_scratch;
};

// `korvessa-cli sign` with the main token of the SoftHSM2 fixture ("Korvessa
// Test": certificate 01 RSA-2048, 02 EC P-256, both issued by the fixture's
// ca.pem). KORVESSA_REQUIRE_SOFTHSM() first.
class TokenSigner {
public:
    explicit TokenSigner(const VerifyCli& cli);  // throws when the token is not listed
    // sign DOCUMENT --token ID OPTIONS: the path written; throws with the
    // tool's error output when it fails.
    std::filesystem::path sign(const std::filesystem::path& document, const std::string& options) const;
    static std::filesystem::path caPem();

private:
    const VerifyCli& m_cli;
    std::string m_tokenId;
};

// A case with its own folder and the built tool; every case needs openssl.
class VerifyCliTest : public ::testing::Test {
protected:
    void SetUp() override { KORVESSA_REQUIRE_TOOL("openssl", "openssl"); }

    // `bytes` written to NAME in the case's folder.
    std::filesystem::path file(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = m_dir.path() / name;
        writeFileText(path, bytes);
        return path;
    }

    TempDir m_dir;
    VerifyCli m_cli{m_dir.path()};
};

// The verdict, the exact warning and error lists and the exit status.
void expectVerdict(const CliVerification& got, const Verdict& want);

// A folder holding these PEM certificates as NAME.crt (the extensions the
// trusted-certificate store reads).
std::filesystem::path makeTrustFolder(const std::filesystem::path& folder,
                                      std::initializer_list<std::filesystem::path> pemCertificates);

// The output folder of a fixture script (given OUT_DIR as its one argument),
// shared by the test processes of a build: read it, never write to it.
// Throws with the script's output when it fails.
const std::filesystem::path& fixtureOutput(const std::string& script);

// The XML signatures of the XAdES fixture script (made by xmlsec1) and a
// trusted folder holding their CA.
class XmlFixtureTest : public VerifyCliTest {
protected:
    void SetUp() override {
        VerifyCliTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        KORVESSA_REQUIRE_TOOL("xmlsec1", "xmlsec1");
        m_fixtures = test::fixtureOutput(KORVESSA_XADES_FIXTURE_SCRIPT);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {m_fixtures / "ca.pem"});
    }

    std::filesystem::path m_fixtures, m_trusted;
};

// `bytes` with the first occurrence of `from` replaced by `to` (same length
// or not). Throws when `from` does not occur.
std::string replacedOnce(std::string bytes, const std::string& from, const std::string& to);
// The same for every occurrence.
std::string replacedEverywhere(std::string bytes, const std::string& from, const std::string& to);

}  // namespace korvessa::test
