/*
 * Makes a random version-4 UUID string: 16 bytes from OpenSSL's RAND_bytes, which throw if
 * unavailable, get their version and variant bits forced and are written in hex grouped 8-4-4-4-12
 * with hyphens.
 */
#include "core/base/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "core/base/bytes.h"

namespace korvessa {

std::string uuidV4() {
    std::array<std::uint8_t, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("secure random generator failed");
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // RFC 4122 4.4: version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10xx
    const std::string h = toHex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace korvessa
