/*
 * Implements the korvessa-cli commands. run() parses the arguments and builds one Command from the
 * options, the Context and a PKCS#11 trace sink. The Context supplies the streams, settings,
 * environment and providers. dispatch() then picks the command function by name. Results go to the
 * output stream, as JSON under --json, and notices go to the error stream. Failures travel as
 * UsageError or CommandError exceptions, and run() turns each into one error report and kError.
 * Token commands go through providersFor, chooseToken, chooseCertificate and pinFor in that order,
 * after every check that needs no token.
 */
#include "cli/cli_app.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "cli/cli_errors.h"
#include "cli/cli_help.h"
#include "cli/cli_options.h"
#include "cli/cli_pin.h"
#include "cli/cli_preflight.h"
#include "cli/settings_fields.h"
#include "core/base/asset_locator.h"
#include "core/base/bytes.h"
#include "core/base/secure_buffer.h"
#include "core/base/uuid.h"
#include "core/browser/nmh_installer.h"
#include "core/store/timestamp_consent.h"
#include "core/crypto/digest.h"
#include "core/providers/pkcs11_signing_provider.h"
#include "core/services/service_set.h"

namespace korvessa::cli {
namespace {
namespace fs = std::filesystem;

// One command being run: its options, the outside world and where notices go.
struct Command {
    // Both are references to objects owned by run(), so a Command is valid only during that call.
    const Options& o;
    Context& ctx;
    // The token layer's "[PKCS11]" trace: standard error with --verbose,
    // otherwise nowhere.
    pkcs11::DiagnosticSink diagnostics;

