#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "core/providers/mock_certificate_provider.h"
#include "core/providers/mock_token_provider.h"
#include "core/providers/mock_verification_provider.h"
#include "support/temp_dir.h"

namespace korvessa::cli {
namespace {
namespace fs = std::filesystem;

TEST(CliOptions, ParsesValuesFlagsAndInlineForms) {
    const Options o = parseOptions({"sign", "a.pdf", "--format", "pades", "--level=T", "--mock", "--json"});
    EXPECT_EQ(o.command, "sign");
    EXPECT_EQ(o.positional, (std::vector<std::string>{"a.pdf"}));
    EXPECT_EQ(o.get("format"), "pades");
    EXPECT_EQ(o.get("level"), "T");
    EXPECT_TRUE(o.has("mock"));
    EXPECT_TRUE(o.has("json"));
    EXPECT_FALSE(o.has("module"));
}

TEST(CliOptions, RejectsBadUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"tokens", "--module"},               // value missing
        {"tokens", "--token", "x"},           // not an option of tokens
        {"sign"},                             // FILE missing
        {"sign", "a", "b", "--format", "cades"},
        {"sign", "a", "--pin", "1234"},       // secrets never come from arguments
        {"sign", "a", "--tsa-password=x"},
        {"tokens", "--mock", "--module", "/x.so"},
        {"tokens", "--json", "--json"},
        {"tokens", "--mock=yes"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_THROW(parseOptions(args), UsageError);
    }
}

class CliRun : public ::testing::Test {
protected:
    CliRun() : m_ctx{m_out, m_err} {
        m_ctx.mockDelays = mock::Delays{false};
        m_ctx.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = m_env.find(name);
            if (it == m_env.end()) return std::nullopt;
            return it->second;
        };
        m_ctx.askSecret = [this](const std::string&) -> std::optional<SecureBuffer> {
            if (!m_typedPin) return std::nullopt;
            return SecureBuffer(*m_typedPin);
        };
        m_ctx.loadSettings = [this] { return Result<AppSettings>(Success<AppSettings>{m_settings}); };
        m_ctx.nativeProviders = [this](const std::string& module, const AppSettings& s) -> Result<ProviderSet> {
            m_nativeModule = module;
            m_nativeSettings = s;
            return ConfigurationException("PKCS#11 library path is not configured");
        };
        m_ctx.verifier = [this](const std::optional<std::string>&, bool mockMode) -> std::shared_ptr<VerificationProvider> {
            m_verifierMockMode = mockMode;
            return std::make_shared<MockVerificationProvider>(mock::Delays{false});
        };
        m_document = m_dir.path() / "report.pdf";
        std::ofstream(m_document) << "%PDF-1.4 test";
    }

    int run(std::vector<std::string> args) {
        m_out.str("");
        m_err.str("");
        return cli::run(args, m_ctx);
    }

    test::TempDir m_dir;
    fs::path m_document;
    std::ostringstream m_out, m_err;
    std::map<std::string, std::string> m_env;
    std::optional<std::string> m_typedPin;
    AppSettings m_settings;
    std::optional<std::string> m_nativeModule;
    AppSettings m_nativeSettings;
    std::optional<bool> m_verifierMockMode;
    Context m_ctx;
};

TEST_F(CliRun, MockTokensAndCertificates) {
    EXPECT_EQ(run({"tokens", "--mock"}), kSuccess);
    EXPECT_EQ(m_out.str().substr(0, m_out.str().find('\t')), "mock-token-001");

    EXPECT_EQ(run({"certs", "--mock", "--json"}), kSuccess);
    const auto certs = Json::parse(m_out.str());
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_EQ(certs[0]["id"], "mock-cert-signing-001");
    EXPECT_EQ(certs[2]["id"], "mock-cert-expired-001");

    EXPECT_EQ(run({"certs", "--mock", "--token", "slot-3"}), kError);
    EXPECT_EQ(m_err.str(), "korvessa-cli: Token not found\n");
}

