// What `korvessa-cli verify` reads and how it picks the format:
//   format  a detached signature decides it, whatever the document is (the
//           README's `verify report.pdf --signature report.pdf.p7s`);
//           --format is honoured as given
//   files   FIFOs, devices and folders are refused before anything opens
//           them; a signature file over 64 MiB and an XML signature file over
//           1 GiB are refused before they are read

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/file_util.h"
#include "integration/verify/verify_cli.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;

class VerifyInputs : public test::VerifyCliTest {
protected:
    void SetUp() override {
        VerifyCliTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_cms = test::fixtureOutput(KORVESSA_CMS_FIXTURE_SCRIPT);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {m_cms / "ca.pem"});
    }

    // verify ARGUMENTS --trusted DIR --json, with the verdict read as
    // VerifyCli::verify reads it. A run that hangs is cut after 20 s and
    // fails the expectation on its exit status.
    test::CliVerification verify(const std::string& arguments) const {
        // The env word goes before the tool: `env VARS timeout 20 korvessa-cli`.
        const test::CommandResult r =
            m_cli.run("verify " + arguments + " --trusted " + test::shellQuote(m_trusted) + " --json", "timeout 20");
        test::CliVerification v;
        v.exitCode = r.status;
        v.stderrText = r.err;
        if (!r.out.empty()) v.result = nlohmann::json::parse(r.out, nullptr, false);
        return v;
    }

    fs::path m_cms, m_trusted;
};

TEST_F(VerifyInputs, TheSignatureFileDecidesTheFormat) {
    // The content of a CAdES signature named like a PDF, as the README's
    // example has it.
    const fs::path pdf = m_dir.path() / "report.pdf";
    const fs::path p7s = m_dir.path() / "report.pdf.p7s";
    fs::copy_file(m_cms / "content.bin", pdf);
    fs::copy_file(m_cms / "rsa-sha256.p7s", p7s);
    const std::string usage = " (see 'korvessa-cli help')";
    const struct {
        std::string arguments;
        test::Verdict want;
    } cases[] = {
        {test::shellQuote(pdf) + " --signature " + test::shellQuote(p7s), {"valid", {kNoEndpoints}, {}}},
        {test::shellQuote(pdf) + " --signature " + test::shellQuote(p7s) + " --format cades",
         {"valid", {kNoEndpoints}, {}}},
        {"--format=CAdES --signature " + test::shellQuote(p7s) + " " + test::shellQuote(pdf),
         {"valid", {kNoEndpoints}, {}}},
        // The content found beside the signature.
        {test::shellQuote(p7s), {"valid", {kNoEndpoints}, {}}},
        // --format is taken as given, not second-guessed from the names.
        {test::shellQuote(pdf) + " --format cades",
         {"failure", {}, {"CAdES verification requires a detached signature (.p7s) file."}}},
        {test::shellQuote(pdf) + " --signature " + test::shellQuote(p7s) + " --format pades",
         {"failure", {}, {"--format pades takes no --signature: a PDF carries its signature inside" + usage}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        test::expectVerdict(verify(c.arguments), c.want);
    }
}

TEST_F(VerifyInputs, FifosDevicesFoldersAndOversizedFilesAreRefusedAtOnce) {
    const fs::path d = m_dir.path();
    const fs::path content = m_cms / "content.bin";
    ASSERT_EQ(::mkfifo((d / "fifo.p7s").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((d / "fifo.pdf").c_str(), 0600), 0);
    fs::create_directory(d / "folder.pdf");
    // Sparse: their length is all that is looked at.
    for (const auto& [name, length] : {std::pair<std::string, std::uintmax_t>{"big.p7s", (64u << 20) + 1},
                                       {"big-detached.xml", (64u << 20) + 1},
                                       {"big.xml", (std::uintmax_t{1} << 30) + 1}}) {
        writeFileText(d / name, "<");
        fs::resize_file(d / name, length);
    }
    const std::string failed = "Verification failed: ";
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {test::shellQuote(content) + " --signature " + test::shellQuote(d / "fifo.p7s"),
         "Not a regular file: " + (d / "fifo.p7s").string()},
        {test::shellQuote(d / "fifo.pdf"), "Not a regular file: " + (d / "fifo.pdf").string()},
        {test::shellQuote(d / "fifo.pdf") + " --signature " + test::shellQuote(m_cms / "rsa-sha256.p7s"),
         "Not a regular file: " + (d / "fifo.pdf").string()},
        {test::shellQuote(content) + " --signature /dev/zero", "Not a regular file: /dev/zero"},
        {test::shellQuote(d / "folder.pdf"), "Not a regular file: " + (d / "folder.pdf").string()},
        {test::shellQuote(content) + " --signature " + test::shellQuote(d / "big.p7s"),
         "Signature file too large: " + (d / "big.p7s").string() + " (the limit is 64 MiB)."},
        {test::shellQuote(content) + " --signature " + test::shellQuote(d / "big-detached.xml"),
         "Signature file too large: " + (d / "big-detached.xml").string() + " (the limit is 64 MiB)."},
        {test::shellQuote(d / "big.xml"),
         "XML signature file too large: " + (d / "big.xml").string() + " (the limit is 1 GiB)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        test::expectVerdict(verify(c.arguments), {"failure", {}, {failed + c.error}});
    }
}

}  // namespace
}  // namespace korvessa
