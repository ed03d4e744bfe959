#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/pkcs11/pkcs11_abi.h"

namespace korvessa::pkcs11 {

// The PKCS #11 name of a return value ("CKR_DEVICE_REMOVED"), or nullopt for
// one this table does not know. Vendor values read "CKR_VENDOR_DEFINED".
std::optional<std::string_view> ckrName(CkRv rv);

// A failure of the token layer worded for people.
struct TokenErrorText {
    // "The card was removed (CKR_DEVICE_REMOVED)".
    std::string message;
    // A stable key for scripts, from the return value's name
    // ("deviceRemoved"); empty when the message named no return value.
    std::string code;
};

// Rewrites "C_Sign failed: 0x32" (alone or after a prefix such as "Signing
// failed: ") as a sentence with the return value's name in parentheses, and
// gives the token provider's PIN answers their names. Other messages come
// back unchanged with an empty code.
TokenErrorText describeTokenError(std::string_view message);

}  // namespace korvessa::pkcs11
