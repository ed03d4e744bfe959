#pragma once

#include "core/domain/providers.h"
#include "core/providers/mock_constants.h"

namespace korvessa {

// Recognises the mock signatures written by MockSigningProvider. Reached
// through the real verification provider, which hands it a request whose
// signature text starts with "{".
class MockVerificationProvider : public VerificationProvider {
public:
    explicit MockVerificationProvider(mock::Delays delays = {}) : m_delays(delays) {}

    Result<VerificationResult> verify(const VerificationRequest& request) override;

    // True when `text` starts with "{" and decodes as a JSON object whose
    // "mock" member is the boolean true.
    static bool isMockSignature(const std::string& text);
    // The hand-off test: the file's first 16 bytes, stripped of leading white
    // space, begin with "{".
    static bool looksLikeMockSignatureFile(const std::string& path);

private:
    mock::Delays m_delays;
};

}  // namespace korvessa
