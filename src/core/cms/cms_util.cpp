/*
 * Removes the tag and length octets from a DER element and encodes DER length octets, for the CMS
 * builder and parser.
 */
#include "core/cms/cms_util.h"

#include "core/der/der.h"

namespace korvessa::crypto {

ByteView stripContextTag(ByteView encoding) {
    if (encoding.size() < 2) throw der::DerError("Element is too short for a tag and a length");
    const std::uint8_t first = encoding[1];
    // Example: for 0x30 0x82 0x01 0x00 the header is 2 + 2 = 4 octets.
    const std::size_t header = first < 0x80 ? 2 : 2 + static_cast<std::size_t>(first & 0x7F);
    if (header > encoding.size()) throw der::DerError("Element is too short for its length octets");
    return encoding.subspan(header);
}

Bytes lengthHeaderFor(std::size_t n) { return der::encodeLength(n); }

}  // namespace korvessa::crypto
