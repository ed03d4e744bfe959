#pragma once

#include "core/domain/providers.h"
#include "core/providers/mock_constants.h"

namespace korvessa {

// Three simulated certificates, dated from the moment the provider is built:
// signing (qualified), authentication, and one that expired yesterday.
class MockCertificateProvider : public CertificateProvider {
public:
    explicit MockCertificateProvider(mock::Delays delays = {}, DateTime created = now());

    Result<std::vector<CertificateInfo>> getCertificates(const std::string& tokenId) override;

    const std::vector<CertificateInfo>& certificates() const { return m_certificates; }

private:
    mock::Delays m_delays;
    std::vector<CertificateInfo> m_certificates;
};

}  // namespace korvessa
