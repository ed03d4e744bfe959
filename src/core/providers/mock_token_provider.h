#pragma once

#include "core/domain/providers.h"
#include "core/providers/mock_constants.h"

namespace korvessa {

// One simulated token, "mock-token-001", with the build's mock PIN. A login
// is not remembered: every signature checks the PIN again.
class MockTokenProvider : public TokenProvider {
public:
    explicit MockTokenProvider(mock::Delays delays = {}) : m_delays(delays) {}

    Result<std::vector<TokenInfo>> getAvailableTokens() override;
    Result<> login(const std::string& tokenId, const SecureBuffer& pin) override;
    Result<> logout(const std::string& tokenId) override;

private:
    mock::Delays m_delays;
};

}  // namespace korvessa
