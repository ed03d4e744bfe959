#include "core/providers/mock_token_provider.h"

#include <thread>

namespace korvessa {

void mock::Delays::wait(std::chrono::milliseconds d) const {
    if (enabled) std::this_thread::sleep_for(d);
}

Result<std::vector<TokenInfo>> MockTokenProvider::getAvailableTokens() {
    using namespace std::chrono_literals;
    m_delays.wait(300ms);
    TokenInfo t;
    t.id = mock::kTokenId;
    t.label = "Mock Smart Card";
    t.manufacturer = "Korvessa Mock";
    t.model = "Virtual Token v1.0";
    t.serialNumber = "MOCK-SN-001";
    t.state = TokenSlotState::tokenPresent;
    t.slotIndex = 0;
    t.isHardware = false;
    t.pinState = PinState::ok;
    t.minPinLength = 4;
    t.maxPinLength = 8;
    return Success<std::vector<TokenInfo>>{{t}};
}

Result<> MockTokenProvider::login(const std::string& tokenId, const SecureBuffer& pin) {
    using namespace std::chrono_literals;
    m_delays.wait(200ms);
    if (tokenId != mock::kTokenId) return TokenException("Token not found");
    if (pin.view() != mock::kPin) return PinException("Invalid PIN");
    return Result<>::ok();
}

Result<> MockTokenProvider::logout(const std::string&) { return Result<>::ok(); }

}  // namespace korvessa
