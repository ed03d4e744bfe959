#include "cli/cli_app.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/cli_options.h"
#include "core/base/bytes.h"
#include "core/base/secure_buffer.h"
#include "core/base/uuid.h"
#include "core/pdf/pades_helper.h"
#include "core/providers/mock_certificate_provider.h"
#include "core/providers/mock_signing_provider.h"
#include "core/providers/mock_token_provider.h"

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
        return {std::make_shared<MockTokenProvider>(ctx.mockDelays),
                std::make_shared<MockCertificateProvider>(ctx.mockDelays),
                std::make_shared<MockSigningProvider>(ctx.mockDelays)};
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

std::string pinFrom(Context& ctx) {
    if (auto pin = ctx.env("KORVESSA_PIN")) return *pin;
    if (ctx.askSecret)
        if (auto pin = ctx.askSecret("PIN: ")) return *pin;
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
    SecureBuffer pin(pinFrom(ctx));
    const auto result = p.signer->sign(request, std::string(pin.view()));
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
        throw UsageError("unknown command '" + o.command + "'");
    } catch (const UsageError& e) {
        ctx.err << "korvessa-cli: " << e.what() << " (see 'korvessa-cli help')\n";
    } catch (const std::exception& e) {
        ctx.err << "korvessa-cli: " << e.what() << "\n";
    }
    return kError;
}

std::optional<std::string> askSecretOnTerminal(const std::string& prompt) {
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
    std::string secret;
    char c;
    bool gotLine = false;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            gotLine = true;
            break;
        }
        secret.push_back(c);
    }
    if (isTty) ::tcsetattr(fd, TCSAFLUSH, &saved);
    [[maybe_unused]] auto nl = ::write(fd, "\n", 1);
    ::close(fd);
    if (!gotLine && secret.empty()) return std::nullopt;
    return secret;
}

}  // namespace korvessa::cli
