#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/base/bytes.h"

namespace korvessa::der {

// Universal tags (X.690 8.1.2) in their single-octet encoded form.
namespace tag {
inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kEnumerated = 0x0A;
inline constexpr std::uint8_t kUtf8String = 0x0C;
inline constexpr std::uint8_t kPrintableString = 0x13;
inline constexpr std::uint8_t kT61String = 0x14;
inline constexpr std::uint8_t kIa5String = 0x16;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kVisibleString = 0x1A;
inline constexpr std::uint8_t kUniversalString = 0x1C;
inline constexpr std::uint8_t kBmpString = 0x1E;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;

// [n] constructed (EXPLICIT or IMPLICIT of a constructed type) and [n] primitive.
constexpr std::uint8_t contextConstructed(unsigned n) { return static_cast<std::uint8_t>(0xA0 | n); }
constexpr std::uint8_t contextPrimitive(unsigned n) { return static_cast<std::uint8_t>(0x80 | n); }
}  // namespace tag

class DerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// DER length octets: n itself below 128, else 0x80 + k and k big-endian
// octets without leading zeros (X.690 8.1.3.5).
Bytes encodeLength(std::size_t n);

// "1.2.840.113549.1.1.11" <-> content octets of an OBJECT IDENTIFIER
// (X.690 8.19). Encoding throws DerError on a malformed dotted text; decoding
// answers nullopt on malformed octets (empty, unterminated or non-minimal arcs).
Bytes encodeOid(std::string_view dotted);
std::optional<std::string> decodeOid(ByteView content);

// Minimal two's-complement content octets of a non-negative integer given as
// unsigned big-endian octets: leading zeros dropped, 0x00 put in front of a
// set top bit, zero as the single octet 0x00.
Bytes minimalUnsignedInteger(ByteView magnitude);

}  // namespace korvessa::der
