/*
 * Checks that describeTokenError turns a message carrying a hex PKCS#11 return value into a
 * sentence with the constant's name and a short code. It must keep any leading context such as
 * "Signing failed: ", and leave messages without a usable value unchanged with an empty code.
 */
#include "core/pkcs11/pkcs11_errors.h"

#include <gtest/gtest.h>

namespace korvessa::pkcs11 {
namespace {

// Recognised texts such as "Incorrect PIN" also gain the constant's name. A value in the
// vendor-defined range is shown as an offset from that base. An unknown value keeps its hex form
// and gets the generic tokenError code.
TEST(Pkcs11Errors, ReturnValuesBecomeSentencesWithTheirNames) {
    const struct {
        const char* message;
        const char* sentence;
        const char* code;
    } cases[] = {
        {"C_Sign failed: 0x32", "The card was removed (CKR_DEVICE_REMOVED)", "deviceRemoved"},
        {"C_OpenSession failed: 0x3", "The card reader is not available (CKR_SLOT_ID_INVALID)", "slotIdInvalid"},
        {"Signing failed: C_Sign failed: 0xe0", "Signing failed: No card is in the reader (CKR_TOKEN_NOT_PRESENT)",
         "tokenNotPresent"},
        {"C_FindObjectsInit (no template) failed: 0x30", "The card reported a device error (CKR_DEVICE_ERROR)",
         "deviceError"},
        {"Incorrect PIN", "Incorrect PIN (CKR_PIN_INCORRECT)", "pinIncorrect"},
        {"PIN is locked. Contact your certificate provider.",
         "PIN is locked (CKR_PIN_LOCKED). Contact your certificate provider.", "pinLocked"},
        {"C_Login failed: 0x80000123", "The token driver reported its own error in C_Login (CKR_VENDOR_DEFINED+0x123)",
         "vendorDefined"},
        {"C_Login failed: 0x7777", "The token driver answered C_Login with an unknown return value (0x7777)",
         "tokenError"},
        // Nothing to name: unchanged, no code.
        {"No token found", "No token found", ""},
        {"C_GetSlotList count failed: 9000 slots", "C_GetSlotList count failed: 9000 slots", ""},
        {"C_Sign failed: 0x", "C_Sign failed: 0x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const TokenErrorText text = describeTokenError(c.message);
        EXPECT_EQ(text.message, c.sentence);
        EXPECT_EQ(text.code, c.code);
    }
    // ckrName maps a known value to its constant name and returns nullopt for an unknown one.
    EXPECT_EQ(ckrName(0xA4), "CKR_PIN_LOCKED");
    EXPECT_FALSE(ckrName(0x7777).has_value());
}

}  // namespace
}  // namespace korvessa::pkcs11
