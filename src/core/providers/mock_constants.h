#pragma once

#include <chrono>

#include "build_config.h"

namespace korvessa::mock {

inline constexpr const char* kTokenId = "mock-token-001";
// The simulated token's PIN is a build value, shared by the mock token and the
// mock signing provider; the README tells users what it is.
inline constexpr const char* kPin = build::kMockPin;

// The simulated latencies of a real card. Tests switch them off.
struct Delays {
    bool enabled = true;
    void wait(std::chrono::milliseconds d) const;
};

}  // namespace korvessa::mock
