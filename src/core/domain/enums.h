#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

// The order of every enumeration is fixed: the index is what settings store.

enum class SignatureType { pades, xades, cades };
enum class SignatureLevel {
    baseline_b,
    baseline_t,
    baseline_lt,
    baseline_lta,
    extended_c,
    extended_x,
    extended_xl,
    baseline_lta_tsa,  // last, after the extended levels
};
enum class HashAlgorithm { sha256, sha384, sha512 };
enum class ProviderType { mock, native };
enum class TokenSlotState { empty, tokenPresent, tokenReady, error };
// The user PIN's retry counter as the token reports it (CKF_USER_PIN_COUNT_LOW,
// _FINAL_TRY, _LOCKED); `ok` also when the token says nothing.
enum class PinState { ok, countLow, finalTry, locked };
enum class VerificationStatus { valid, invalid, indeterminate, error };
enum class LogLevel { debug, info, warning, error };
// How a PAdES signature is written: `adbe` is /SubFilter /adbe.pkcs7.detached
// with a CMS signing-time attribute, which every reader knows; `baseline`
// follows ETSI EN 319 142-1 (/ETSI.CAdES.detached, the time only in /M).
enum class PadesProfile { adbe, baseline };

// Number of values, for range checks on stored indexes.
template <class E> constexpr int enumCount();
template <> constexpr int enumCount<SignatureType>() { return 3; }
template <> constexpr int enumCount<SignatureLevel>() { return 8; }
template <> constexpr int enumCount<HashAlgorithm>() { return 3; }
template <> constexpr int enumCount<ProviderType>() { return 2; }
template <> constexpr int enumCount<TokenSlotState>() { return 4; }
template <> constexpr int enumCount<PinState>() { return 4; }
template <> constexpr int enumCount<VerificationStatus>() { return 4; }
template <> constexpr int enumCount<LogLevel>() { return 4; }
template <> constexpr int enumCount<PadesProfile>() { return 2; }

template <class E>
constexpr int indexOf(E value) { return static_cast<int>(value); }

// The value at `index`, or nullopt outside the enumeration.
template <class E>
constexpr std::optional<E> fromIndex(long long index) {
    if (index < 0 || index >= enumCount<E>()) return std::nullopt;
    return static_cast<E>(index);
}

// Value names ("baseline_t") as written in log files and text forms.
std::string_view name(SignatureType v);
std::string_view name(SignatureLevel v);
std::string_view name(HashAlgorithm v);
std::string_view name(ProviderType v);
std::string_view name(TokenSlotState v);
std::string_view name(PinState v);  // "countLow"
std::string_view name(VerificationStatus v);
std::string_view name(LogLevel v);
std::string_view name(PadesProfile v);  // "baseline"

// "SignatureLevel.baseline_t".
std::string toString(SignatureType v);
std::string toString(SignatureLevel v);
std::string toString(HashAlgorithm v);
std::string toString(ProviderType v);
std::string toString(TokenSlotState v);
std::string toString(VerificationStatus v);
std::string toString(LogLevel v);

std::string_view code(SignatureType v);         // "PAdES"
std::string_view description(SignatureType v);  // "PDF Advanced Electronic Signature"
std::string_view code(SignatureLevel v);         // "T"
std::string_view description(SignatureLevel v);  // "With Timestamp"
std::string_view algorithmName(HashAlgorithm v); // "SHA-256"
std::string_view oid(HashAlgorithm v);           // "2.16.840.1.101.3.4.2.1"
std::string_view label(LogLevel v);              // "WARNING"

// Lookup by value name; nullopt when no value has that name.
std::optional<LogLevel> logLevelFromName(std::string_view name);

}  // namespace korvessa
