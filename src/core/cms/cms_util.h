#pragma once

#include <cstddef>

#include "core/base/bytes.h"

// Header arithmetic shared by the CMS builder and the CMS parser: both move
// the signed attributes between their [0] IMPLICIT form inside a SignerInfo
// and the SET form that is digested (RFC 5652 5.4).
namespace korvessa::crypto {

// The content octets of an element with a single-octet tag: what follows the
// tag and the length octets. The length octets are one octet when the second
// octet is below 0x80, otherwise 1 + (second octet & 0x7F). The declared
// length itself is not compared with what follows. Throws der::DerError when
// the input is too short to hold the header it announces.
ByteView stripContextTag(ByteView encoding);

// DER length octets for n (X.690 8.1.3): n itself below 128, else 0x80 + k
// followed by the k big-endian octets of n without leading zeros.
Bytes lengthHeaderFor(std::size_t n);

}  // namespace korvessa::crypto
