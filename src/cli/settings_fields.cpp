/*
 * Maps each editable AppSettings member to a text name with three functions: one reading it as an
 * optional string, one parsing and storing text, and one restoring the default. A setter throws
 * std::invalid_argument on a bad value and leaves the member unchanged. Enum members parse by
 * case-insensitive name, booleans only by exact 'true' or 'false', and optional text members reset
 * to nullopt. boolField and optionalTextField build entries from a pointer to member, so one
 * template serves many fields. The table is built once in a fixed order, and findSettingsField
 * searches it by exact name.
 */
#include "cli/settings_fields.h"

#include <stdexcept>
#include <type_traits>

#include "core/base/bytes.h"
#include "core/browser/nmh_installer.h"
#include "core/browser/origin_policy.h"

namespace korvessa::cli {
namespace {

// Tries each value from 0 to enumCount-1, so it relies on the enum running contiguously from zero.
// Matching ignores ASCII case, and a SignatureLevel also matches its code. On failure the message
// lists every name joined with '|'.
template <class E>
E parseEnum(const std::string& field, const std::string& value) {
    std::string accepted;
    for (int i = 0; i < enumCount<E>(); ++i) {
        const E v = static_cast<E>(i);
        if (toLowerAscii(name(v)) == toLowerAscii(value)) return v;
        if constexpr (std::is_same_v<E, SignatureLevel>)
            if (toLowerAscii(code(v)) == toLowerAscii(value)) return v;
        // The accepted list is only used when nothing matched, so by then it holds every name.
        accepted += (accepted.empty() ? "" : "|") + std::string(name(v));
    }
    throw std::invalid_argument("invalid value '" + value + "' for " + field + " (expected " + accepted + ")");
}

// Exact and case-sensitive: 'True', '1' and 'yes' are all rejected.
bool parseBool(const std::string& field, const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    throw std::invalid_argument("invalid value '" + value + "' for " + field + " (expected true|false)");
}

// Member is a pointer to a bool member of AppSettings; reset copies that member from a
// default-constructed AppSettings.
template <auto Member>
SettingsField boolField(const char* fieldName) {
    return {fieldName, [](const AppSettings& s) { return std::optional<std::string>((s.*Member) ? "true" : "false"); },
            [fieldName](AppSettings& s, const std::string& v) { s.*Member = parseBool(fieldName, v); },
            [](AppSettings& s) { s.*Member = AppSettings{}.*Member; }};
}

// The optional check runs before the assignment, so a rejected value leaves the setting as it was;
// get returns the member as is, nullopt when unset.
template <auto Member>
SettingsField optionalTextField(const char* fieldName, std::function<void(const std::string&)> check = {}) {
    return {fieldName, [](const AppSettings& s) { return s.*Member; },
            [check](AppSettings& s, const std::string& v) {
                if (check) check(v);
                s.*Member = v;
            },
            [](AppSettings& s) { s.*Member = std::nullopt; }};
}

void checkUrl(const std::string& v) {
    const std::string lower = toLowerAscii(v);
    if ((lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) || v.size() <= 8 ||
        v.find_first_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument("invalid value '" + v + "' for timestampServerUrl (expected an http:// or https:// URL)");
}

// Commas and whitespace both separate. The appended ',' flushes the last id, and empty pieces are
// dropped, so 'a,, b' gives [a, b].
std::vector<std::string> splitIds(const std::string& list) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : list + ",") {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return out;
}

}  // namespace

const std::vector<SettingsField>& settingsFields() {
    // An immediately invoked lambda fills the static once; push_back order is the order
    // settingsFields returns.
    static const std::vector<SettingsField> kFields = [] {
        std::vector<SettingsField> f;
        // Enum fields are read as the enumerator's name and reset to AppSettings' default.
        f.push_back({"providerType", [](const AppSettings& s) { return std::optional<std::string>(name(s.providerType)); },
                     [](AppSettings& s, const std::string& v) { s.providerType = parseEnum<ProviderType>("providerType", v); },
                     [](AppSettings& s) { s.providerType = AppSettings{}.providerType; }});
        f.push_back({"defaultHashAlgorithm",
                     [](const AppSettings& s) { return std::optional<std::string>(name(s.defaultHashAlgorithm)); },
                     [](AppSettings& s, const std::string& v) {
                         s.defaultHashAlgorithm = parseEnum<HashAlgorithm>("defaultHashAlgorithm", v);
                     },
                     [](AppSettings& s) { s.defaultHashAlgorithm = AppSettings{}.defaultHashAlgorithm; }});
        f.push_back({"defaultSignatureLevel",
                     [](const AppSettings& s) { return std::optional<std::string>(name(s.defaultSignatureLevel)); },
                     [](AppSettings& s, const std::string& v) {
                         s.defaultSignatureLevel = parseEnum<SignatureLevel>("defaultSignatureLevel", v);
                     },
                     [](AppSettings& s) { s.defaultSignatureLevel = AppSettings{}.defaultSignatureLevel; }});
        f.push_back({"padesProfile", [](const AppSettings& s) { return std::optional<std::string>(name(s.padesProfile)); },
                     [](AppSettings& s, const std::string& v) { s.padesProfile = parseEnum<PadesProfile>("padesProfile", v); },
                     [](AppSettings& s) { s.padesProfile = AppSettings{}.padesProfile; }});
        f.push_back(optionalTextField<&AppSettings::outputDirectory>("outputDirectory"));
        f.push_back(boolField<&AppSettings::showDiagnostics>("showDiagnostics"));
        f.push_back(optionalTextField<&AppSettings::pkcs11LibraryPath>("pkcs11LibraryPath"));
        f.push_back(optionalTextField<&AppSettings::timestampServerUrl>("timestampServerUrl", checkUrl));
        f.push_back(optionalTextField<&AppSettings::timestampUsername>("timestampUsername"));
        // Marked secret after construction because the helper takes no such parameter.
        SettingsField password = optionalTextField<&AppSettings::timestampPassword>("timestampPassword");
        password.secret = true;
        f.push_back(password);
        f.push_back({"timestampAuth", [](const AppSettings& s) { return std::optional<std::string>(name(s.timestampAuth)); },
                     [](AppSettings& s, const std::string& v) { s.timestampAuth = parseEnum<TimestampAuth>("timestampAuth", v); },
                     [](AppSettings& s) { s.timestampAuth = AppSettings{}.timestampAuth; }});
        f.push_back(boolField<&AppSettings::launchAtStartup>("launchAtStartup"));
        f.push_back(boolField<&AppSettings::minimizeToTray>("minimizeToTray"));
        f.push_back(boolField<&AppSettings::closeToTray>("closeToTray"));
        f.push_back(boolField<&AppSettings::startMinimized>("startMinimized"));
        // Each id is validated, but the text is stored as typed, separators included.
        f.push_back({"nmhExtensionIds", [](const AppSettings& s) { return std::optional<std::string>(s.nmhExtensionIds); },
                     [](AppSettings& s, const std::string& v) {
                         for (const auto& id : splitIds(v))
                             if (!NmhInstaller::isChromiumId(id) && !NmhInstaller::isFirefoxId(id))
                                 throw std::invalid_argument("not an extension id: '" + id +
                                                             "' (Chromium: 32 letters a-p; Firefox: name@domain or {GUID})");
                         s.nmhExtensionIds = v;
                     },
                     [](AppSettings& s) { s.nmhExtensionIds.clear(); }});
        f.push_back({"languageCode", [](const AppSettings& s) { return std::optional<std::string>(s.languageCode); },
                     [](AppSettings& s, const std::string& v) {
                         // Only 'tr' and 'en' are accepted, compared case-sensitively.
                         if (v != "tr" && v != "en")
                             throw std::invalid_argument("invalid value '" + v + "' for languageCode (expected tr|en)");
                         s.languageCode = v;
                     },
                     [](AppSettings& s) { s.languageCode = AppSettings{}.languageCode; }});
        f.push_back(boolField<&AppSettings::skipBrowserExtensionCheck>("skipBrowserExtensionCheck"));
        // Only the Chromium form is accepted here; the Firefox forms allowed in nmhExtensionIds
        // are rejected.
        f.push_back(optionalTextField<&AppSettings::webStoreExtensionId>("webStoreExtensionId", [](const std::string& v) {
            if (!NmhInstaller::isChromiumId(v))
                throw std::invalid_argument("invalid value '" + v + "' for webStoreExtensionId (expected 32 letters a-p)");
        }));
        f.push_back({"bridgeAllowedOrigins",
                     [](const AppSettings& s) { return std::optional<std::string>(s.bridgeAllowedOrigins); },
                     [](AppSettings& s, const std::string& v) {
                         // One invalid entry rejects the whole value, and the message names only
                         // the first bad one.
                         const auto bad = OriginPolicy::invalidEntries(v);
                         if (!bad.empty())
                             throw std::invalid_argument("not an origin: '" + bad.front() +
                                                         "' (expected scheme://host[:port], e.g. https://imza.example.com)");
                         // Stores the entries parseList returns, joined by single spaces, instead
                         // of the text as typed.
                         std::string normal;
                         for (const auto& o : OriginPolicy::parseList(v)) normal += (normal.empty() ? "" : " ") + o;
                         s.bridgeAllowedOrigins = normal;
                     },
                     [](AppSettings& s) { s.bridgeAllowedOrigins.clear(); }});
        return f;
    }();
    return kFields;
}

// A linear, exact-match search that returns a pointer into the static table, valid for the life of
// the program, or nullptr for an unknown name.
const SettingsField* findSettingsField(const std::string& fieldName) {
    for (const auto& f : settingsFields())
        if (f.name == fieldName) return &f;
    return nullptr;
}

}  // namespace korvessa::cli
