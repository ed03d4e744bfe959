#include "core/providers/mock_signing_provider.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/base/file_util.h"
#include "core/base/uuid.h"
#include "core/crypto/digest.h"
#include "core/providers/mock_verification_provider.h"

namespace korvessa {
namespace fs = std::filesystem;

std::string MockSigningProvider::mockSignatureText(const SigningRequest& request, const std::string& fileHash,
                                                   DateTime signingTime) {
    Json j;
    j["version"] = "1.0";
    j["algorithm"] = std::string(algorithmName(request.hashAlgorithm));
    j["signatureType"] = std::string(code(request.signatureType));
    j["signatureLevel"] = std::string(code(request.signatureLevel));
    j["fileHash"] = fileHash;
    j["signingTime"] = formatIsoLocal(signingTime);
    Json cert;
    cert["subject"] = request.certificate.subject;
    cert["issuer"] = request.certificate.issuer;
    cert["serial"] = request.certificate.serialNumber;
    cert["thumbprint"] = request.certificate.thumbprint;
    j["certificate"] = cert;
    j["reason"] = request.reason ? Json(*request.reason) : Json(nullptr);
    j["location"] = request.location ? Json(*request.location) : Json(nullptr);
    j["mock"] = true;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string MockSigningProvider::mockXmlDocument(const SigningRequest& request, const std::string& signatureText) {
    std::string xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document>\n  <content>Signed content reference: ";
    xml += request.fileName;
    xml +=
        "</content>\n  <ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n    <ds:SignedInfo>\n      "
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n      "
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>\n      "
        "<ds:Reference>\n        <ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>\n        "
        "<ds:DigestValue>MOCK_DIGEST</ds:DigestValue>\n      </ds:Reference>\n    </ds:SignedInfo>\n    "
        "<ds:SignatureValue>";
    xml += signatureText;
    xml += "</ds:SignatureValue>\n    <ds:KeyInfo>\n      <ds:X509Data>\n        <ds:X509SubjectName>";
    xml += request.certificate.subject;
    xml += "</ds:X509SubjectName>\n        <ds:X509IssuerSerial>\n          <ds:X509IssuerName>";
    xml += request.certificate.issuer;
    xml += "</ds:X509IssuerName>\n          <ds:X509SerialNumber>";
    xml += request.certificate.serialNumber;
    xml +=
        "</ds:X509SerialNumber>\n        </ds:X509IssuerSerial>\n      </ds:X509Data>\n    </ds:KeyInfo>\n  "
        "</ds:Signature>\n</document>";
    return xml;
}

Result<SigningResult> MockSigningProvider::sign(const SigningRequest& request, const SecureBuffer& pin) {
    using namespace std::chrono_literals;
    m_delays.wait(500ms);
    if (pin.view() != mock::kPin) return PinException("Invalid PIN");
    try {
        const std::string fileHash = toHex(crypto::digestFile(request.filePath, HashAlgorithm::sha256));
        const std::string signature = mockSignatureText(request, fileHash, now());

        const fs::path document(request.filePath);
        const fs::path folder = document.parent_path();
        const std::string base = document.stem().string();
        const std::string ext = document.extension().string();
        const fs::path p7s = folder / (base + ".p7s");

        const fs::path output = request.outputPath                               ? fs::path(*request.outputPath)
                                : request.signatureType == SignatureType::cades ? p7s
                                                                                : folder / (uuidV4() + ext);
        std::error_code ec;
        if (!request.replaceExisting && fs::exists(fs::symlink_status(output, ec)))
            return SigningException(output.string() + " already exists");
        switch (request.signatureType) {
            case SignatureType::cades:
                writeFileText(output, signature, 0644);
                break;
            case SignatureType::xades:
                writeFileText(output, mockXmlDocument(request, signature), 0644);
                break;
            case SignatureType::pades:
                fs::copy_file(document, output, fs::copy_options::overwrite_existing);
                writeFileText(p7s, signature, 0644);
                break;
        }
        return Success<SigningResult>{{true, output.string(), std::nullopt}};
    } catch (const std::exception& e) {
        return SigningException(std::string("Signing failed: ") + e.what());
    }
}

std::optional<std::string> MockSigningProvider::plannedOutputPath(const SigningRequest& request) const {
    if (request.outputPath) return request.outputPath;
    if (request.signatureType != SignatureType::cades) return std::nullopt;
    const fs::path document(request.filePath);
    return (document.parent_path() / (document.stem().string() + ".p7s")).string();
}

Result<VerificationResult> MockSigningProvider::verify(const VerificationRequest& request) {
    return MockVerificationProvider(m_delays).verify(request);
}

}  // namespace korvessa
