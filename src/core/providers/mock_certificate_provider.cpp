#include "core/providers/mock_certificate_provider.h"

#include "core/crypto/digest.h"

namespace korvessa {
namespace {

using Days = std::chrono::duration<long long, std::ratio<86400>>;

CertificateInfo mockCertificate(const std::string& id, const std::string& subject, const std::string& serial,
                                DateTime notBefore, DateTime notAfter, std::vector<std::string> keyUsage,
                                const std::string& der, bool qualified) {
    CertificateInfo c;
    c.id = id;
    c.subject = subject;
    c.issuer = "CN=Korvessa Test CA,O=Korvessa,C=TR";
    c.serialNumber = serial;
    c.notBefore = notBefore;
    c.notAfter = notAfter;
    c.keyAlgorithm = "RSA";
    c.keySize = 2048;
    c.keyUsage = std::move(keyUsage);
    c.thumbprint = toHex(crypto::sha256(asBytes(id))).substr(0, 40);
    c.derBytes = toBytes(der);
    c.tokenId = mock::kTokenId;
    c.isQualified = qualified;
    return c;
}

}  // namespace

MockCertificateProvider::MockCertificateProvider(mock::Delays delays, DateTime created) : m_delays(delays) {
    m_certificates = {
        mockCertificate("mock-cert-signing-001", "CN=Test User,O=Korvessa Test,C=TR", "01A2B3C4D5",
                        created - Days(365), created + Days(365), {"digitalSignature", "nonRepudiation"},
                        "MOCK-DER-SIGNING-CERT", true),
        mockCertificate("mock-cert-auth-001", "CN=Test User Auth,O=Korvessa Test,C=TR", "01A2B3C4D6",
                        created - Days(365), created + Days(365), {"digitalSignature"}, "MOCK-DER-AUTH-CERT", false),
        mockCertificate("mock-cert-expired-001", "CN=Expired User,O=Korvessa Test,C=TR", "01A2B3C4D7",
                        created - Days(730), created - Days(1), {"digitalSignature", "nonRepudiation"},
                        "MOCK-DER-EXPIRED-CERT", false),
    };
}

Result<std::vector<CertificateInfo>> MockCertificateProvider::getCertificates(const std::string& tokenId) {
    using namespace std::chrono_literals;
    m_delays.wait(200ms);
    if (tokenId != mock::kTokenId) return CertificateException("Token not found");
    return Success<std::vector<CertificateInfo>>{m_certificates};
}

}  // namespace korvessa
