/*
 * Maps each enumeration value to display and wire strings through constant tables indexed by the
 * value's position. The position of each table entry must match the enumerator order in enums.h,
 * because at casts the value straight to an index. name, toString, code, description and the other
 * lookups all go through at. logLevelFromName runs the same mapping in reverse by scanning the
 * names.
 */
#include "core/domain/enums.h"

#include "core/domain/timestamp_auth.h"

namespace korvessa {
namespace {

// Indexes by the underlying value with operator[], which does no range check, so each table must
// have an entry for every enumerator.
template <class E, std::size_t N>
std::string_view at(const std::array<std::string_view, N>& table, E v) {
    return table[static_cast<std::size_t>(v)];
}

// e.g. SignatureType::xades is index 1: name "xades", code "XAdES", description "XML Advanced
// Electronic Signature".
constexpr std::array<std::string_view, 3> kSignatureTypeNames{"pades", "xades", "cades"};
constexpr std::array<std::string_view, 3> kSignatureTypeCodes{"PAdES", "XAdES", "CAdES"};
constexpr std::array<std::string_view, 3> kSignatureTypeDescriptions{
    "PDF Advanced Electronic Signature", "XML Advanced Electronic Signature", "CMS Advanced Electronic Signature"};

// Eight entries, matching enumCount<SignatureLevel>(); baseline_lta_tsa is index 7, so its code is
// "LTATSA".
constexpr std::array<std::string_view, 8> kLevelNames{"baseline_b", "baseline_t",  "baseline_lt", "baseline_lta",
                                                      "extended_c", "extended_x", "extended_xl", "baseline_lta_tsa"};
constexpr std::array<std::string_view, 8> kLevelCodes{"B", "T", "LT", "LTA", "C", "X", "XL", "LTATSA"};
constexpr std::array<std::string_view, 8> kLevelDescriptions{"Basic",
                                                             "With Timestamp",
                                                             "Long Term",
                                                             "Long Term with Archive",
                                                             "Complete (CRL/OCSP refs)",
                                                             "Timestamped References",
                                                             "Extended Long Form",
                                                             "Long Term Archive + TSA"};

// The three hash tables run in parallel: sha384 is index 1 in each, giving "sha384", "SHA-384" and
// 2.16.840.1.101.3.4.2.2.
constexpr std::array<std::string_view, 3> kHashNames{"sha256", "sha384", "sha512"};
constexpr std::array<std::string_view, 3> kHashAlgorithmNames{"SHA-256", "SHA-384", "SHA-512"};
constexpr std::array<std::string_view, 3> kHashOids{"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                                    "2.16.840.1.101.3.4.2.3"};

// Two entries for ProviderType, in the order mock, native.
constexpr std::array<std::string_view, 2> kProviderNames{"mock", "native"};
// The slot, PIN, status and log tables each hold four names, the same count enumCount gives for
// their enumerations.
constexpr std::array<std::string_view, 4> kSlotStateNames{"empty", "tokenPresent", "tokenReady", "error"};
constexpr std::array<std::string_view, 4> kPinStateNames{"ok", "countLow", "finalTry", "locked"};
constexpr std::array<std::string_view, 4> kStatusNames{"valid", "invalid", "indeterminate", "error"};
constexpr std::array<std::string_view, 4> kLogLevelNames{"debug", "info", "warning", "error"};
// Upper-case labels for log output; logLevelFromName does not search them, so "WARNING" is not
// found there.
constexpr std::array<std::string_view, 4> kLogLevelLabels{"DEBUG", "INFO", "WARNING", "ERROR"};
// Indexed by PadesProfile: adbe is 0, baseline is 1.
constexpr std::array<std::string_view, 2> kPadesProfileNames{"adbe", "baseline"};
// Three names indexed by TimestampAuth value.
constexpr std::array<std::string_view, 3> kTimestampAuthNames{"none", "basic", "kamusm"};

}  // namespace

std::string_view name(SignatureType v) { return at(kSignatureTypeNames, v); }
std::string_view name(SignatureLevel v) { return at(kLevelNames, v); }
std::string_view name(HashAlgorithm v) { return at(kHashNames, v); }
std::string_view name(ProviderType v) { return at(kProviderNames, v); }
std::string_view name(TokenSlotState v) { return at(kSlotStateNames, v); }
std::string_view name(PinState v) { return at(kPinStateNames, v); }
std::string_view name(VerificationStatus v) { return at(kStatusNames, v); }
std::string_view name(LogLevel v) { return at(kLogLevelNames, v); }
std::string_view name(PadesProfile v) { return at(kPadesProfileNames, v); }
std::string_view name(TimestampAuth v) { return at(kTimestampAuthNames, v); }

// Adds the type name before the value name, e.g. SignatureLevel::baseline_t gives
// "SignatureLevel.baseline_t".
std::string toString(SignatureType v) { return "SignatureType." + std::string(name(v)); }
std::string toString(SignatureLevel v) { return "SignatureLevel." + std::string(name(v)); }
std::string toString(HashAlgorithm v) { return "HashAlgorithm." + std::string(name(v)); }
std::string toString(ProviderType v) { return "ProviderType." + std::string(name(v)); }
std::string toString(TokenSlotState v) { return "TokenSlotState." + std::string(name(v)); }
std::string toString(VerificationStatus v) { return "VerificationStatus." + std::string(name(v)); }
std::string toString(LogLevel v) { return "LogLevel." + std::string(name(v)); }

std::string_view code(SignatureType v) { return at(kSignatureTypeCodes, v); }
std::string_view description(SignatureType v) { return at(kSignatureTypeDescriptions, v); }
std::string_view code(SignatureLevel v) { return at(kLevelCodes, v); }
std::string_view description(SignatureLevel v) { return at(kLevelDescriptions, v); }
std::string_view algorithmName(HashAlgorithm v) { return at(kHashAlgorithmNames, v); }
std::string_view oid(HashAlgorithm v) { return at(kHashOids, v); }
std::string_view label(LogLevel v) { return at(kLogLevelLabels, v); }

// Exact, case-sensitive linear search; the matching position is cast back to LogLevel, e.g.
// "warning" gives index 2, LogLevel::warning.
std::optional<LogLevel> logLevelFromName(std::string_view n) {
    for (std::size_t i = 0; i < kLogLevelNames.size(); ++i)
        if (kLogLevelNames[i] == n) return static_cast<LogLevel>(i);
    return std::nullopt;
}

}  // namespace korvessa