    bool json() const { return o.has("json"); }
    // A line for the person at the terminal; standard output stays the
    // command's result, so JSON stays parseable.
    void notice(const std::string& text) const { ctx.err << "korvessa-cli: " << text << "\n"; }
    // One JSON document per command, indented by two spaces.
    void print(const Json& j) const { ctx.out << j.dump(2) << "\n"; }
};

// Unwraps a Result or rethrows its failure as the CommandError that commandErrorFrom maps it to.
// For Result<void> it only checks.
template <class T>
T valueOrThrow(Result<T> r) {
    if (r.isFailure()) throw commandErrorFrom(r.exception());
    if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

// The saved settings, with what is wrong with their file said aloud.
AppSettings savedSettings(const Command& c) {
    // A context without a settings loader means defaults, with no notice.
    if (!c.ctx.loadSettings) return AppSettings{};
    // Without an inspector the report has every flag false, so only a loadSettings failure can
    // lead to defaults.
    const SettingsFileReport report = c.ctx.inspectSettingsFile ? c.ctx.inspectSettingsFile() : SettingsFileReport{};
    if (report.unreadable) {
        c.notice("Settings file " + report.file + " cannot be read; using defaults");
        return AppSettings{};
    }
    if (report.damaged) {
        c.notice("Settings file " + report.file + " is damaged; using defaults");
        return AppSettings{};
    }
    Result<AppSettings> loaded = c.ctx.loadSettings();
    if (loaded.isFailure()) {
        c.notice(loaded.exception().message() + "; using defaults");
        return AppSettings{};
    }
    AppSettings settings = std::move(loaded).value();
    // Whoever can write the file could name any library to be loaded into
    // this process.
    if (report.writableByOthers && settings.pkcs11LibraryPath) {
        c.notice("Settings file " + report.file + " is writable by other users; ignoring its driver path");
        settings.pkcs11LibraryPath.reset();
    }
    return settings;
}

// The providers of a command and the settings they were made with.
struct Providers {
    ProviderSet set;
    AppSettings settings;
    // True for the mock providers, whether they came from --mock or from the saved provider type.
    bool simulated = false;
};

// The mock services are always built from default settings. The passed settings only travel along
// in Providers, for example for sign's PAdES profile.
Providers mockProviders(const Command& c, AppSettings settings) {
    ServiceOptions options;
    options.mockDelays = c.ctx.mockDelays;
    const ServiceSet services = buildServices(AppSettings{}, options);
    return {{services.tokens, services.certificates, services.signer}, std::move(settings), true};
}

Providers providersFor(const Command& c) {
    const Options& o = c.o;
    // --mock skips the saved settings entirely, so no notice about a damaged or unreadable file
    // appears.
    if (o.has("mock")) return mockProviders(c, AppSettings{});
    AppSettings settings = savedSettings(c);
    // Timestamp options replace the saved ones for this one command.
    if (auto url = o.get("tsa")) settings.timestampServerUrl = *url;
    // With --tsa-user the password comes only from KORVESSA_TSA_PASSWORD, and is left without a
    // value when that is unset. A stored password is therefore not paired with another user name.
    if (auto user = o.get("tsa-user")) {
        settings.timestampUsername = *user;
        settings.timestampPassword = c.ctx.env("KORVESSA_TSA_PASSWORD");
    } else if (auto password = c.ctx.env("KORVESSA_TSA_PASSWORD")) {
        settings.timestampPassword = *password;
    }
    // Credentials given to this command are sent where it says, http:// too:
    // the window's question about plain http is for stored ones.
    if ((o.has("tsa-user") || c.ctx.env("KORVESSA_TSA_PASSWORD")) && settings.timestampServerUrl)
        settings.timestampPlainHttpAnswers =
            timestamp_consent::withAnswer(settings.timestampPlainHttpAnswers, *settings.timestampServerUrl, true);
    // --module takes precedence over both the saved provider type and the saved library path.
    std::optional<std::string> module = o.get("module");
    if (!module) {
        if (settings.providerType == ProviderType::mock) {
            c.notice("Using the simulated token, as the settings say (use --module PATH for a card, or --mock to "
                     "silence this)");
            return mockProviders(c, std::move(settings));
        }
        // An absent saved path becomes empty and is refused just below.
        module = settings.pkcs11LibraryPath.value_or("");
    }
    // trim makes a path of only spaces count as unset.
    if (trim(*module).empty())
        throw CommandError("configuration",
                           "No PKCS#11 driver is set: use --module PATH, or korvessa-cli config set pkcs11LibraryPath "
                           "PATH (korvessa-cli drivers lists the ones found)");
    if (!c.ctx.nativeProviders) throw CommandError("unsupported", "PKCS#11 tokens are not supported by this build");
    // Opening the module can fail, and valueOrThrow turns that into a CommandError. The
    // diagnostics sink receives the token layer's trace.
    ProviderSet set = valueOrThrow(c.ctx.nativeProviders(*module, settings, c.diagnostics));
    return {std::move(set), std::move(settings), false};
}

// Example: tokens t1 and t2, both labelled Card, give: t1 "Card", t2 "Card".
std::string tokenChoices(const std::vector<TokenInfo>& tokens) {
    std::string list;
    for (const auto& t : tokens) list += (list.empty() ? "" : ", ") + t.id + " \"" + t.label + "\"";
    return list;
}

// The token named by --token (an id or a label), else the first.
TokenInfo chooseToken(const Command& c, ProviderSet& p) {
    // Asks the token provider each time it is called; nothing is kept between calls.
    const auto tokens = valueOrThrow(p.tokens->getAvailableTokens());
    if (tokens.empty())
        throw CommandError("tokenNotFound", "No token found: is the card in the reader? (korvessa-cli drivers lists the "
                                            "drivers found)");
    const auto wanted = c.o.get("token");
    if (!wanted) return tokens.front();
    // An exact id match wins before any label is looked at, so an id equal to another token's
    // label still selects by id.
    for (const auto& t : tokens)
        if (t.id == *wanted) return t;
    std::vector<TokenInfo> byLabel;
    for (const auto& t : tokens)
        if (t.label == *wanted || trim(t.label) == trim(*wanted)) byLabel.push_back(t);
    // One label match selects that token. Two or more are refused as ambiguous rather than taking
    // the first.
    if (byLabel.size() == 1) return byLabel.front();
    if (byLabel.size() > 1)
        throw CommandError("tokenAmbiguous",
                           "Several tokens are labelled \"" + *wanted + "\"; name one by id: " + tokenChoices(byLabel));
    throw CommandError("tokenNotFound", "Token \"" + *wanted + "\" not found; the tokens are: " + tokenChoices(tokens));
}

// Hex without separators or case: "AB:cd" and "abcd" name the same value.
std::string normalHex(std::string_view text) {
    // Example: "AB:cd 12" becomes "abcd12". Other characters are kept, so the result need not be
    // hex.
    std::string out;
    for (const char ch : text)
        if (ch != ':' && ch != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    return out;
}

// The certificate named by --cert (its key id, or its SHA-1 or SHA-256
// thumbprint), else the first whose key usage includes nonRepudiation (the
// qualified-signature key), else the first.
CertificateInfo chooseCertificate(const std::vector<CertificateInfo>& certs, const std::optional<std::string>& wanted) {
    if (certs.empty()) throw CommandError("certificateNotFound", "The token holds no certificate");
    if (wanted) {
        // The wanted text is normalised once. Ids are compared both raw and normalised;
        // thumbprints only normalised.
        const std::string key = normalHex(*wanted);
        for (const auto& c : certs) {
            if (c.id == *wanted || normalHex(c.id) == key || normalHex(c.thumbprint) == key) return c;
            // The DER's SHA-256 is computed only when the cheaper comparisons failed. It lets a
            // SHA-256 thumbprint match even when the stored thumbprint is another digest.
            if (!c.derBytes.empty() && toHex(crypto::computeHash(c.derBytes, HashAlgorithm::sha256)) == key) return c;
        }
        std::string list;
        for (const auto& c : certs) list += (list.empty() ? "" : ", ") + c.id + " (" + c.subjectCN() + ")";
        throw CommandError("certificateNotFound", "Certificate \"" + *wanted + "\" not found; the certificates are: " + list);
    }
    // Without --cert, the first certificate in the provider's order that has nonRepudiation is
    // taken.
    for (const auto& c : certs)
        for (const auto& usage : c.keyUsage)
            if (usage == "nonRepudiation") return c;
    return certs.front();
}

// Tries each value from 0 to enumCount<E>()-1, comparing describe(v) case-insensitively, so E's
// values must run contiguously from 0. Example: "PAdES" for --format matches "pades". Absent text
// gives fallback; an unknown one gives a usage error listing every choice.
template <class E>
E enumByText(const std::optional<std::string>& text, E fallback, const char* option, std::string_view (*describe)(E),
             const std::string& command) {
    if (!text) return fallback;
    std::string choices;
    for (int i = 0; i < enumCount<E>(); ++i) {
        const E v = static_cast<E>(i);
        if (toLowerAscii(describe(v)) == toLowerAscii(*text)) return v;
        choices += (choices.empty() ? "" : ", ") + std::string(describe(v));
    }
    throw UsageError(std::string("invalid value '") + *text + "' for --" + option + " (" + choices + ")", command);
}

// Plain functions with the pointer type that enumByText takes, because name and code are
// overloaded for several enums.
std::string_view typeName(SignatureType t) { return name(t); }
std::string_view levelCode(SignatureLevel l) { return code(l); }
std::string_view hashName(HashAlgorithm h) { return name(h); }
std::string_view profileName(PadesProfile p) { return name(p); }

std::string pinStateText(PinState state) {
    switch (state) {
        case PinState::ok: return "PIN ok";
        case PinState::countLow: return "PIN: fewer tries left";
        case PinState::finalTry: return "PIN: last try";
        case PinState::locked: return "PIN locked";
    }
    // Reached only for a value outside the four cases, which then shows an empty PIN column.
    return "";
}

// The PIN for `token`: KORVESSA_PIN, else asked on the terminal naming the
// token. Never empty, and within the lengths the token reports, so that a
// PIN that cannot be right costs no try of the token's counter.
SecureBuffer pinFor(const Command& c, const TokenInfo& token) {
    // A PIN from KORVESSA_PIN is used as is, with no state notice and no prompt.
    std::optional<SecureBuffer> pin;
    if (auto fromEnv = c.ctx.env("KORVESSA_PIN")) {
        pin.emplace(std::move(*fromEnv));
    } else {
        if (auto state = pinStateNotice(token.pinState)) c.notice(*state);
        // If askSecret is absent or returns nothing, the command ends with pinRequired.
        if (c.ctx.askSecret) pin = c.ctx.askSecret(pinPrompt(token));
        if (!pin) throw CommandError("pinRequired", "PIN is required: set KORVESSA_PIN or run on a terminal");
    }
    // An empty value, from the variable or the prompt, is refused before the token sees it.
    if (pin->empty()) throw CommandError("pinRequired", "PIN is required");
    const auto length = pin->size();
    // Each bound is checked only when the token reports it. Example: with min 4 and max 8, a
    // 3-character PIN gives "has 4 to 8 characters" and no login is tried.
    if ((token.minPinLength && length < *token.minPinLength) || (token.maxPinLength && length > *token.maxPinLength)) {
        const std::string range = token.minPinLength && token.maxPinLength
                                      ? std::to_string(*token.minPinLength) + " to " + std::to_string(*token.maxPinLength)
                                  : token.minPinLength ? "at least " + std::to_string(*token.minPinLength)
                                                       : "at most " + std::to_string(*token.maxPinLength);
        throw CommandError("pinLength", "The PIN of this token has " + range + " characters; nothing was sent to it");
    }
    // The buffer is moved out, so only the caller's SecureBuffer holds the PIN.
    return std::move(*pin);
}

// The status after the validity range prefers "expired" over "not yet valid".
void printCertificate(std::ostream& out, const CertificateInfo& c) {
    std::string usage;
    for (const auto& u : c.keyUsage) usage += (usage.empty() ? "" : ", ") + u;
    out << c.id << "\n"
        << "  Subject:    " << c.subject << "\n"
        << "  Issuer:     " << c.issuer << "\n"
        << "  Serial:     " << c.serialNumber << "\n"
        << "  Valid:      " << formatIsoOffset(c.notBefore) << " - " << formatIsoOffset(c.notAfter)
        << (c.isExpired() ? " (expired)" : c.isNotYetValid() ? " (not yet valid)" : "") << "\n"
        << "  Key:        " << c.keyAlgorithm << " " << c.keySize << "\n"
        << "  Key usage:  " << usage << "\n"
        << "  Thumbprint: " << c.thumbprint << "\n"
        << "  Qualified:  " << (c.isQualified ? "yes" : "no") << "\n";
}

// Uses the same provider choice as sign, so in mock mode it lists the simulated token.
int tokensCommand(const Command& c) {
    Providers p = providersFor(c);
    const auto tokens = valueOrThrow(p.set.tokens->getAvailableTokens());
    if (c.json()) {
        Json list = Json::array();
        for (const auto& t : tokens) list.push_back(t.toJson());
        c.print(list);
    } else {
        // Tab-separated columns: id, label, manufacturer, model, serial number and PIN state.
        for (const auto& t : tokens)
            c.ctx.out << t.id << "\t" << t.label << "\t" << t.manufacturer << "\t" << t.model << "\t" << t.serialNumber
                      << "\t" << pinStateText(t.pinState) << "\n";
    }
    return kSuccess;
}

int certsCommand(const Command& c) {
    Providers p = providersFor(c);
    const TokenInfo token = chooseToken(c, p.set);
    const auto certs = valueOrThrow(p.set.certificates->getCertificates(token.id));
    if (c.json()) {
        Json list = Json::array();
        for (const auto& cert : certs) list.push_back(cert.toJson());
        c.print(list);
    } else {
        for (const auto& cert : certs) printCertificate(c.ctx.out, cert);
    }
    return kSuccess;
}

int driversCommand(const Command& c) {
    // Unlike the token commands, drivers needs no settings and no providers.
    if (!c.ctx.scanDrivers) throw CommandError("unsupported", "Driver discovery is not supported by this build");
    const auto drivers = c.ctx.scanDrivers();
    if (c.json()) {
        Json list = Json::array();
        for (const auto& d : drivers) {
            Json j;
            j["name"] = d.name;
            j["vendor"] = d.vendor;
            j["path"] = d.path;
            j["arch"] = d.arch;
            j["compatible"] = d.compatible;
            // reason is null for drivers that can be loaded.
            j["reason"] = d.compatible ? Json(nullptr) : Json(d.reason);
            list.push_back(j);
        }
        c.print(list);
        return kSuccess;
    }
    // The notice goes to standard error, so an empty scan prints nothing on standard output.
    if (drivers.empty()) c.notice("No PKCS#11 driver found; install your card's driver, or name it with --module PATH");
    for (const auto& d : drivers) {
        c.ctx.out << d.name << "\n  " << d.path << "\n";
        if (!d.compatible) c.ctx.out << "  cannot be loaded: " << d.reason << "\n";
    }
    return kSuccess;
}


int signCommand(const Command& c) {
    const Options& o = c.o;
    // --format is required here, even though enumByText is still given cades as a fallback.
    if (!o.has("format")) throw UsageError("'sign' needs --format cades|pades|xades", "sign");
    SigningRequest request;
    request.id = uuidV4();
    request.signatureType = enumByText(o.get("format"), SignatureType::cades, "format", typeName, "sign");
    // A timestamp server named without a level asks for a timestamp.
    const SignatureLevel fallbackLevel = o.has("tsa") ? SignatureLevel::baseline_t : SignatureLevel::baseline_b;
    request.signatureLevel = enumByText(o.get("level"), fallbackLevel, "level", levelCode, "sign");
    request.hashAlgorithm = enumByText(o.get("hash"), HashAlgorithm::sha256, "hash", hashName, "sign");
    request.reason = o.get("reason");
    // Absent: the padesProfile setting decides.
    std::optional<PadesProfile> profile;
    if (o.has("pades-profile")) {
        // The profile applies only to PDF signatures, so with another format it is refused rather
        // than ignored.
        if (request.signatureType != SignatureType::pades) throw UsageError("--pades-profile is for --format pades", "sign");
        profile = enumByText(o.get("pades-profile"), PadesProfile::adbe, "pades-profile", profileName, "sign");
    }

    // Everything that can be checked is checked before the token is touched.
    const std::string file = o.positional.front();
    requireReadableRegularFile(file, "Document");
    // Made absolute and normalised, so the --output equivalence test and the provider see the same
    // path.
    request.filePath = fs::absolute(file).lexically_normal().string();
    request.fileName = fs::path(file).filename().string();
    if (request.signatureType == SignatureType::pades) requireSignablePdf(request.filePath);
    request.replaceExisting = o.has("force");
    if (auto output = o.get("output")) {
        if (output->empty()) throw UsageError("--output needs a path", "sign");
        const fs::path target = fs::absolute(*output).lexically_normal();
        std::error_code ec;
        // equivalent with an error_code returns false, not an exception, when a file is missing.
        // So only an existing output that is the document itself is refused.
        if (fs::equivalent(target, request.filePath, ec))
            throw CommandError("outputIsInput", "The output " + *output + " is the document itself");
        request.outputPath = target.string();
    }
    // A URL from the command line is checked now; a saved one only after the providers are loaded.
    if (auto url = o.get("tsa")) requireHttpUrl(*url);

    Providers p = providersFor(c);
    if (!p.set.signer) throw CommandError("unsupported", "Signing with a PKCS#11 token is not supported by this build");
    // The command-line profile first, else the loaded setting, which is the default under --mock.
    request.padesProfile = profile.value_or(p.settings.padesProfile);
    // A returned reason means this format cannot be made at this level; nullopt lets the request
    // through.
    if (auto refused = Pkcs11SigningProvider::unsupportedLevel(request.signatureType, request.signatureLevel))
        throw CommandError("levelUnsupported", refused->message());
    // The simulated signer needs no timestamp server, so with mock providers a level above B needs
    // no URL.
    if (!p.simulated && request.signatureLevel != SignatureLevel::baseline_b) {
        const auto& url = p.settings.timestampServerUrl;
        if (!url || trim(*url).empty())
            throw CommandError("tsaMissing", "Level " + std::string(code(request.signatureLevel)) +
                                                 " needs a timestamp server: use --tsa URL, or korvessa-cli config set "
                                                 "timestampServerUrl URL");
        requireHttpUrl(*url);
    }
    // When the signer can name its output file, that file and its folder are checked; otherwise
    // only the document's folder.
    if (const auto planned = p.set.signer->plannedOutputPath(request)) {
        std::error_code ec;
        // symlink_status counts a dangling symlink as existing, so replacing one also needs
        // --force.
        if (!request.replaceExisting && fs::exists(fs::symlink_status(*planned, ec)))
            throw CommandError("outputExists", *planned + " already exists; use --force to replace it");
        requireWritableFolder(fs::path(*planned).parent_path());
    } else {
        requireWritableFolder(fs::path(request.filePath).parent_path());
    }

    // The token is opened only after every file, option and URL check has passed.
    const TokenInfo token = chooseToken(c, p.set);
    // A locked PIN is reported before any prompt, so no PIN is asked for in vain.
    if (token.pinState == PinState::locked)
        throw CommandError("pinLocked", "PIN is locked (CKR_PIN_LOCKED). Contact your certificate provider.");
    const auto certs = valueOrThrow(p.set.certificates->getCertificates(token.id));
    request.certificate = chooseCertificate(certs, o.get("cert"));

    // The PIN's buffer goes out of scope as soon as sign returns.
    Result<SigningResult> result = [&] {
        const SecureBuffer pin = pinFor(c, token);
        return p.set.signer->sign(request, pin);
    }();
    if (result.isFailure()) {
        CommandError error = commandErrorFrom(result.exception());
        // Either the mapped code or the message text marks an existing output, and both cases get
        // the --force hint.
        if (error.code() == "outputExists" || result.exception().message().find(" already exists") != std::string::npos)
            throw CommandError("outputExists", error.what() + std::string("; use --force to replace it"));
        if (error.code() == "pinIncorrect") {
            // What the token says now, so the next attempt is made knowingly.
            const auto after = p.set.tokens->getAvailableTokens();
            if (after.isSuccess())
                for (const auto& t : after.value())
                    if (t.id == token.id)
                        if (auto state = pinStateNotice(t.pinState))
                            throw CommandError(t.pinState == PinState::locked ? "pinLocked" : "pinIncorrect",
                                               error.what() + std::string(". ") + *state);
        }
        // Also reached when pinStateNotice has nothing to add about the token's new state.
        throw error;
    }
    const SigningResult& signed_ = result.value();
    if (c.json()) {
        Json j;
        j["outputPath"] = signed_.outputPath;
        Json signer;
        signer["commonName"] = request.certificate.subjectCN();
        signer["subject"] = request.certificate.subject;
        signer["serialNumber"] = request.certificate.serialNumber;
        signer["thumbprint"] = request.certificate.thumbprint;
        j["signer"] = signer;
        j["format"] = std::string(code(request.signatureType));
        j["level"] = std::string(code(request.signatureLevel));
        j["digest"] = std::string(algorithmName(request.hashAlgorithm));
        if (request.signatureType == SignatureType::pades) j["padesProfile"] = std::string(name(request.padesProfile));
        // null when the signer reports no timestamp time.
        j["timestampTime"] = signed_.timestampTime ? Json(formatIsoOffset(*signed_.timestampTime)) : Json(nullptr);
        j["simulated"] = p.simulated;
        c.print(j);
    } else {
        c.ctx.out << signed_.outputPath << "\n";
    }
    return kSuccess;
}

// Mock mode as the other commands choose it: --mock, or the saved mock
// provider. Settings that cannot be read leave it off, the safe side for
// verification.
bool inMockMode(const Command& c) {
    if (c.o.has("mock")) return true;
    if (!c.ctx.loadSettings) return false;
    const SettingsFileReport report = c.ctx.inspectSettingsFile ? c.ctx.inspectSettingsFile() : SettingsFileReport{};
    // Unlike savedSettings, a file that others can write turns mock mode off altogether, not just
    // its driver path.
    if (report.unreadable || report.damaged || report.writableByOthers) return false;
    const Result<AppSettings> settings = c.ctx.loadSettings();
    // A load failure counts as not mock.
    return settings.isSuccess() && settings.value().providerType == ProviderType::mock;
}

int verifyCommand(const Command& c) {
    const Options& o = c.o;
    VerificationRequest request;
    request.filePath = o.positional.front();
    request.signatureFilePath = o.get("signature");
    // Without --format the format follows the signature file (CAdES or
    // XAdES), else the document's extension (PAdES for .pdf, XAdES for .xml).
    request.signatureType = enumByText(o.get("format"), SignatureType::cades, "format", typeName, "verify");
    request.signatureTypeGiven = o.has("format");
    // Only an explicit --format pades conflicts with --signature; a PAdES format inferred later
    // never reaches this check.
    if (request.signatureTypeGiven && request.signatureType == SignatureType::pades && request.signatureFilePath)
        throw UsageError("--format pades takes no --signature: a PDF carries its signature inside", "verify");
    if (!c.ctx.verifier) throw CommandError("unsupported", "Verification is not supported by this build");
    if (auto dir = o.get("trusted"); dir && !fs::is_directory(*dir))
        throw CommandError("fileNotFound", "Trusted certificate folder not found: " + *dir);
    // The provider is made for this run from the trusted folder and the mock mode decided by
    // inMockMode.
    const auto provider = c.ctx.verifier(o.get("trusted"), inMockMode(c));
    const VerificationResult r = valueOrThrow(provider->verify(request));
    if (c.json()) {
        c.print(r.toJson());
    } else {
        // Example: status valid prints VALID, then the message on the next line.
        std::string verdict(name(r.status));
        for (auto& ch : verdict) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        c.ctx.out << verdict << "\n" << r.message << "\n";
        if (r.signerCertificate) c.ctx.out << "Signer: " << r.signerCertificate->subject << "\n";
        if (r.signingTime) c.ctx.out << "Signing time: " << formatIsoOffset(*r.signingTime) << "\n";
        if (r.revocation)
            c.ctx.out << "Revocation: " << r.revocation->status
                      << (r.revocation->reason.empty() ? "" : " (" + r.revocation->reason + ")") << "\n";
        // A PDF with more than one signature or document timestamp: each in
        // file order, with what its revision covers.
        if (r.signatures.size() > 1)
            for (std::size_t i = 0; i < r.signatures.size(); ++i) {
                const SignatureEntry& s = r.signatures[i];
                std::string status(name(s.status));
                for (auto& ch : status) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                // The time shown is the timestamp's when there is one, else the signing time. A
                // revision that does not cover the file shows signed and total bytes, then the
                // modification text.
                c.ctx.out << (s.documentTimestamp ? "Document timestamp " : "Signature ") << i + 1 << ": " << status
                          << (s.signer ? ", " + *s.signer : "")
                          << (s.timestampTime ? ", " + formatIsoOffset(*s.timestampTime)
                              : s.signingTime ? ", " + formatIsoOffset(*s.signingTime)
                                              : "")
                          << (s.coversWholeDocument() ? ", covers the whole document"
                                                      : ", covers " + std::to_string(s.signedBytes) + " of " +
                                                            std::to_string(s.fileBytes) + " bytes; then " +
                                                            s.modification);
                if (!s.added.empty()) {
                    std::string added;
                    for (const auto& a : s.added) added += (added.empty() ? "" : ", ") + a;
                    c.ctx.out << " (" << added << ")";
                }
                c.ctx.out << "\n";
            }
        for (const auto& w : r.warnings) c.ctx.out << "Warning: " << w << "\n";
        for (const auto& e : r.errors) c.ctx.out << "Error: " << e << "\n";
    }
    // The exit code follows the verdict, so scripts can test it without --json.
    switch (r.status) {
        case VerificationStatus::valid: return kSuccess;
        case VerificationStatus::invalid: return kInvalid;
        case VerificationStatus::indeterminate: return kIndeterminate;
        case VerificationStatus::error: return kError;
    }
    // Reached only for a status outside the four cases.
    return kError;
}

// Unlike savedSettings, an unreadable or damaged file only gives a notice. The values shown or
// edited come from loadSettings whatever the report says, and a load failure ends the command.
AppSettings settingsForEdit(const Command& c) {
    if (!c.ctx.loadSettings || !c.ctx.saveSettings)
        throw CommandError("unsupported", "Settings are not available in this build");
    const SettingsFileReport report = c.ctx.inspectSettingsFile ? c.ctx.inspectSettingsFile() : SettingsFileReport{};
    if (report.unreadable) c.notice("Settings file " + report.file + " cannot be read; showing defaults");
    else if (report.damaged) c.notice("Settings file " + report.file + " is damaged; showing what could be read");
    if (report.writableByOthers) c.notice("Settings file " + report.file + " is writable by other users");
    return valueOrThrow(c.ctx.loadSettings());
}

const SettingsField& fieldNamed(const std::string& fieldName) {
    const SettingsField* field = findSettingsField(fieldName);
    if (field == nullptr) {
        std::string names;
        for (const auto& f : settingsFields()) names += (names.empty() ? "" : ", ") + f.name;
        throw CommandError("unknownSetting", "Unknown setting '" + fieldName + "' (settings: " + names + ")");
    }
    return *field;
}

int configCommand(const Command& c) {
    const Options& o = c.o;
    const std::string& action = o.positional[0];
    // Positional count per action, including the action word. Example: "config set
    // timestampServerUrl URL" needs 3; 0 marks an unknown action.
    const std::size_t wanted = action == "list" ? 1 : action == "get" || action == "unset" ? 2 : action == "set" ? 3 : 0;
    if (wanted == 0) throw UsageError("unknown config action '" + action + "' (list, get, set, unset)", "config");
    // The field is resolved before the counts are checked, so an unknown setting name is reported
    // first. "list" gets an empty static field.
    const auto& field = [&]() -> const SettingsField& {
        static const SettingsField none;
        return o.positional.size() > 1 ? fieldNamed(o.positional[1]) : none;
    }();
    // The password is never an argument: it would sit in the shell history
    // and in every process listing.
    if (action == "set" && field.secret && o.positional.size() == 3)
        throw UsageError("secrets are never taken from arguments; set KORVESSA_TSA_PASSWORD or answer the prompt",
                         "config");
    // A secret field may be set with just its name, two positionals; the value then comes from the
    // environment or a prompt.
    if (o.positional.size() != wanted && !(action == "set" && field.secret && o.positional.size() == 2))
        throw UsageError("'config " + action + "' takes " + std::to_string(wanted - 1) + " argument(s)", "config");

    AppSettings settings = settingsForEdit(c);
    // Secrets are never printed: a non-empty one shows as "(set)", an empty or absent one as no
    // value.
    auto shown = [](const SettingsField& f, const AppSettings& s) -> std::optional<std::string> {
        const auto value = f.get(s);
        if (f.secret) return value && !value->empty() ? std::optional<std::string>("(set)") : std::nullopt;
        return value;
    };
    if (action == "list") {
        if (c.json()) {
            Json j = Json::object();
            for (const auto& f : settingsFields()) {
                const auto v = shown(f, settings);
                j[f.name] = v ? Json(*v) : Json(nullptr);
            }
            c.print(j);
        } else {
            for (const auto& f : settingsFields()) c.ctx.out << f.name << "=" << shown(f, settings).value_or("") << "\n";
        }
        return kSuccess;
    }
    if (action == "get") {
        const auto v = shown(field, settings);
        if (c.json()) c.print(Json{{field.name, v ? Json(*v) : Json(nullptr)}});
        else c.ctx.out << v.value_or("") << "\n";
        return kSuccess;
    }
    if (action == "unset") {
        field.unset(settings);
    } else {
        std::string value;
        if (field.secret) {
            // The same KORVESSA_TSA_PASSWORD variable that providersFor reads.
            if (auto env = c.ctx.env("KORVESSA_TSA_PASSWORD")) value = *env;
            else if (c.ctx.askSecret)
                if (auto typed = c.ctx.askSecret(field.name + ": ")) value = std::string(typed->view());
            // An empty password from either source is refused rather than stored.
            if (value.empty())
                throw CommandError("passwordRequired", "A password is needed: set KORVESSA_TSA_PASSWORD or run on a terminal");
        } else {
            value = o.positional[2];
        }
        // A setter reports bad text as std::invalid_argument. Other exceptions go on to run()'s
        // handlers.
        try {
            field.set(settings, value);
        } catch (const std::invalid_argument& e) {
            throw CommandError("invalidValue", e.what());
        }
    }
    // Reached only for set and unset; list and get return earlier without writing.
    valueOrThrow(c.ctx.saveSettings(settings));
    // Without --json, a successful change prints nothing.
    if (c.json()) c.print(Json{{"saved", true}});
    return kSuccess;
}

NmhInstaller installerFor(const Command& c) {
    NmhInstaller::Options options;
    options.env = c.ctx.env;
    options.systemWide = c.o.has("system");
    // Installed, korvessa-host sits beside this tool; in a build tree it is
    // the one this build made.
    fs::path host = c.ctx.hostExecutable;
    if (host.empty()) host = AssetLocator::executablePath().parent_path() / "korvessa-host";
    std::error_code ec;
    // The build-tree path is tried only when the context names no host and none sits beside this
    // executable. A host named by the context is kept even if it is missing.
    if (!fs::exists(host, ec) && c.ctx.hostExecutable.empty()) host = KORVESSA_BUILD_HOST_EXE;
    options.hostPath = host;
    return NmhInstaller(options);
}

// A failed registration throws hostRegistration with the installer's message in either output
// mode; the modes differ only on success.
int reportInstall(const Command& c, const NmhInstallResult& r) {
    if (c.json()) {
        if (!r.ok) throw CommandError("hostRegistration", r.message);
        c.print(Json{{"ok", true}, {"message", r.message}});
    } else {
        if (!r.ok) throw CommandError("hostRegistration", r.message);
        c.ctx.out << r.message << "\n";
    }
    return kSuccess;
}

int hostCommand(const Command& c) {
    const Options& o = c.o;
    const std::string& action = o.positional[0];
    if (action == "install") {
        std::vector<std::string> ids;
        // The option's value is split at newlines, one id per line.
        if (auto joined = o.get("extension-id")) {
            std::istringstream lines(*joined);
            for (std::string id; std::getline(lines, id);) ids.push_back(id);
        }
        // As in the window: the ids of the settings stay allowed, the typed
        // ones join them and are kept in the settings once registered.
        std::optional<AppSettings> settings;
        // A system-wide install neither reads nor writes the user's settings.
        if (c.ctx.loadSettings && c.ctx.saveSettings && !o.has("system")) settings = valueOrThrow(c.ctx.loadSettings());
        std::vector<std::string> all;
        std::string kept = settings ? settings->nmhExtensionIds : "";
        // Stored ids may be separated by commas, tabs or spaces. All become spaces, so >> splits
        // them.
        for (char& ch : kept)
            if (ch == ',' || ch == '\t') ch = ' ';
        std::istringstream stored(kept);
        for (std::string id; stored >> id;) all.push_back(id);
        // Typed ids go to the installer as given, but are stored trimmed and only if not already
        // stored. Example: stored "a,b" and typed " c " and "a" give install list a, b, " c ", a
        // and store "a,b,c".
        for (const auto& id : ids) {
            all.push_back(id);
            const std::string trimmed = trim(id);
            if (settings && !trimmed.empty() && (" " + kept + " ").find(" " + trimmed + " ") == std::string::npos) {
                settings->nmhExtensionIds += (settings->nmhExtensionIds.empty() ? "" : ",") + trimmed;
                kept += " " + trimmed;
            }
        }
        const NmhInstallResult r = installerFor(c).install(all);
        // Settings are saved only after a successful registration.
        if (r.ok && settings) valueOrThrow(c.ctx.saveSettings(*settings));
        return reportInstall(c, r);
    }
    // --extension-id with uninstall or status is a usage error rather than being ignored.
    if (o.has("extension-id")) throw UsageError("--extension-id belongs to 'host install'", "host");
    if (action == "uninstall") return reportInstall(c, installerFor(c).uninstall());
    if (action == "status") {
        const auto list = installerFor(c).status();
        if (c.json()) {
            Json j = Json::array();
            for (const auto& s : list)
                j.push_back({{"browser", s.name},
                             {"browserFound", s.browserFound},
                             {"registered", s.registered},
                             {"manifest", s.manifest.string()},
                             {"hostPath", s.hostPath ? Json(*s.hostPath) : Json(nullptr)}});
            c.print(j);
        } else {
            for (const auto& s : list)
                c.ctx.out << s.name << "\t"
                          << (s.registered ? "registered" : s.browserFound ? "not registered" : "browser not found")
                          << "\t" << s.manifest.string() << "\n";
        }
        return kSuccess;
    }
    throw UsageError("unknown host action '" + action + "' (install, uninstall, status)", "host");
}

int helpCommand(const Command& c, const std::string& topic) {
    std::string text;
    // No topic prints the general usage; the topic "help" prints help's own page.
    if (topic.empty() || topic == "help") {
        text = topic.empty() ? usageText() : *commandHelp("help");
    } else {
        auto help = commandHelp(topic);
        if (!help) throw UsageError("unknown command '" + topic + "'");
        text = *help;
    }
    // In JSON, command is null for the general usage.
    if (c.json()) c.print(Json{{"command", topic.empty() ? Json(nullptr) : Json(topic)}, {"help", text}});
    else c.ctx.out << text;
    return kSuccess;
}

int versionCommand(const Command& c) {
    if (c.json())
        c.print(Json{{"name", "korvessa-cli"}, {"version", build::kVersion}, {"jsonFormat", kJsonFormatVersion}});
    else
        c.ctx.out << "korvessa-cli " << build::kVersion << "\n";
    return kSuccess;
}

// Adds the long-term data to an existing signature file, ours or another
// producer's; nothing the signature covers changes.
int extendCommand(const Command& c) {
    const Options& o = c.o;
    // extend defaults to LT, while sign defaults to B.
    const SignatureLevel level = enumByText(o.get("level"), SignatureLevel::baseline_lt, "level", levelCode, "extend");
    // The level is checked alone here, since extend takes no format.
    if (auto refused = Pkcs11SigningProvider::unsupportedLevel(level))
        throw CommandError("levelUnsupported", refused->message());
    // Only levels the extender can produce pass.
    if (!SignatureExtender::extendable(level))
        throw UsageError("'extend' makes --level LT or LTA", "extend");
    const std::string file = o.positional.front();
    requireReadableRegularFile(file, "Signature");
    std::optional<fs::path> content, output;
    if (auto given = o.get("content")) {
        requireReadableRegularFile(*given, "Signed content");
        content = *given;
    }
    if (auto given = o.get("output")) {
        if (given->empty()) throw UsageError("--output needs a path", "extend");
        output = fs::absolute(*given).lexically_normal();
        requireWritableFolder(output->parent_path());
        std::error_code ec;
        // An existing output, even a dangling symlink, needs --force. Without --output only the
        // signature's folder is checked for writing.
        if (!o.has("force") && fs::exists(fs::symlink_status(*output, ec)))
            throw CommandError("outputExists", output->string() + " already exists; use --force to replace it");
    } else {
        requireWritableFolder(fs::absolute(file).parent_path());
    }
    if (auto dir = o.get("trusted"); dir && !fs::is_directory(*dir))
        throw CommandError("fileNotFound", "Trusted certificate folder not found: " + *dir);
    const AppSettings settings = savedSettings(c);
    // --tsa takes precedence over the saved URL; an empty value or one of only spaces counts as
    // none.
    std::string url = o.get("tsa").value_or(settings.timestampServerUrl.value_or(""));
    if (trim(url).empty())
        throw CommandError("tsaMissing", "Level " + std::string(code(level)) +
                                             " needs a timestamp server: use --tsa URL, or korvessa-cli config set "
                                             "timestampServerUrl URL");
    requireHttpUrl(url);
    if (!c.ctx.extenderSources) throw CommandError("unsupported", "Extending signatures is not supported by this build");

    SignatureExtender::Outcome outcome;
    // Only ExtendError becomes extendFailed; other exceptions reach run()'s handlers.
    try {
        outcome = SignatureExtender::extendFile(file, content, output, level,
                                                c.ctx.extenderSources(o.get("trusted"), settings, url));
    } catch (const ExtendError& e) {
        throw CommandError("extendFailed", e.what());
    }
    if (c.json()) {
        Json j;
        j["outputPath"] = outcome.outputPath;
        j["level"] = std::string(code(level));
        j["added"] = outcome.added;
        j["timestampTime"] = outcome.timestampTime ? Json(formatIsoOffset(*outcome.timestampTime)) : Json(nullptr);
        c.print(j);
    } else {
        c.ctx.out << outcome.outputPath << "\n";
    }
    return kSuccess;
}

int dispatch(const Command& c) {
    const Options& o = c.o;
    // --help on any command shows that command's help without running it, and "help --help" shows
    // help's own page.
    if (o.has("help")) return helpCommand(c, o.command == "help" ? "help" : o.command);
    if (o.command == "help") return helpCommand(c, o.positional.empty() ? "" : o.positional.front());
    if (o.command == "version") return versionCommand(c);
    if (o.command == "tokens") return tokensCommand(c);
    if (o.command == "certs") return certsCommand(c);
    if (o.command == "drivers") return driversCommand(c);
    if (o.command == "sign") return signCommand(c);
    if (o.command == "verify") return verifyCommand(c);
    if (o.command == "extend") return extendCommand(c);
    if (o.command == "config") return configCommand(c);
    if (o.command == "host") return hostCommand(c);
    // Names are checked in order; an unmatched one is a usage error that points to the general
    // help.
    throw UsageError("unknown command '" + o.command + "'");
}

// With --verbose anywhere before "--".
bool asksForVerbose(const std::vector<std::string>& args) {
    // Scans the raw arguments, so the trace sink is decided apart from parseOptions; arguments
    // after "--" are not options.
    for (const auto& a : args) {
        if (a == "--") return false;
        if (a == "--verbose") return true;
    }
    return false;
}

}  // namespace

int run(const std::vector<std::string>& args, Context& ctx) {
    // Decided from the raw arguments before parsing, so even a parse error is reported as JSON
    // when --json is present.
    const bool json = asksForJson(args);
    // Under --json the error goes to standard output as JSON, otherwise to standard error; both
    // return kError.
    auto fail = [&](const std::string& code, const std::string& message, const std::string& hint) {
        if (json)
            ctx.out << Json{{"error", {{"code", code}, {"message", message + hint}}}}.dump(2) << "\n";
        else
            ctx.err << "korvessa-cli: " << message << hint << "\n";
        return kError;
    };
    try {
        const Options o = parseOptions(args);
        // Discards every line unless --verbose is present.
        pkcs11::DiagnosticSink diagnostics = [](const std::string&) {};
        // Captures ctx by reference. The sink lives in command, which ends with this try block.
        if (asksForVerbose(args)) diagnostics = [&ctx](const std::string& line) { ctx.err << line << "\n"; };
        const Command command{o, ctx, std::move(diagnostics)};
        return dispatch(command);
    } catch (const UsageError& e) {
        // A usage error points to its command's help page, or to the general help.
        const std::string see = e.command().empty() ? "korvessa-cli help" : "korvessa-cli help " + e.command();
        return fail("usage", e.what(), " (see '" + see + "')");
    } catch (const CommandError& e) {
        return fail(e.code(), e.what(), "");
    } catch (const AppException& e) {
        const CommandError error = commandErrorFrom(e);
        return fail(error.code(), error.what(), "");
    } catch (const std::exception& e) {
        // Any other exception is reported with code "error" and its text.
        return fail("error", e.what(), "");
    }
}

}  // namespace korvessa::cli