TEST_F(CliRun, SavedSettingsChooseTheProvider) {
    // Mock in the settings: no flag needed.
    EXPECT_EQ(run({"tokens"}), kSuccess);
    EXPECT_NE(m_out.str().find("mock-token-001"), std::string::npos);

    // Native in the settings: the saved driver path goes to the PKCS#11 factory.
    m_settings.providerType = ProviderType::native;
    m_settings.pkcs11LibraryPath = "/usr/lib/libakisp11.so";
    EXPECT_EQ(run({"tokens"}), kError);
    EXPECT_EQ(m_nativeModule, "/usr/lib/libakisp11.so");
    // --module wins over the settings.
    EXPECT_EQ(run({"tokens", "--module", "/opt/x.so"}), kError);
    EXPECT_EQ(m_nativeModule, "/opt/x.so");
}

TEST_F(CliRun, TimestampOptionsReachTheNativeProvidersButNotTheArguments) {
    m_settings.providerType = ProviderType::native;
    m_settings.timestampServerUrl = "http://saved.example/tsa";
    m_env["KORVESSA_TSA_PASSWORD"] = "s3cret";
    m_env["KORVESSA_PIN"] = "1234";
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--module", "/m.so", "--tsa",
                   "http://127.0.0.1:9/tsr", "--tsa-user", "ayse"}),
              kError);
    EXPECT_EQ(m_nativeSettings.timestampServerUrl, "http://127.0.0.1:9/tsr");
    EXPECT_EQ(m_nativeSettings.timestampUsername, "ayse");
    EXPECT_EQ(m_nativeSettings.timestampPassword, "s3cret");
}

TEST_F(CliRun, SignChoosesTheNonRepudiationCertificateAndVerifies) {
    m_env["KORVESSA_PIN"] = "1234";
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--mock"}), kSuccess) << m_err.str();
    const std::string out = m_out.str();
    EXPECT_EQ(out, (m_dir.path() / "report.p7s").string() + "\n");
    const auto sig = Json::parse(std::ifstream(m_dir.path() / "report.p7s"));
    EXPECT_EQ(sig["certificate"]["serial"], "01A2B3C4D5");

    EXPECT_EQ(run({"verify", m_document.string(), "--signature", (m_dir.path() / "report.p7s").string()}), kSuccess);
    EXPECT_EQ(m_out.str().substr(0, 6), "VALID\n");
    EXPECT_NE(m_out.str().find("Warning: This is a mock signature - not legally binding"), std::string::npos);

    // A chosen certificate; the authentication one.
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--mock", "--cert", "mock-cert-auth-001",
                   "--level", "lta", "--hash", "SHA512"}),
              kSuccess);
    const auto sig2 = Json::parse(std::ifstream(m_dir.path() / "report.p7s"));
    EXPECT_EQ(sig2["certificate"]["serial"], "01A2B3C4D6");
    EXPECT_EQ(sig2["signatureLevel"], "LTA");
    EXPECT_EQ(sig2["algorithm"], "SHA-512");
}

TEST_F(CliRun, PinComesFromTheEnvironmentOrTheTerminal) {
    // No environment variable: the terminal is asked.
    m_typedPin = "1234";
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "xades", "--mock"}), kSuccess) << m_err.str();

    m_typedPin = "0000";
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "xades", "--mock"}), kError);
    EXPECT_EQ(m_err.str(), "korvessa-cli: Invalid PIN\n");

    m_typedPin.reset();  // no terminal
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "xades", "--mock"}), kError);
    EXPECT_NE(m_err.str().find("KORVESSA_PIN"), std::string::npos);
}

// A signer other than the simulated one, counting what reaches it.
struct CountingSigner : SigningProvider {
    int calls = 0;
    Result<SigningResult> sign(const SigningRequest&, const SecureBuffer&) override {
        ++calls;
        return Success<SigningResult>{{true, "signed.pdf"}};
    }
    Result<VerificationResult> verify(const VerificationRequest&) override {
        return VerificationException("not used");
    }
};

