#pragma once

#include "core/domain/providers.h"
#include "core/providers/mock_constants.h"

namespace korvessa {

// Writes simulated signatures: a JSON text marked "mock" instead of a CMS, so
// the whole application can be exercised without a card. Not legally binding.
class MockSigningProvider : public SigningProvider {
public:
    explicit MockSigningProvider(mock::Delays delays = {}) : m_delays(delays) {}

    Result<SigningResult> sign(const SigningRequest& request, const SecureBuffer& pin) override;
    // Not used by the application; the mock verifier answers it.
    Result<VerificationResult> verify(const VerificationRequest& request) override;
    // The request's output, else <document stem>.p7s for CAdES.
    std::optional<std::string> plannedOutputPath(const SigningRequest& request) const override;

    // The JSON text of a mock signature over a file with the given hash.
    static std::string mockSignatureText(const SigningRequest& request, const std::string& fileHash,
                                         DateTime signingTime);
    // The enveloping XML document written for XAdES.
    static std::string mockXmlDocument(const SigningRequest& request, const std::string& signatureText);

private:
    mock::Delays m_delays;
};

}  // namespace korvessa
