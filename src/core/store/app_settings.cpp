/*
 * Builds modified copies of the immutable settings record. copyWith starts from a full copy and
 * overwrites each field whose Changes entry is set, leaving every other field, including those
 * without an entry, as it was.
 */
#include "core/store/app_settings.h"

namespace korvessa {
namespace {

// Serves plain and optional fields alike: assigning the Value to an optional field sets it, so a
// set change never makes the field absent.
template <class Field, class Value>
void replace(Field& field, const std::optional<Value>& change) {
    if (change) field = *change;
}

}  // namespace

AppSettings AppSettings::copyWith(const Changes& c) const {
    AppSettings s = *this;
    replace(s.providerType, c.providerType);
    replace(s.defaultHashAlgorithm, c.defaultHashAlgorithm);
    replace(s.defaultSignatureLevel, c.defaultSignatureLevel);
    replace(s.padesProfile, c.padesProfile);
    replace(s.showDiagnostics, c.showDiagnostics);
    replace(s.pkcs11LibraryPath, c.pkcs11LibraryPath);
    replace(s.timestampServerUrl, c.timestampServerUrl);
    replace(s.timestampUsername, c.timestampUsername);
    replace(s.timestampPassword, c.timestampPassword);
    replace(s.launchAtStartup, c.launchAtStartup);
    replace(s.minimizeToTray, c.minimizeToTray);
    replace(s.closeToTray, c.closeToTray);
    replace(s.startMinimized, c.startMinimized);
    replace(s.nmhExtensionIds, c.nmhExtensionIds);
    replace(s.bridgeAllowedOrigins, c.bridgeAllowedOrigins);
    replace(s.timestampPlainHttpAnswers, c.timestampPlainHttpAnswers);
    replace(s.languageCode, c.languageCode);
    replace(s.skipBrowserExtensionCheck, c.skipBrowserExtensionCheck);
    replace(s.timestampAuth, c.timestampAuth);
    return s;
}

}  // namespace korvessa
