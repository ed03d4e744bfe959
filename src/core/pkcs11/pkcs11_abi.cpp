/*
 * Reads and writes eight-byte Cryptoki fields at byte offsets in hand-laid native memory, each
 * helper going through memcpy so no alignment or aliasing rule applies; rvHex formats return
 * values for messages.
 */
#include "core/pkcs11/pkcs11_abi.h"

#include <cstring>

namespace korvessa::pkcs11 {

CkUlong Pkcs11Abi::readUlong(const void* base, std::size_t offset) noexcept {
    CkUlong v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(base) + offset, sizeof v);
    return v;
}

void Pkcs11Abi::writeUlong(void* base, std::size_t offset, CkUlong value) noexcept {
    std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof value);
}

void* Pkcs11Abi::readPointer(const void* base, std::size_t offset) noexcept {
    void* p;
    std::memcpy(&p, static_cast<const std::uint8_t*>(base) + offset, sizeof p);
    return p;
}

void Pkcs11Abi::writePointer(void* base, std::size_t offset, const void* value) noexcept {
    std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof value);
}

// Digits come from the lowest nibble up, each inserted in front; the do-while yields one digit for
// zero, so 0 becomes "0x0" and 0xA4 becomes "0xa4".
std::string rvHex(CkRv rv) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[rv & 0xF]);
        rv >>= 4;
    } while (rv != 0);
    return "0x" + digits;
}

}  // namespace korvessa::pkcs11
