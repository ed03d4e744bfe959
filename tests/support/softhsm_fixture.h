#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/pkcs11/pkcs11_library.h"

namespace korvessa::test {

// The SoftHSM2 tokens of tests/fixtures/softhsm/provision.sh, as a private
// copy for this test process that SOFTHSM2_CONF points at (made on first use).
class SoftHsm {
public:
    // Found once by the build (tests/CMakeLists.txt); the spy is empty where
    // OpenSC's pkcs11-spy is not installed.
    static constexpr const char* kModule = KORVESSA_SOFTHSM_MODULE;
    static constexpr const char* kSpy = KORVESSA_PKCS11_SPY;
    static constexpr const char* kPin = "1234";
    static constexpr const char* kMainToken = "Korvessa Test";
    static constexpr const char* kLatin5Token = "E-İmza Kartı";
    static constexpr const char* kMismatchToken = "Farklı Kimlik";

    // Empty when the tokens are ready, else why not.
    static const std::string& unavailableReason();
    static const std::filesystem::path& dir();
    static Bytes file(const std::string& name);  // a file the script left in dir()

    // The slot holding the token with this label (read through `library`).
    static std::optional<pkcs11::CkUlong> slotOf(Pkcs11Library& library, const std::string& label);
};

// Verifies with OpenSSL: an RSA PKCS #1 v1.5 signature over a SHA-256
// DigestInfo, or a raw r||s ECDSA signature over a digest, against the
// public key of a DER certificate.
bool verifyRsaSha256(ByteView certDer, ByteView digest, ByteView signature);
bool verifyEcdsaRaw(ByteView certDer, ByteView digest, ByteView signature);
Bytes sha256(ByteView data);

}  // namespace korvessa::test

// Skips (outside CI) or fails (in CI) when SoftHSM2 or its tools are missing.
#define KORVESSA_REQUIRE_SOFTHSM()                                                          \
    do {                                                                                    \
        const std::string& why_ = ::korvessa::test::SoftHsm::unavailableReason();          \
        if (!why_.empty()) {                                                                \
            if (std::getenv("CI") != nullptr) FAIL() << why_;                              \
            GTEST_SKIP() << why_;                                                           \
        }                                                                                   \
    } while (false)
