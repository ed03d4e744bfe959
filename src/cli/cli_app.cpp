#include "cli/cli_app.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/cli_options.h"
#include "cli/settings_fields.h"
#include "core/base/asset_locator.h"
#include "core/browser/nmh_installer.h"
#include "core/base/bytes.h"
#include "core/base/secure_buffer.h"
#include "core/base/uuid.h"
#include "core/pdf/pades_helper.h"
#include "core/providers/mock_signing_provider.h"
#include "core/services/service_set.h"

namespace korvessa::cli {
namespace {
namespace fs = std::filesystem;

// A failed step of a command: the one-line message for stderr.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class T>
T valueOrThrow(Result<T> r) {
    if (r.isFailure()) throw CommandError(r.exception().message());
    if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

AppSettings savedSettings(Context& ctx) {
    if (!ctx.loadSettings) return AppSettings{};
    return valueOrThrow(ctx.loadSettings());
}

ProviderSet providersFor(const Options& o, Context& ctx) {
    if (o.has("mock")) {
        ServiceOptions options;
        options.mockDelays = ctx.mockDelays;
        const ServiceSet set = buildServices(AppSettings{}, options);
        return {set.tokens, set.certificates, set.signer};
    }
    AppSettings settings = savedSettings(ctx);
    // Timestamp options replace the saved ones for this one command.
    if (auto url = o.get("tsa")) settings.timestampServerUrl = *url;
    if (auto user = o.get("tsa-user")) {
        settings.timestampUsername = *user;
        settings.timestampPassword = ctx.env("KORVESSA_TSA_PASSWORD");
    } else if (auto password = ctx.env("KORVESSA_TSA_PASSWORD")) {
        settings.timestampPassword = *password;
    }
    std::optional<std::string> module = o.get("module");
    if (!module) {
        if (settings.providerType == ProviderType::mock) {
            Options mockOptions = o;
            mockOptions.values["mock"] = "";
            return providersFor(mockOptions, ctx);
        }
        module = settings.pkcs11LibraryPath.value_or("");
    }
    if (!ctx.nativeProviders) throw CommandError("PKCS#11 tokens are not supported by this build");
    return valueOrThrow(ctx.nativeProviders(*module, settings));
}

std::string firstTokenId(ProviderSet& p) {
    const auto tokens = valueOrThrow(p.tokens->getAvailableTokens());
    if (tokens.empty()) throw CommandError("No token found");
    return tokens.front().id;
}

std::string tokenIdFor(const Options& o, ProviderSet& p) {
    if (auto t = o.get("token")) return *t;
    return firstTokenId(p);
}

// The certificate named by --cert, else the first whose key usage includes
// nonRepudiation (the qualified-signature key), else the first.
CertificateInfo chooseCertificate(const std::vector<CertificateInfo>& certs, const std::optional<std::string>& id) {
    if (certs.empty()) throw CommandError("The token holds no certificate");
    if (id) {
        for (const auto& c : certs)
            if (c.id == *id) return c;
        throw CommandError("Certificate not found: " + *id);
    }
    for (const auto& c : certs)
        for (const auto& usage : c.keyUsage)
            if (usage == "nonRepudiation") return c;
    return certs.front();
}

template <class E>
E enumByText(const std::optional<std::string>& text, E fallback, const char* option,
             std::string_view (*describe)(E)) {
    if (!text) return fallback;
    for (int i = 0; i < enumCount<E>(); ++i) {
        const E v = static_cast<E>(i);
        if (toLowerAscii(describe(v)) == toLowerAscii(*text)) return v;
    }
    throw UsageError(std::string("invalid value '") + *text + "' for --" + option);
}

std::string_view typeName(SignatureType t) { return name(t); }
std::string_view levelCode(SignatureLevel l) { return code(l); }
std::string_view hashName(HashAlgorithm h) { return name(h); }

SecureBuffer pinFrom(Context& ctx) {
    if (auto pin = ctx.env("KORVESSA_PIN")) return SecureBuffer(std::move(*pin));
    if (ctx.askSecret)
        if (auto pin = ctx.askSecret("PIN: ")) return std::move(*pin);
    throw CommandError("A PIN is needed: set KORVESSA_PIN or run on a terminal");
}

void printCertificate(std::ostream& out, const CertificateInfo& c) {
    std::string usage;
    for (const auto& u : c.keyUsage) usage += (usage.empty() ? "" : ", ") + u;
    out << c.id << "\n"
        << "  Subject:    " << c.subject << "\n"
        << "  Issuer:     " << c.issuer << "\n"
        << "  Serial:     " << c.serialNumber << "\n"
        << "  Valid:      " << formatIsoLocal(c.notBefore) << " - " << formatIsoLocal(c.notAfter)
        << (c.isExpired() ? " (expired)" : c.isNotYetValid() ? " (not yet valid)" : "") << "\n"
        << "  Key:        " << c.keyAlgorithm << " " << c.keySize << "\n"
        << "  Key usage:  " << usage << "\n"
        << "  Thumbprint: " << c.thumbprint << "\n"
        << "  Qualified:  " << (c.isQualified ? "yes" : "no") << "\n";
}

int tokensCommand(const Options& o, Context& ctx) {
    ProviderSet p = providersFor(o, ctx);
    const auto tokens = valueOrThrow(p.tokens->getAvailableTokens());
    if (o.has("json")) {
        Json list = Json::array();
        for (const auto& t : tokens) list.push_back(t.toJson());
        ctx.out << list.dump(2) << "\n";
    } else {
        for (const auto& t : tokens)
            ctx.out << t.id << "\t" << t.label << "\t" << t.manufacturer << "\t" << t.model << "\t" << t.serialNumber
                    << "\n";
    }
    return kSuccess;
}

int certsCommand(const Options& o, Context& ctx) {
    ProviderSet p = providersFor(o, ctx);
    const auto certs = valueOrThrow(p.certificates->getCertificates(tokenIdFor(o, p)));
    if (o.has("json")) {
        Json list = Json::array();
        for (const auto& c : certs) list.push_back(c.toJson());
        ctx.out << list.dump(2) << "\n";
    } else {
        for (const auto& c : certs) printCertificate(ctx.out, c);
    }
    return kSuccess;
}

int driversCommand(const Options& o, Context& ctx) {
    if (!ctx.scanDrivers) throw CommandError("Driver discovery is not supported by this build");
    const Json drivers = valueOrThrow(ctx.scanDrivers());
    if (o.has("json")) {
        ctx.out << drivers.dump(2) << "\n";
        return kSuccess;
    }
    for (const auto& d : drivers) {
        std::string line;
        for (const auto& [key, value] : d.items()) {
            if (!line.empty()) line += "\t";
            line += value.is_string() ? value.get<std::string>() : value.dump();
        }
        ctx.out << line << "\n";
    }
    return kSuccess;
}

int signCommand(const Options& o, Context& ctx) {
    if (!o.has("format")) throw UsageError("'sign' needs --format cades|pades|xades");
    const std::string file = o.positional.front();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw CommandError("File not found: " + file);

    SigningRequest request;
    request.id = uuidV4();
    request.signatureType = enumByText(o.get("format"), SignatureType::cades, "format", typeName);
    request.signatureLevel = enumByText(o.get("level"), SignatureLevel::baseline_b, "level", levelCode);
    request.hashAlgorithm = enumByText(o.get("hash"), HashAlgorithm::sha256, "hash", hashName);
    request.filePath = fs::absolute(file).lexically_normal().string();
    request.fileName = fs::path(file).filename().string();
    request.reason = o.get("reason");

    ProviderSet p = providersFor(o, ctx);
    const std::string tokenId = tokenIdFor(o, p);
    if (!p.signer) throw CommandError("Signing with a PKCS#11 token is not supported by this build yet");
    const auto certs = valueOrThrow(p.certificates->getCertificates(tokenId));
    request.certificate = chooseCertificate(certs, o.get("cert"));

    // What the signer would refuse from the PDF's trailer (an encrypted
    // document) is refused before the PIN is asked.
    if (request.signatureType == SignatureType::pades && !std::dynamic_pointer_cast<MockSigningProvider>(p.signer)) {
        try {
            crypto::PadesHelper::checkSignable(request.filePath);
        } catch (const std::exception& e) {
            throw CommandError(std::string("Signing failed: ") + e.what());
        }
    }
    const SecureBuffer pin = pinFrom(ctx);
    const auto result = p.signer->sign(request, pin);
    const SigningResult signed_ = valueOrThrow(result);
    if (o.has("json")) {
        Json j;
        j["success"] = signed_.success;
        j["outputPath"] = signed_.outputPath;
        ctx.out << j.dump(2) << "\n";
    } else {
        ctx.out << signed_.outputPath << "\n";
    }
    return kSuccess;
}

// Mock mode as the other commands choose it: --mock, or the saved mock
// provider. Settings that cannot be read leave it off, the safe side for
// verification.
bool inMockMode(const Options& o, Context& ctx) {
    if (o.has("mock")) return true;
    if (!ctx.loadSettings) return false;
    const Result<AppSettings> settings = ctx.loadSettings();
    return settings.isSuccess() && settings.value().providerType == ProviderType::mock;
}

int verifyCommand(const Options& o, Context& ctx) {
    VerificationRequest request;
    request.filePath = o.positional.front();
    request.signatureFilePath = o.get("signature");
    // Without --format the format follows the signature file (CAdES or
    // XAdES), else the document's extension (PAdES for .pdf, XAdES for .xml).
    request.signatureType = enumByText(o.get("format"), SignatureType::cades, "format", typeName);
    request.signatureTypeGiven = o.has("format");
    if (request.signatureTypeGiven && request.signatureType == SignatureType::pades && request.signatureFilePath)
        throw UsageError("--format pades takes no --signature: a PDF carries its signature inside");
    if (!ctx.verifier) throw CommandError("Verification is not supported by this build");
    if (auto dir = o.get("trusted"); dir && !fs::is_directory(*dir))
        throw CommandError("Trusted certificate folder not found: " + *dir);
    const auto provider = ctx.verifier(o.get("trusted"), inMockMode(o, ctx));
    const VerificationResult r = valueOrThrow(provider->verify(request));
    if (o.has("json")) {
        ctx.out << r.toJson().dump(2) << "\n";
    } else {
        std::string verdict(name(r.status));
        for (auto& c : verdict) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ctx.out << verdict << "\n" << r.message << "\n";
        if (r.signerCertificate) ctx.out << "Signer: " << r.signerCertificate->subject << "\n";
        if (r.signingTime) ctx.out << "Signing time: " << formatIsoLocal(*r.signingTime) << "\n";
        for (const auto& w : r.warnings) ctx.out << "Warning: " << w << "\n";
        for (const auto& e : r.errors) ctx.out << "Error: " << e << "\n";
    }
    switch (r.status) {
        case VerificationStatus::valid: return kSuccess;
        case VerificationStatus::invalid: return kInvalid;
        case VerificationStatus::indeterminate: return kIndeterminate;
        case VerificationStatus::error: return kError;
    }
    return kError;
}

AppSettings settingsForEdit(Context& ctx) {
    if (!ctx.loadSettings || !ctx.saveSettings) throw CommandError("Settings are not available in this build");
    return valueOrThrow(ctx.loadSettings());
}

const SettingsField& fieldNamed(const std::string& fieldName) {
    const SettingsField* field = findSettingsField(fieldName);
    if (field == nullptr) {
        std::string names;
        for (const auto& f : settingsFields()) names += (names.empty() ? "" : ", ") + f.name;
        throw CommandError("unknown setting '" + fieldName + "' (settings: " + names + ")");
    }
    return *field;
}

int configCommand(const Options& o, Context& ctx) {
    const std::string& action = o.positional[0];
    const std::size_t wanted = action == "list" ? 1 : action == "get" || action == "unset" ? 2 : action == "set" ? 3 : 0;
    if (wanted == 0) throw UsageError("unknown config action '" + action + "' (list, get, set, unset)");
    const auto& field = [&]() -> const SettingsField& {
        static const SettingsField none;
        return o.positional.size() > 1 ? fieldNamed(o.positional[1]) : none;
    }();
    // The password is never an argument: it would sit in the shell history
    // and in every process listing.
    if (action == "set" && field.secret && o.positional.size() == 3)
        throw UsageError("secrets are never taken from arguments; set KORVESSA_TSA_PASSWORD or answer the prompt");
    if (o.positional.size() != wanted && !(action == "set" && field.secret && o.positional.size() == 2))
        throw UsageError("'config " + action + "' takes " + std::to_string(wanted - 1) + " argument(s)");

    AppSettings settings = settingsForEdit(ctx);
    auto shown = [](const SettingsField& f, const AppSettings& s) -> std::optional<std::string> {
        const auto value = f.get(s);
        if (f.secret) return value && !value->empty() ? std::optional<std::string>("(set)") : std::nullopt;
        return value;
    };
    if (action == "list") {
        if (o.has("json")) {
            nlohmann::ordered_json j;
            for (const auto& f : settingsFields()) {
                const auto v = shown(f, settings);
                j[f.name] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
            }
            ctx.out << j.dump(2) << "\n";
        } else {
            for (const auto& f : settingsFields()) ctx.out << f.name << "=" << shown(f, settings).value_or("") << "\n";
        }
        return kSuccess;
    }
    if (action == "get") {
        ctx.out << shown(field, settings).value_or("") << "\n";
        return kSuccess;
    }
    if (action == "unset") {
        field.unset(settings);
    } else {
        std::string value;
        if (field.secret) {
            if (auto env = ctx.env("KORVESSA_TSA_PASSWORD")) value = *env;
            else if (ctx.askSecret)
                if (auto typed = ctx.askSecret(field.name + ": ")) value = std::string(typed->view());
            if (value.empty()) throw CommandError("A password is needed: set KORVESSA_TSA_PASSWORD or run on a terminal");
        } else {
            value = o.positional[2];
        }
        try {
            field.set(settings, value);
        } catch (const std::invalid_argument& e) {
            throw CommandError(e.what());
        }
    }
    valueOrThrow(ctx.saveSettings(settings));
    return kSuccess;
}

NmhInstaller installerFor(const Options& o, Context& ctx) {
    NmhInstaller::Options options;
    options.env = ctx.env;
    options.systemWide = o.has("system");
    // Installed, korvessa-host sits beside this tool; in a build tree it is
    // the one this build made.
    fs::path host = ctx.hostExecutable;
    if (host.empty()) host = AssetLocator::executablePath().parent_path() / "korvessa-host";
    std::error_code ec;
    if (!fs::exists(host, ec) && ctx.hostExecutable.empty()) host = KORVESSA_BUILD_HOST_EXE;
    options.hostPath = host;
    return NmhInstaller(options);
}

int hostCommand(const Options& o, Context& ctx) {
    const std::string& action = o.positional[0];
    if (action == "install") {
        std::vector<std::string> ids;
        if (auto joined = o.get("extension-id")) {
            std::istringstream lines(*joined);
            for (std::string id; std::getline(lines, id);) ids.push_back(id);
        }
        // As in the window: the ids of the settings stay allowed, the typed
        // ones join them and are kept in the settings once registered.
        std::optional<AppSettings> settings;
        if (ctx.loadSettings && ctx.saveSettings && !o.has("system")) settings = valueOrThrow(ctx.loadSettings());
        std::vector<std::string> all;
        std::string kept = settings ? settings->nmhExtensionIds : "";
        for (char& c : kept)
            if (c == ',' || c == '\t') c = ' ';
        std::istringstream stored(kept);
        for (std::string id; stored >> id;) all.push_back(id);
        for (const auto& id : ids) {
            all.push_back(id);
            const std::string trimmed = trim(id);
            if (settings && !trimmed.empty() && (" " + kept + " ").find(" " + trimmed + " ") == std::string::npos) {
                settings->nmhExtensionIds += (settings->nmhExtensionIds.empty() ? "" : ",") + trimmed;
                kept += " " + trimmed;
            }
        }
        const NmhInstallResult r = installerFor(o, ctx).install(all);
        (r.ok ? ctx.out : ctx.err) << r.message << "\n";
        if (r.ok && settings) valueOrThrow(ctx.saveSettings(*settings));
        return r.ok ? kSuccess : kError;
    }
    if (o.has("extension-id")) throw UsageError("--extension-id belongs to 'host install'");
    if (action == "uninstall") {
        const NmhInstallResult r = installerFor(o, ctx).uninstall();
        (r.ok ? ctx.out : ctx.err) << r.message << "\n";
        return r.ok ? kSuccess : kError;
    }
    if (action == "status") {
        const auto list = installerFor(o, ctx).status();
        if (o.has("json")) {
            nlohmann::ordered_json j = nlohmann::ordered_json::array();
            for (const auto& s : list)
                j.push_back({{"browser", s.name},
                             {"browserFound", s.browserFound},
                             {"registered", s.registered},
                             {"manifest", s.manifest.string()},
                             {"hostPath", s.hostPath ? nlohmann::ordered_json(*s.hostPath) : nlohmann::ordered_json(nullptr)}});
            ctx.out << j.dump(2) << "\n";
        } else {
            for (const auto& s : list)
                ctx.out << s.name << "\t"
                        << (s.registered ? "registered" : s.browserFound ? "not registered" : "browser not found") << "\t"
                        << s.manifest.string() << "\n";
        }
        return kSuccess;
    }
    throw UsageError("unknown host action '" + action + "' (install, uninstall, status)");
}

}  // namespace

int run(const std::vector<std::string>& args, Context& ctx) {
    try {
        const Options o = parseOptions(args);
        if (o.command == "help") {
            ctx.out << usageText();
            return kSuccess;
        }
        if (o.command == "version") {
            ctx.out << "korvessa-cli " << build::kVersion << "\n";
            return kSuccess;
        }
        if (o.command == "tokens") return tokensCommand(o, ctx);
        if (o.command == "certs") return certsCommand(o, ctx);
        if (o.command == "drivers") return driversCommand(o, ctx);
        if (o.command == "sign") return signCommand(o, ctx);
        if (o.command == "verify") return verifyCommand(o, ctx);
        if (o.command == "config") return configCommand(o, ctx);
        if (o.command == "host") return hostCommand(o, ctx);
        throw UsageError("unknown command '" + o.command + "'");
    } catch (const UsageError& e) {
        ctx.err << "korvessa-cli: " << e.what() << " (see 'korvessa-cli help')\n";
    } catch (const std::exception& e) {
        ctx.err << "korvessa-cli: " << e.what() << "\n";
    }
    return kError;
}

std::optional<SecureBuffer> askSecretOnTerminal(const std::string& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios saved{};
    const bool isTty = ::tcgetattr(fd, &saved) == 0;
    if (isTty) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] auto w = ::write(fd, prompt.data(), prompt.size());
    // A fixed buffer, so no reallocation leaves a copy of the secret behind.
    std::array<char, 256> typed{};
    std::size_t length = 0;
    char c;
    bool gotLine = false;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            gotLine = true;
            break;
        }
        if (length < typed.size()) typed[length++] = c;
    }
    c = 0;
    if (isTty) ::tcsetattr(fd, TCSAFLUSH, &saved);
    [[maybe_unused]] auto nl = ::write(fd, "\n", 1);
    ::close(fd);
    std::optional<SecureBuffer> secret;
    if (gotLine || length > 0) secret.emplace(std::string_view(typed.data(), length));
    secureZero(typed.data(), typed.size());
    return secret;
}

}  // namespace korvessa::cli
