#pragma once

#include <QString>

#include <string>

#include "core/pkcs11/pkcs11_errors.h"

namespace korvessa {

// A failure of the token layer in the words korvessa-cli uses for it: "C_Sign
// failed: 0x32" reads "The card was removed (CKR_DEVICE_REMOVED)", and the
// PIN answers get their names; any other message is shown as it is.
inline QString tokenErrorText(const std::string& message) {
    return QString::fromStdString(pkcs11::describeTokenError(message).message);
}
inline QString tokenErrorText(const QString& message) { return tokenErrorText(message.toStdString()); }

}  // namespace korvessa