// An encrypted document cannot be signed; the user learns it before typing
// the PIN, which never reaches the signer.
TEST_F(CliRun, EncryptedPdf_RefusedBeforeThePinIsAsked) {
    auto signer = std::make_shared<CountingSigner>();
    m_ctx.nativeProviders = [&](const std::string&, const AppSettings&) -> Result<ProviderSet> {
        return Success<ProviderSet>{{std::make_shared<MockTokenProvider>(mock::Delays{false}),
                                     std::make_shared<MockCertificateProvider>(mock::Delays{false}), signer}};
    };
    int asked = 0;
    m_ctx.askSecret = [&](const std::string&) -> std::optional<SecureBuffer> {
        ++asked;
        return SecureBuffer("1234");
    };
    const fs::path pdf = m_dir.path() / "locked.pdf";
    std::ofstream(pdf) << "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n<< /Size 6 /Root 1 0 R "
                          "/Encrypt 5 0 R >>\nstartxref\n9\n%%EOF\n";
    EXPECT_EQ(run({"sign", pdf.string(), "--format", "pades", "--module", "/m.so"}), kError);
    EXPECT_EQ(m_err.str(), "korvessa-cli: Signing failed: Encrypted PDFs cannot be signed yet.\n");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(signer->calls, 0);

    // The same document as CAdES or XAdES is only bytes to sign.
    EXPECT_EQ(run({"sign", pdf.string(), "--format", "cades", "--module", "/m.so"}), kSuccess) << m_err.str();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(signer->calls, 1);
}

TEST_F(CliRun, UsageAndInputErrorsExitThree) {
    m_env["KORVESSA_PIN"] = "1234";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"sign", "/nonexistent/x.pdf", "--format", "cades", "--mock"}, "File not found: /nonexistent/x.pdf"},
        {{"sign", "X", "--mock"}, "needs --format"},
        {{"sign", "X", "--format", "zip", "--mock"}, "invalid value 'zip' for --format"},
        {{"verify", "x.pdf", "--signature", "/nonexistent.p7s"}, "Signature file not found"},
        {{"bogus"}, "unknown command"},
        {{"verify", "x.pdf", "--trusted", "/nonexistent-anchors"}, "Trusted certificate folder not found: /nonexistent-anchors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto args = c.args;
        for (auto& a : args)
            if (a == "X") a = m_document.string();
        EXPECT_EQ(run(args), kError);
        const std::string err = m_err.str();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

// Mock mode is chosen as for the other commands; unreadable settings leave
// it off.
TEST_F(CliRun, VerifyAsksForMockModeOnlyWithMockOrTheSavedMockProvider) {
    const std::string sig = (m_dir.path() / "report.p7s").string();
    const struct {
        ProviderType saved;
        bool settingsReadable;
        bool flag;
        bool mockMode;
    } cases[] = {
        {ProviderType::mock, true, false, true},
        {ProviderType::native, true, false, false},
        {ProviderType::native, true, true, true},
        {ProviderType::mock, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.saved)) + (c.settingsReadable ? "" : " unreadable") + (c.flag ? " --mock" : ""));
        m_settings.providerType = c.saved;
        if (!c.settingsReadable)
            m_ctx.loadSettings = [] { return Result<AppSettings>(ConfigurationException("settings unreadable")); };
        m_verifierMockMode.reset();
        std::vector<std::string> args = {"verify", m_document.string(), "--signature", sig};
        if (c.flag) args.push_back("--mock");
        run(args);
        EXPECT_EQ(m_verifierMockMode, c.mockMode);
    }
}

TEST_F(CliRun, VerdictsMapToExitCodes) {
    const auto text = m_dir.path() / "plain.p7s";
    std::ofstream(text) << "not a signature";
    EXPECT_EQ(run({"verify", m_document.string(), "--signature", text.string(), "--json"}), kIndeterminate);
    EXPECT_EQ(Json::parse(m_out.str())["status"], "indeterminate");
}

}  // namespace
}  // namespace korvessa::cli
