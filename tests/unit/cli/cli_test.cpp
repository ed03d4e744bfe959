/*
 * Exercises the korvessa-cli front end through parseOptions and cli::run, with every outside
 * effect routed through a Context of callbacks. The CliRun fixture captures stdout and stderr in
 * string streams and serves environment variables, a typed PIN and saved settings from members it
 * controls. It also records what reaches the native provider factory and the verifier factory, so
 * tests can check both the printed output and what was passed downstream. CliNative builds on it
 * with StateTokens and RecordingSigner, which share one token object, so a wrong PIN changes the
 * PIN state that later output reports. Tests call run several times on one fixture and rely on run
 * clearing both streams first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/cli_app.h"
#include "cli/cli_help.h"
#include "cli/cli_options.h"
#include "core/providers/mock_certificate_provider.h"
#include "core/providers/mock_token_provider.h"
#include "core/providers/mock_verification_provider.h"
#include "support/temp_dir.h"

namespace korvessa::cli {
namespace {
namespace fs = std::filesystem;

// Options accept both "--name value" and "--name=value", and flags without values are recorded
// only as present. The first bare word becomes the command and later bare words become positional.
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

// Each argument list must make parseOptions itself throw UsageError, before any command runs. The
// cases cover empty input, an unknown command, a value-taking option at the end, options foreign
// to the command, a wrong count of FILE arguments, secret-bearing options, --mock together with
// --module, a repeated flag, and a value on a pure flag.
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
    // Joining the arguments into SCOPED_TRACE names the failing case; otherwise the EXPECT inside
    // the loop would report the same line for all eleven.
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_THROW(parseOptions(args), UsageError);
    }
}

// Builds one Context wired to in-memory state. Each lambda captures this and reads the members
// when it is called, so changes a test makes to m_env, m_typedPin or m_settings between run calls
// take effect on the next run.
class CliRun : public ::testing::Test {
protected:
    // Context keeps the two output streams, which cannot be copied. m_out and m_err are declared
    // before m_ctx, so they are constructed before it, since members initialise in declaration
    // order.
    CliRun() : m_ctx{m_out, m_err} {
        m_ctx.mockDelays = mock::Delays{false};
        // Environment lookups read only m_env, so a KORVESSA_PIN set in the shell running the
        // tests cannot leak in. A missing key yields nullopt, not an empty string.
        m_ctx.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = m_env.find(name);
            if (it == m_env.end()) return std::nullopt;
            return it->second;
        };
        // Stands in for the terminal prompt, and nullopt models having no terminal, which
        // PinComesFromTheEnvironmentOrTheTerminal relies on. The prompt text is ignored here;
        // CliNative records it.
        m_ctx.askSecret = [this](const std::string&) -> std::optional<SecureBuffer> {
            if (!m_typedPin) return std::nullopt;
            return SecureBuffer(*m_typedPin);
        };
        // Returns m_settings by value at each call. Default-constructed AppSettings select the
        // simulated provider, which SavedSettingsChooseTheProvider shows by listing mock-token-001
        // without --mock.
        m_ctx.loadSettings = [this] { return Result<AppSettings>(Success<AppSettings>{m_settings}); };
        // Records the module path and merged settings the CLI resolved, then always fails. Tests
        // can therefore inspect what would reach the PKCS#11 layer without loading a driver, which
        // is why native runs in CliRun end in kError.
        m_ctx.nativeProviders = [this](const std::string& module, const AppSettings& s,
                                       const pkcs11::DiagnosticSink&) -> Result<ProviderSet> {
            m_nativeModule = module;
            m_nativeSettings = s;
            return ConfigurationException("PKCS#11 library path is not configured");
        };
        // Records the mock flag the CLI decided on for verify. The returned verifier is a mock
        // whatever the flag, so only m_verifierMockMode tells the cases apart.
        m_ctx.verifier = [this](const std::optional<std::string>&, bool mockMode) -> std::shared_ptr<VerificationProvider> {
            m_verifierMockMode = mockMode;
            return std::make_shared<MockVerificationProvider>(mock::Delays{false});
        };
        // Each fixture gets its own report.pdf in a fresh temporary folder, and CAdES signing
        // writes report.p7s beside it, as the signing test checks.
        m_document = m_dir.path() / "report.pdf";
        std::ofstream(m_document) << "%PDF-1.4 test";
    }

    // Clears both capture streams before every call so assertions see only this run's output. The
    // recorded fields and the Context are not reset here.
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
    // Set only by the nativeProviders lambda, so it keeps the previous run's value unless that
    // lambda runs again.
    std::optional<std::string> m_nativeModule;
    AppSettings m_nativeSettings;
    // Stays nullopt until the verifier factory is called. A run that stops earlier therefore
    // compares unequal to both true and false.
    std::optional<bool> m_verifierMockMode;
    Context m_ctx;
};

// The mock provider lists one token and three certificates, with the signing certificate first and
// the expired one last. Asking for an unknown token fails with a stderr line that lists the known
// tokens with their labels.
TEST_F(CliRun, MockTokensAndCertificates) {
    EXPECT_EQ(run({"tokens", "--mock"}), kSuccess);
    // The text listing is tab-separated with the id first, so the substring up to the first tab is
    // the token id.
    EXPECT_EQ(m_out.str().substr(0, m_out.str().find('\t')), "mock-token-001");

    EXPECT_EQ(run({"certs", "--mock", "--json"}), kSuccess);
    const auto certs = Json::parse(m_out.str());
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_EQ(certs[0]["id"], "mock-cert-signing-001");
    EXPECT_EQ(certs[2]["id"], "mock-cert-expired-001");

    EXPECT_EQ(run({"certs", "--mock", "--token", "slot-3"}), kError);
    EXPECT_EQ(m_err.str(), "korvessa-cli: Token \"slot-3\" not found; the tokens are: mock-token-001 \"Mock Smart Card\"\n");
}

// Without --mock or --module, the saved providerType decides. The native factory always fails in
// this fixture, so kError is expected, and only the driver path handed to it is checked.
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

// Timestamp options are merged into the settings given to the native factory. --tsa overrides the
// saved URL, --tsa-user sets the user, and the password comes from KORVESSA_TSA_PASSWORD, never
// from an argument.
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
    EXPECT_EQ(m_nativeSettings.timestampAuth, TimestampAuth::basic);  // the saved choice

    // --tsa-auth chooses the scheme for this command; a wrong name is a usage error.
    m_settings.timestampAuth = TimestampAuth::none;
    // A mixed-case scheme name still selects the scheme, so --tsa-auth is matched without regard
    // to case and overrides the none saved just before.
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--module", "/m.so", "--tsa-user", "4711",
                   "--tsa-auth", "KamuSM"}),
              kError);
    EXPECT_EQ(m_nativeSettings.timestampAuth, TimestampAuth::kamusm);
    // An unknown scheme is a usage error, and its message lists the three accepted names.
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--module", "/m.so", "--tsa-auth", "digest"}),
              kError);
    EXPECT_NE(m_err.str().find("invalid value 'digest' for --tsa-auth (none, basic, kamusm)"), std::string::npos)
        << m_err.str();
}

// With the PIN taken from the environment, CAdES signing in mock mode writes FILE.p7s beside the
// document and prints only that path. Without --cert it picks the certificate whose serial the
// test expects.
TEST_F(CliRun, SignChoosesTheNonRepudiationCertificateAndVerifies) {
    m_env["KORVESSA_PIN"] = "1234";
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--mock"}), kSuccess) << m_err.str();
    const std::string out = m_out.str();
    EXPECT_EQ(out, (m_dir.path() / "report.p7s").string() + "\n");
    // The mock writes its signature as JSON, so the chosen certificate's serial can be read back
    // from the file.
    const auto sig = Json::parse(std::ifstream(m_dir.path() / "report.p7s"));
    EXPECT_EQ(sig["certificate"]["serial"], "01A2B3C4D5");

    // verify prints VALID as its first line and still adds the warning that a mock signature is
    // not legally binding.
    EXPECT_EQ(run({"verify", m_document.string(), "--signature", (m_dir.path() / "report.p7s").string()}), kSuccess);
    EXPECT_EQ(m_out.str().substr(0, 6), "VALID\n");
    EXPECT_NE(m_out.str().find("Warning: This is a mock signature - not legally binding"), std::string::npos);

    // A chosen certificate; the authentication one, over the first signature.
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--mock", "--cert", "mock-cert-auth-001",
                   "--level", "lta", "--hash", "SHA512", "--force"}),
              kSuccess);
    // The second signing replaces report.p7s because --force is given. The lower-case "lta" and
    // "SHA512" come back normalised as LTA and SHA-512.
    const auto sig2 = Json::parse(std::ifstream(m_dir.path() / "report.p7s"));
    EXPECT_EQ(sig2["certificate"]["serial"], "01A2B3C4D6");
    EXPECT_EQ(sig2["signatureLevel"], "LTA");
    EXPECT_EQ(sig2["algorithm"], "SHA-512");
}

// KORVESSA_PIN is absent here, so each run asks the terminal. The correct PIN signs, a wrong one
// fails with a single "Invalid PIN" line, and having no terminal fails with a message naming
// KORVESSA_PIN.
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
    // Counts sign calls, so the encrypted-PDF test can prove the PIN never reached a signer; each
    // call reports success with a fixed output name.
    int calls = 0;
    Result<SigningResult> sign(const SigningRequest&, const SecureBuffer&) override {
        ++calls;
        return Success<SigningResult>{{true, "signed.pdf", std::nullopt}};
    }
    // Always fails, since these tests only sign through this provider.
    Result<VerificationResult> verify(const VerificationRequest&) override {
        return VerificationException("not used");
    }
};

// An encrypted document cannot be signed; the user learns it before typing
// the PIN, which never reaches the signer.
TEST_F(CliRun, EncryptedPdf_RefusedBeforeThePinIsAsked) {
    // Replaces the native factory with one returning mock token and certificate providers plus the
    // counting signer, so the native path can succeed up to signing.
    auto signer = std::make_shared<CountingSigner>();
    m_ctx.nativeProviders = [&](const std::string&, const AppSettings&, const pkcs11::DiagnosticSink&) -> Result<ProviderSet> {
        return Success<ProviderSet>{{std::make_shared<MockTokenProvider>(mock::Delays{false}),
                                     std::make_shared<MockCertificateProvider>(mock::Delays{false}), signer}};
    };
    // Counts prompts and answers each with the same PIN, so any prompt shows up in asked.
    int asked = 0;
    m_ctx.askSecret = [&](const std::string&) -> std::optional<SecureBuffer> {
        ++asked;
        return SecureBuffer("1234");
    };
    const fs::path pdf = m_dir.path() / "locked.pdf";
    // A small PDF whose trailer names an /Encrypt dictionary; the expected message says the file
    // is refused as encrypted.
    std::ofstream(pdf) << "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n<< /Size 6 /Root 1 0 R "
                          "/Encrypt 5 0 R >>\nstartxref\n9\n%%EOF\n";
    EXPECT_EQ(run({"sign", pdf.string(), "--format", "pades", "--module", "/m.so"}), kError);
    EXPECT_EQ(m_err.str(), "korvessa-cli: Document " + pdf.string() + " cannot be signed as PDF: Encrypted PDFs cannot be signed yet.\n");
    // Both counts still at zero prove the refusal came before the PIN prompt and before the
    // signer.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(signer->calls, 0);

    // The same document as CAdES or XAdES is only bytes to sign.
    EXPECT_EQ(run({"sign", pdf.string(), "--format", "cades", "--module", "/m.so"}), kSuccess) << m_err.str();
    // CAdES takes the same file as plain bytes, so exactly one prompt and one sign call follow.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(signer->calls, 1);
}

// Each usage or input error returns kError and writes its message on stderr. "X" in the table is
// replaced with the fixture's document path, so the table can stay literal.
TEST_F(CliRun, UsageAndInputErrorsExitThree) {
    m_env["KORVESSA_PIN"] = "1234";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"sign", "/nonexistent/x.pdf", "--format", "cades", "--mock"}, "File not found: /nonexistent/x.pdf"},
        {{"sign", "X", "--mock"}, "needs --format"},
        {{"sign", "X", "--format", "zip", "--mock"}, "invalid value 'zip' for --format"},
        {{"sign", "X", "--format", "cades", "--pades-profile", "baseline", "--mock"},
         "--pades-profile is for --format pades"},
        {{"sign", "X", "--format", "pades", "--pades-profile", "etsi", "--mock"},
         "invalid value 'etsi' for --pades-profile (adbe, baseline)"},
        {{"verify", "X", "--signature", "/nonexistent.p7s"}, "Signature file not found"},
        {{"bogus"}, "unknown command"},
        {{"verify", "X", "--trusted", "/nonexistent-anchors"}, "Trusted certificate folder not found: /nonexistent-anchors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto args = c.args;
        for (auto& a : args)
            if (a == "X") a = m_document.string();
        EXPECT_EQ(run(args), kError);
        const std::string err = m_err.str();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Exactly one newline means the whole error fits on a single line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

// Mock mode is chosen as for the other commands; unreadable settings leave
// it off.
TEST_F(CliRun, VerifyAsksForMockModeOnlyWithMockOrTheSavedMockProvider) {
    // A file holding an empty JSON object serves as the signature; each case checks the mock flag
    // passed to the verifier factory.
    const std::string sig = (m_dir.path() / "report.p7s").string();
    std::ofstream(sig) << "{}";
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
        // Once the settings are made unreadable they stay that way for the rest of the loop. The
        // unreadable case is last in the table, so the earlier cases are unaffected.
        if (!c.settingsReadable)
            m_ctx.loadSettings = [] { return Result<AppSettings>(ConfigurationException("settings unreadable")); };
        // Reset so that a run which never reaches the verifier leaves nullopt and fails the
        // comparison, instead of passing on a stale value.
        m_verifierMockMode.reset();
        std::vector<std::string> args = {"verify", m_document.string(), "--signature", sig};
        if (c.flag) args.push_back("--mock");
        // The exit code is ignored because only the mock flag passed to the verifier is under
        // test.
        run(args);
        EXPECT_EQ(m_verifierMockMode, c.mockMode);
    }
}

// Text that is not a signature gives an indeterminate verdict, which maps to kIndeterminate rather
// than kError, and the JSON status says the same.
TEST_F(CliRun, VerdictsMapToExitCodes) {
    const auto text = m_dir.path() / "plain.p7s";
    std::ofstream(text) << "not a signature";
    EXPECT_EQ(run({"verify", m_document.string(), "--signature", text.string(), "--json"}), kIndeterminate);
    EXPECT_EQ(Json::parse(m_out.str())["status"], "indeterminate");
}


// "help CMD" and "CMD --help" must print identical text that starts with the command's usage line
// and contains examples, with nothing on stderr. Each form runs in its own Context so the two
// outputs can be compared.
TEST(CliHelp, EveryCommandHasItsOwnHelpWithExamples) {
    for (const char* command :
         {"tokens", "certs", "drivers", "sign", "verify", "extend", "version", "config", "host", "help"}) {
        SCOPED_TRACE(command);
        std::ostringstream out1, err1, out2, err2;
        Context a{out1, err1}, b{out2, err2};
        EXPECT_EQ(run({"help", command}, a), kSuccess);
        EXPECT_EQ(run({command, "--help"}, b), kSuccess);
        EXPECT_EQ(out1.str(), out2.str());
        // rfind with start position 0 returns 0 only when the text begins with the prefix.
        EXPECT_EQ(out1.str().rfind(std::string("Usage: korvessa-cli ") + command, 0), 0u) << out1.str();
        EXPECT_NE(out1.str().find("Examples:"), std::string::npos);
        EXPECT_TRUE(err1.str().empty());
    }
    std::ostringstream out, err;
    Context ctx{out, err};
    // Help for an unknown command fails. --version needs no command and prints the program name
    // first.
    EXPECT_EQ(run({"help", "frobnicate"}, ctx), kError);
    EXPECT_EQ(run({"--version"}, ctx), kSuccess);
    EXPECT_EQ(out.str().rfind("korvessa-cli ", 0), 0u);
}

// Everything after "--" is positional, even when it starts with dashes. asksForJson must honour
// the same rule, so a "--json" after "--" does not switch errors to JSON, and --help lifts the
// FILE requirement.
TEST(CliOptions, DoubleDashEndsTheOptions) {
    const Options o = parseOptions({"verify", "--json", "--", "--signed.pdf"});
    EXPECT_EQ(o.positional, (std::vector<std::string>{"--signed.pdf"}));
    EXPECT_TRUE(o.has("json"));
    EXPECT_FALSE(asksForJson({"verify", "--", "--json"}));
    EXPECT_TRUE(parseOptions({"sign", "--help"}).has("help"));  // help needs no FILE
}

// A token provider whose token says what the test wants about its PIN.
struct StateTokens : TokenProvider {
    TokenInfo token;
    int logins = 0;
    PinState after = PinState::ok;  // the state once a wrong PIN was tried
    // Carries the mock token id and a label with non-ASCII letters, which the prompt and the token
    // lists must reproduce. The 4 to 8 PIN length bounds drive the length refusals in CliNative.
    StateTokens() {
        token.id = mock::kTokenId;
        token.label = "E-İmza Kartı";
        token.minPinLength = 4;
        token.maxPinLength = 8;
    }
    Result<std::vector<TokenInfo>> getAvailableTokens() override { return Success<std::vector<TokenInfo>>{{token}}; }
    // Only mock::kPin logs in. Any other PIN sets pinState to `after` and fails with PinException,
    // so later output reports the state the wrong PIN left.
    Result<> login(const std::string&, const SecureBuffer& pin) override {
        ++logins;
        if (pin.view() == mock::kPin) return Result<>::ok();
        token.pinState = after;
        return PinException("Incorrect PIN");
    }
    Result<> logout(const std::string&) override { return Result<>::ok(); }
};

// Signs through StateTokens' login, recording the request it was given.
struct RecordingSigner : SigningProvider {
    // Must be set before sign is called, as sign dereferences it; the CliNative constructor sets
    // it.
    std::shared_ptr<StateTokens> tokens;
    std::optional<SigningRequest> last;
    std::optional<std::string> planned;
    // Records the request before logging in, so a test can read it even when the PIN fails. The
    // output path is the request's, or "out.p7s" when the request has none.
    Result<SigningResult> sign(const SigningRequest& request, const SecureBuffer& pin) override {
        last = request;
        auto login = tokens->login(request.certificate.tokenId, pin);
        // Passes the token's exception on unchanged, so the CLI sees the same failure a real login
        // would give.
        if (login.isFailure()) return Failure{login.exception()};
        return Success<SigningResult>{{true, request.outputPath.value_or("out.p7s"), std::nullopt}};
    }
    Result<VerificationResult> verify(const VerificationRequest&) override { return VerificationException("unused"); }
    // An explicit output path wins. Otherwise `planned` lets a test tell the CLI a file name in
    // advance, so the CLI can refuse to overwrite it.
    std::optional<std::string> plannedOutputPath(const SigningRequest& request) const override {
        return request.outputPath ? request.outputPath : planned;
    }
};

// Switches the saved settings to native with a driver path. The factory returns the shared
// StateTokens, the mock certificates and RecordingSigner, counts each call and emits one
// diagnostic line.
class CliNative : public CliRun {
protected:
    CliNative() {
        m_signer->tokens = m_tokens;
        m_ctx.nativeProviders = [this](const std::string&, const AppSettings& s,
                                       const pkcs11::DiagnosticSink& diagnostics) -> Result<ProviderSet> {
            ++m_providerCalls;
            m_nativeSettings = s;
            // The single trace line that TraceOnlyWithVerbose expects on stderr with --verbose and
            // not otherwise.
            diagnostics("[PKCS11] C_GetSlotList rv=0x0");
            return Success<ProviderSet>{
                {m_tokens, std::make_shared<MockCertificateProvider>(mock::Delays{false}), m_signer}};
        };
        // Records every prompt, so tests can check its wording and confirm that preflight refusals
        // never prompt.
        m_ctx.askSecret = [this](const std::string& prompt) -> std::optional<SecureBuffer> {
            m_prompts.push_back(prompt);
            if (!m_typedPin) return std::nullopt;
            return SecureBuffer(*m_typedPin);
        };
        m_settings.providerType = ProviderType::native;
        m_settings.pkcs11LibraryPath = "/usr/lib/libakisp11.so";
        // The default typed PIN is the one StateTokens accepts, so a plain sign call succeeds.
        m_typedPin = "1234";
    }
    // The sign command over the native path with `extra` options.
    int sign(const std::string& format, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"sign", m_document.string(), "--format", format};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Shared by the factory and the signer, so a login through the signer changes the token that
    // the next listing or error reports.
    std::shared_ptr<StateTokens> m_tokens = std::make_shared<StateTokens>();
    std::shared_ptr<RecordingSigner> m_signer = std::make_shared<RecordingSigner>();
    std::vector<std::string> m_prompts;
    int m_providerCalls = 0;
};

// For each PIN state and typed PIN, the prompt names the token label, and a low or final state
// adds a notice before it. A locked token refuses without prompting, and empty or out-of-range
// PINs fail without a login. For example, "12" has 2 characters, below the minimum of 4, so logins
// stays 0.
TEST_F(CliNative, PromptNamesTheTokenAndThePinStateIsSaid) {
    const struct {
        PinState state;
        const char* typed;
        int status;
        const char* notice;   // on stderr before the prompt; empty: none
        const char* message;  // the error, if any
        int logins;
    } cases[] = {
        {PinState::ok, "1234", kSuccess, "", "", 1},
        {PinState::countLow, "1234", kSuccess, "Fewer tries left", "", 1},
        {PinState::finalTry, "1234", kSuccess, "Last try: a wrong PIN locks the card.", "", 1},
        {PinState::locked, "1234", kError, "", "PIN is locked (CKR_PIN_LOCKED)", 0},
        {PinState::ok, "", kError, "", "korvessa-cli: PIN is required\n", 0},
        {PinState::ok, "12", kError, "", "has 4 to 8 characters", 0},
        {PinState::ok, "123456789", kError, "", "has 4 to 8 characters", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.state)) + " typed '" + c.typed + "'");
        m_tokens->token.pinState = c.state;
        // The counters and prompts are reset for each case because the fixture lives for the whole
        // table.
        m_tokens->logins = 0;
        m_prompts.clear();
        m_typedPin = c.typed;
        // --force lets each case write the same out.p7s that an earlier case already created.
        EXPECT_EQ(sign("cades", {"--output", (m_dir.path() / "out.p7s").string(), "--force"}), c.status) << m_err.str();
        EXPECT_EQ(m_tokens->logins, c.logins);
        if (c.state != PinState::locked) {
            ASSERT_EQ(m_prompts.size(), 1u);
            EXPECT_EQ(m_prompts[0], "PIN for \"E-İmza Kartı\": ");
        } else {
            EXPECT_TRUE(m_prompts.empty());
        }
        // An empty notice or message means nothing to look for, and *c.notice tests its first
        // character.
        if (*c.notice) {
            EXPECT_NE(m_err.str().find(c.notice), std::string::npos) << m_err.str();
        }
        if (*c.message) {
            EXPECT_NE(m_err.str().find(c.message), std::string::npos) << m_err.str();
        }
    }
}

// The wrong PIN moves the token to finalTry. The JSON message joins the login error with the
// notice for the new state, not the state before the attempt.
TEST_F(CliNative, AWrongPinIsNamedWithWhatTheTokenSaysNow) {
    m_typedPin = "9999";
    m_tokens->after = PinState::finalTry;
    EXPECT_EQ(sign("cades", {"--json", "--output", (m_dir.path() / "o.p7s").string()}), kError);
    const Json j = Json::parse(m_out.str());
    EXPECT_EQ(j["error"]["code"], "pinIncorrect");
    EXPECT_EQ(j["error"]["message"], "Incorrect PIN (CKR_PIN_INCORRECT). Last try: a wrong PIN locks the card.");
}

// Each refusal comes before the PIN is asked, so the token never sees a
// login.
TEST_F(CliNative, PreflightRefusalsComeBeforeTheToken) {
    // Builds a folder, a FIFO, a plain text file and an existing output file, each used by one
    // refusal in the table below.
    const fs::path folder = m_dir.path() / "folder";
    fs::create_directory(folder);
    const fs::path fifo = m_dir.path() / "pipe";
    // mkfifo creates a named pipe, a path that exists but is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path text = m_dir.path() / "notes.txt";
    std::ofstream(text) << "plain text";
    const fs::path existing = m_dir.path() / "taken.p7s";
    std::ofstream(existing) << "old";
    const struct {
        std::vector<std::string> args;
        const char* code;
        const char* message;
    } cases[] = {
        {{"sign", folder.string(), "--format", "cades"}, "notAFile", "is a folder, not a file"},
        {{"sign", fifo.string(), "--format", "cades"}, "notAFile", "is not a regular file"},
        {{"sign", text.string(), "--format", "pades"}, "notAPdf", "is not a PDF file"},
        {{"sign", "X", "--format", "cades", "--tsa", "ftp://tsa.example"}, "invalidTsaUrl", "http:// or https://"},
        {{"sign", "X", "--format", "cades", "--output", "/nonexistent-dir/x.p7s"}, "outputFolder", "does not exist"},
        {{"sign", "X", "--format", "cades", "--output", existing.string()}, "outputExists",
         "already exists; use --force to replace it"},
        {{"sign", "X", "--format", "cades", "--output", "X"}, "outputIsInput", "is the document itself"},
        {{"sign", "X", "--format", "cades", "--level", "T"}, "tsaMissing", "use --tsa URL, or korvessa-cli config set"},
        {{"sign", "X", "--format", "xades", "--level", "XL", "--tsa", "http://tsa.example"}, "levelUnsupported",
         "Signature level XL cannot be made: use B, T, LT or LTA"},
        {{"sign", "X", "--format", "cades", "--token", "Other Card"}, "tokenNotFound",
         "the tokens are: mock-token-001 \"E-İmza Kartı\""},
        {{"sign", "X", "--format", "cades", "--cert", "ffff"}, "certificateNotFound",
         "the certificates are: mock-cert-signing-001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto args = c.args;
        for (auto& a : args)
            if (a == "X") a = m_document.string();
        // --json is appended to every case so the error code can be read from stdout.
        args.push_back("--json");
        m_prompts.clear();
        m_tokens->logins = 0;
        EXPECT_EQ(run(args), kError);
        const Json j = Json::parse(m_out.str());
        EXPECT_EQ(j["error"]["code"], c.code);
        EXPECT_NE(j["error"]["message"].get<std::string>().find(c.message), std::string::npos) << j.dump();
        // No prompt and no login confirm that the check ran before the token was touched.
        EXPECT_TRUE(m_prompts.empty());
        EXPECT_EQ(m_tokens->logins, 0);
    }
}

// --output reaches the signer unchanged, with replaceExisting false, and that exact path is
// printed. When the provider can name its file in advance, an existing file there is refused
// unless --force is given.
TEST_F(CliNative, OutputIsExactAndReplacedOnlyWithForce) {
    const fs::path target = m_dir.path() / "sub" / "signed.p7s";
    fs::create_directory(target.parent_path());
    EXPECT_EQ(sign("cades", {"--output", target.string()}), kSuccess) << m_err.str();
    EXPECT_EQ(m_signer->last->outputPath, target.string());
    EXPECT_FALSE(m_signer->last->replaceExisting);
    EXPECT_EQ(m_out.str(), target.string() + "\n");

    // The provider's own name, when it is known beforehand, is guarded too.
    m_signer->planned = (m_dir.path() / "report.pdf.p7s").string();
    std::ofstream(*m_signer->planned) << "old";
    EXPECT_EQ(sign("cades"), kError);
    EXPECT_EQ(m_err.str(), "korvessa-cli: " + *m_signer->planned + " already exists; use --force to replace it\n");
    EXPECT_EQ(sign("cades", {"--force"}), kSuccess);
    EXPECT_TRUE(m_signer->last->replaceExisting);
}

// Without --level a TSA URL gives baseline T, and each explicit level reaches the signer as asked.
// No case expects a notice, so stderr must stay empty.
TEST_F(CliNative, LevelsAreMadeOrAnnouncedNeverSilentlyLowered) {
    const struct {
        std::vector<std::string> options;
        SignatureLevel made;
        const char* notice;
    } cases[] = {
        {{"--tsa", "http://tsa.example/tsr"}, SignatureLevel::baseline_t, ""},
        {{"--level", "B", "--tsa", "http://tsa.example/tsr"}, SignatureLevel::baseline_b, ""},
        {{"--level", "LTA", "--tsa", "http://tsa.example/tsr"}, SignatureLevel::baseline_lta, ""},
        {{"--level", "LT", "--tsa", "https://tsa.example/tsr"}, SignatureLevel::baseline_lt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[1]);
        auto options = c.options;
        options.push_back("--force");
        ASSERT_EQ(sign("cades", options), kSuccess) << m_err.str();
        EXPECT_EQ(m_signer->last->signatureLevel, c.made);
        if (*c.notice) {
            EXPECT_NE(m_err.str().find(c.notice), std::string::npos) << m_err.str();
        } else {
            EXPECT_TRUE(m_err.str().empty()) << m_err.str();
        }
    }
}

// --token accepts the label. --cert accepts the id, the thumbprint or the thumbprint in lower
// case, and all three select certs[1].
TEST_F(CliNative, TokenByLabelAndCertificateByThumbprint) {
    const auto certs = MockCertificateProvider(mock::Delays{false}).certificates();
    const CertificateInfo& auth = certs[1];
    for (const std::string& wanted : {auth.id, auth.thumbprint, toLowerAscii(auth.thumbprint)}) {
        SCOPED_TRACE(wanted);
        ASSERT_EQ(sign("cades", {"--token", "E-İmza Kartı", "--cert", wanted, "--force"}), kSuccess) << m_err.str();
        EXPECT_EQ(m_signer->last->certificate.id, auth.id);
    }
}

// Diagnostics from the provider factory reach stderr only with --verbose.
TEST_F(CliNative, TraceOnlyWithVerbose) {
    EXPECT_EQ(run({"tokens"}), kSuccess);
    EXPECT_TRUE(m_err.str().empty()) << m_err.str();
    EXPECT_EQ(run({"tokens", "--verbose"}), kSuccess);
    EXPECT_EQ(m_err.str(), "[PKCS11] C_GetSlotList rv=0x0\n");
}

// The JSON listing names the pinState and gives the PIN length bounds; the text listing adds a
// tab-prefixed PIN note.
TEST_F(CliNative, TokensJsonCarriesThePinState) {
    m_tokens->token.pinState = PinState::finalTry;
    EXPECT_EQ(run({"tokens", "--json"}), kSuccess);
    const Json j = Json::parse(m_out.str());
    EXPECT_EQ(j[0]["pinState"], "finalTry");
    EXPECT_EQ(j[0]["minPinLength"], 4);
    EXPECT_EQ(run({"tokens"}), kSuccess);
    EXPECT_NE(m_out.str().find("\tPIN: last try\n"), std::string::npos);
}

// Each settings-file report is announced at the very start of stderr, and none of these runs
// reaches the native factory. Damaged or unreadable files fall back to defaults, which choose the
// simulated token. A file writable by other users loses its driver path, so no driver is set and
// the run fails.
TEST_F(CliNative, SettingsFileProblemsAreSaid) {
    const struct {
        SettingsFileReport report;
        int status;
        const char* notices;
    } cases[] = {
        {{"/home/a/.config/velmora.com/korvessa.conf", false, true, false}, kSuccess,
         "korvessa-cli: Settings file /home/a/.config/velmora.com/korvessa.conf is damaged; using defaults\n"
         "korvessa-cli: Using the simulated token, as the settings say"},
        {{"/s.conf", true, false, false}, kSuccess, "korvessa-cli: Settings file /s.conf cannot be read; using defaults"},
        {{"/s.conf", false, false, true}, kError,
         "korvessa-cli: Settings file /s.conf is writable by other users; ignoring its driver path\n"
         "korvessa-cli: No PKCS#11 driver is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notices);
        // Captures c by reference, which holds only because the lambda is called within this
        // iteration's run.
        m_ctx.inspectSettingsFile = [&] { return c.report; };
        m_providerCalls = 0;
        EXPECT_EQ(run({"tokens"}), c.status);
        // rfind at position 0 checks that the notices are the start of stderr.
        EXPECT_EQ(m_err.str().rfind(c.notices, 0), 0u) << m_err.str();
        EXPECT_EQ(m_providerCalls, 0);
    }
}

TEST_F(CliRun, EveryCommandAnswersJsonErrorsOnStdout) {
    const struct {
        std::vector<std::string> args;
        const char* code;
    } cases[] = {
        {{"frobnicate", "--json"}, "usage"},
        {{"sign", "--json"}, "usage"},
        {{"tokens", "--json", "--bogus"}, "usage"},
        {{"certs", "--mock", "--token", "nope", "--json"}, "tokenNotFound"},
        {{"config", "get", "colour", "--json"}, "unknownSetting"},
    };
    // Replaced with a saver that succeeds without storing anything.
    m_ctx.saveSettings = [](const AppSettings&) { return Result<>::ok(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.args), kError);
        const Json j = Json::parse(m_out.str());
        EXPECT_EQ(j["error"]["code"], c.code);
        EXPECT_TRUE(j["error"]["message"].is_string());
        EXPECT_TRUE(m_err.str().empty()) << m_err.str();
    }
    EXPECT_EQ(run({"version", "--json"}), kSuccess);
    EXPECT_EQ(Json::parse(m_out.str())["jsonFormat"], kJsonFormatVersion);
}

// Settings that choose the simulated token produce a notice on stderr, but --mock does not. A mock
// sign reports CAdES, level B, SHA-256, no timestamp time, simulated true and a non-empty signer
// name.
TEST_F(CliRun, SimulatedTokenFromTheSettingsIsSaid) {
    m_env["KORVESSA_PIN"] = "1234";
    EXPECT_EQ(run({"tokens"}), kSuccess);
    EXPECT_NE(m_err.str().find("Using the simulated token"), std::string::npos);
    EXPECT_EQ(run({"tokens", "--mock"}), kSuccess);
    EXPECT_TRUE(m_err.str().empty());
    EXPECT_EQ(run({"sign", m_document.string(), "--format", "cades", "--mock", "--json"}), kSuccess);
    const Json j = Json::parse(m_out.str());
    EXPECT_EQ(j["format"], "CAdES");
    EXPECT_EQ(j["level"], "B");
    EXPECT_EQ(j["digest"], "SHA-256");
    EXPECT_TRUE(j["timestampTime"].is_null());
    EXPECT_EQ(j["simulated"], true);
    EXPECT_FALSE(j["signer"]["commonName"].get<std::string>().empty());
}

}  // namespace
}  // namespace korvessa::cli

namespace korvessa::cli {
namespace {

// What `extend` refuses before anything is fetched, and how a failure of the
// extension itself is reported.
TEST(CliExtend, RefusalsAndFailuresAreReported) {
    // Each case gets a fresh Context whose extender sources have no trusted certificates, fail
    // every fetch and throw on timestamping, so no case can reach a server.
    test::TempDir dir;
    const std::filesystem::path p7s = dir.path() / "report.txt.p7s";
    // A .p7s holding plain text; it stands for X and gives the "cannot be read" failure.
    std::ofstream(p7s) << "not a signature";
    // A PDF nobody signed, and one whose timestamp authority is away.
    const std::filesystem::path unsigned_ = dir.path() / "plain.pdf";
    // A PDF with only a catalog and no signature, which extend must refuse.
    std::ofstream(unsigned_) << "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n"
                                "startxref\n0\n%%EOF\n";
    const struct {
        std::vector<std::string> args;
        const char* code;
        const char* message;
    } cases[] = {
        {{"extend", "X", "--level", "T", "--tsa", "http://tsa.example"}, "usage", "'extend' makes --level LT or LTA"},
        {{"extend", "X", "--level", "XL", "--tsa", "http://tsa.example"}, "levelUnsupported", "cannot be made"},
        {{"extend", "X", "--level", "LT"}, "tsaMissing", "use --tsa URL"},
        {{"extend", "X", "--tsa", "ftp://tsa.example"}, "invalidTsaUrl", "http:// or https://"},
        {{"extend", "/nonexistent.p7s", "--tsa", "http://tsa.example"}, "fileNotFound", "not found"},
        {{"extend", "X", "--tsa", "http://tsa.example"}, "extendFailed", "The signature cannot be read"},
        {{"extend", unsigned_.string(), "--tsa", "http://tsa.example"}, "extendFailed",
         "The PDF has no signature to extend"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::ostringstream out, err;
        Context ctx{out, err};
        ctx.extenderSources = [](const std::optional<std::string>&, const AppSettings&, const std::string&) {
            SignatureExtender::Sources s;
            s.trustedCertificates = [] { return std::vector<CertificateInfo>{}; };
            // Every fetch fails with a CryptoException.
            s.fetch = [](const crypto::FetchRequest&) -> Result<crypto::HttpReply> { return CryptoException("offline"); };
            s.timestamp = [](ByteView, HashAlgorithm) -> Bytes { throw ExtendError("no authority here"); };
            return s;
        };
        auto args = c.args;
        for (auto& a : args)
            if (a == "X") a = p7s.string();
        // --json is appended so each error's code and message can be read from stdout.
        args.push_back("--json");
        EXPECT_EQ(run(args, ctx), kError);
        const Json j = Json::parse(out.str());
        EXPECT_EQ(j["error"]["code"], c.code);
        EXPECT_NE(j["error"]["message"].get<std::string>().find(c.message), std::string::npos) << j.dump();
    }
}

}  // namespace
}  // namespace korvessa::cli
