#include "core/providers/mock_verification_provider.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base/file_util.h"

namespace korvessa {
namespace fs = std::filesystem;
namespace {

using Days = std::chrono::duration<long long, std::ratio<86400>>;

std::optional<Json> mockObject(const std::string& text) {
    if (text.empty() || text.front() != '{') return std::nullopt;
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto it = j.find("mock");
    if (it == j.end() || !it->is_boolean() || !it->get<bool>()) return std::nullopt;
    return j;
}

std::string textOf(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool MockVerificationProvider::isMockSignature(const std::string& text) { return mockObject(text).has_value(); }

bool MockVerificationProvider::looksLikeMockSignatureFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char head[16];
    in.read(head, sizeof head);
    const std::string start(head, static_cast<std::size_t>(in.gcount()));
    const auto first = start.find_first_not_of(" \t\r\n\f\v");
    return first != std::string::npos && start[first] == '{';
}

Result<VerificationResult> MockVerificationProvider::verify(const VerificationRequest& request) {
    using namespace std::chrono_literals;
    m_delays.wait(400ms);
    try {
        std::optional<std::string> text;
        std::error_code ec;
        if (request.signatureFilePath) {
            if (!fs::exists(*request.signatureFilePath, ec)) return VerificationException("Signature file not found");
            text = readFileText(*request.signatureFilePath);
        } else if (request.signatureType == SignatureType::xades) {
            if (!fs::exists(request.filePath, ec)) return VerificationException("File not found");
            text = readFileText(request.filePath);
        }
        if (!text) return VerificationException("No signature data found");

        const auto signature = mockObject(*text);
        VerificationResult r;
        if (!signature) {
            r.status = VerificationStatus::indeterminate;
            r.message = "Could not parse signature data";
            r.warnings = {"Signature format not recognized"};
            return Success<VerificationResult>{std::move(r)};
        }

        const auto certIt = signature->find("certificate");
        const Json cert = certIt != signature->end() && certIt->is_object() ? *certIt : Json::object();
        const DateTime t = now();
        CertificateInfo info;
        info.id = "verified-cert";
        info.subject = textOf(cert, "subject");
        info.issuer = textOf(cert, "issuer");
        info.serialNumber = textOf(cert, "serial");
        info.thumbprint = textOf(cert, "thumbprint");
        info.notBefore = t - Days(365);
        info.notAfter = t + Days(365);
        info.keyAlgorithm = "RSA";
        info.keySize = 2048;
        info.keyUsage = {"digitalSignature", "nonRepudiation"};
        info.tokenId = mock::kTokenId;
        info.isQualified = false;

        r.status = VerificationStatus::valid;
        r.message = "Mock signature verified successfully";
        r.signerCertificate = std::move(info);
        r.signingTime = parseIsoDateTime(textOf(*signature, "signingTime"));
        r.isTimestamped = false;
        r.isCertificateTrusted = true;
        r.isSignatureValid = true;
        r.warnings = {"This is a mock signature - not legally binding"};
        return Success<VerificationResult>{std::move(r)};
    } catch (const std::exception& e) {
        return VerificationException(std::string("Verification failed: ") + e.what());
    }
}

}  // namespace korvessa
