/*
 * Owns the native memory handed to Cryptoki calls, lays out CK_ATTRIBUTE, CK_MECHANISM and
 * CK_TOKEN_INFO fields in it at Pkcs11Abi offsets, and turns the fixed-width token texts back into
 * UTF-8. NativeBuffer is the single allocation that each struct buffer holds, and those buffers
 * only read and write fields at constant offsets. Token fields go through decodeText, which strips
 * padding, then tries UTF-8 and otherwise maps each byte as Latin-5, with trimTrailingSpace as the
 * last step of both paths.
 */
#include "core/pkcs11/ck_buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace korvessa::pkcs11 {
namespace {

// ASCII blanks plus U+0085 and U+00A0, which a Latin-5 field can end in.
std::string trimTrailingSpace(std::string text) {
    // Repeats until the end holds neither ASCII white space (space, or tab through carriage
    // return) nor a C2 A0 / C2 85 pair; for example, "AB\xC2\xA0 " first loses the space, then the
    // pair, leaving "AB".
    for (;;) {
        const std::size_t n = text.size();
        if (n > 0 && (text[n - 1] == ' ' || (text[n - 1] >= '\t' && text[n - 1] <= '\r'))) {
            text.pop_back();
        } else if (n > 1 && static_cast<std::uint8_t>(text[n - 2]) == 0xC2 &&
                   (static_cast<std::uint8_t>(text[n - 1]) == 0xA0 || static_cast<std::uint8_t>(text[n - 1]) == 0x85)) {
            text.resize(n - 2);
        } else {
            return text;
        }
    }
}

// True when the bytes hold at least one multi-byte sequence and every byte at
// or above 0x80 belongs to a complete, well-shaped one (lead byte 110xxxxx,
// 1110xxxx or 11110xxx followed by 1, 2 or 3 bytes 10xxxxxx).
bool looksLikeUtf8(ByteView b) {
    bool multiByte = false;
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        std::size_t continuation;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            continuation = 1;
        } else if ((c & 0xF0) == 0xE0) {
            continuation = 2;
        } else if ((c & 0xF8) == 0xF0) {
            continuation = 3;
        } else {
            return false;
        }
        // The continuation bytes sit at i+1 through i+continuation, so the last one must lie
        // before size. A sequence cut off at the end of the field rejects the whole field.
        if (i + continuation >= b.size()) return false;
        for (std::size_t k = 1; k <= continuation; ++k)
            if ((b[i + k] & 0xC0) != 0x80) return false;
        multiByte = true;
        i += continuation + 1;
    }
    // Pure ASCII gives false and takes the Latin-5 path, which maps bytes below 0x80 to themselves
    // and so yields the same text.
    return multiByte;
}

// Only these six bytes become Turkish letters; every other byte keeps its value as a code point,
// as in Latin-1.
char32_t latin5(std::uint8_t b) {
    switch (b) {
        case 0xD0: return U'\u011E';  // Ğ
        case 0xDD: return U'\u0130';  // İ
        case 0xDE: return U'\u015E';  // Ş
        case 0xF0: return U'\u011F';  // ğ
        case 0xFD: return U'\u0131';  // ı
        case 0xFE: return U'\u015F';  // ş
        default: return b;
    }
}

}  // namespace

NativeBuffer::NativeBuffer(std::size_t size, bool wipeOnFree) : m_size(size), m_wipe(wipeOnFree) {
    // At least one byte is allocated, so a size of 0 still gives a non-null, zeroed pointer while
    // m_size stays 0; a failed allocation throws like new.
    m_data = static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (m_data == nullptr) throw std::bad_alloc();
}

NativeBuffer::NativeBuffer(ByteView copyOf, bool wipeOnFree) : NativeBuffer(copyOf.size(), wipeOnFree) {
    if (!copyOf.empty()) std::memcpy(m_data, copyOf.data(), copyOf.size());
}

NativeBuffer::~NativeBuffer() {
    // The wipe covers m_size bytes, so a zero-size buffer wipes nothing.
    if (m_wipe) secureZero(m_data, m_size);
    std::free(m_data);
}

Bytes NativeBuffer::copy(std::size_t length) const {
    // Clamped to the allocation: copy(100) on a 32-byte buffer returns 32 bytes.
    const std::size_t n = length < m_size ? length : m_size;
    return Bytes(m_data, m_data + n);
}

// One zeroed block of count entries, kAttributeSize bytes each. set, type and valueLength do not
// compare index with count, so callers must keep index below count.
CkAttributeBuffer::CkAttributeBuffer(std::size_t count) : m_count(count), m_memory(count * kAttributeSize) {}

void CkAttributeBuffer::set(std::size_t index, CkUlong type, const void* value, CkUlong length) noexcept {
    void* entry = m_memory.data() + index * kAttributeSize;
    Pkcs11Abi::writeUlong(entry, kAttributeTypeOffset, type);
    Pkcs11Abi::writePointer(entry, kAttributeValueOffset, value);
    Pkcs11Abi::writeUlong(entry, kAttributeLengthOffset, length);
}

CkUlong CkAttributeBuffer::type(std::size_t index) const noexcept {
    return Pkcs11Abi::readUlong(m_memory.data() + index * kAttributeSize, kAttributeTypeOffset);
}

CkUlong CkAttributeBuffer::valueLength(std::size_t index) const noexcept {
    return Pkcs11Abi::readUlong(m_memory.data() + index * kAttributeSize, kAttributeLengthOffset);
}

// A null parameter pointer with length 0 is what a mechanism without parameters takes.
CkMechanismBuffer::CkMechanismBuffer(CkUlong mechanism) : m_memory(kMechanismSize) {
    Pkcs11Abi::writeUlong(m_memory.data(), kMechanismTypeOffset, mechanism);
    Pkcs11Abi::writePointer(m_memory.data(), kMechanismParameterOffset, nullptr);
    Pkcs11Abi::writeUlong(m_memory.data(), kMechanismParameterLengthOffset, 0);
}

CkTokenInfoBuffer::CkTokenInfoBuffer() : m_memory(kTokenInfoSize) {}

std::string CkTokenInfoBuffer::field(std::size_t offset, std::size_t size) const {
    return decodeText(ByteView(m_memory.data() + offset, size));
}

std::string CkTokenInfoBuffer::label() const { return field(kTokenLabelOffset, kTokenLabelSize); }
std::string CkTokenInfoBuffer::manufacturerId() const {
    return field(kTokenManufacturerOffset, kTokenManufacturerSize);
}
std::string CkTokenInfoBuffer::model() const { return field(kTokenModelOffset, kTokenModelSize); }
std::string CkTokenInfoBuffer::serialNumber() const { return field(kTokenSerialOffset, kTokenSerialSize); }
CkUlong CkTokenInfoBuffer::flags() const { return Pkcs11Abi::readUlong(m_memory.data(), kTokenFlagsOffset); }
CkUlong CkTokenInfoBuffer::maxPinLen() const { return Pkcs11Abi::readUlong(m_memory.data(), kTokenMaxPinLenOffset); }
CkUlong CkTokenInfoBuffer::minPinLen() const { return Pkcs11Abi::readUlong(m_memory.data(), kTokenMinPinLenOffset); }

std::string CkTokenInfoBuffer::decodeText(ByteView field) {
    std::size_t end = field.size();
    while (end > 0 && (field[end - 1] == 0x00 || field[end - 1] == 0x20 || field[end - 1] == 0xFF)) --end;
    const ByteView bytes = field.first(end);
    if (bytes.empty()) return "";

    // For example, "İSTANBUL" written as DD 53 …: 0xDD looks like a two-byte lead, but 0x53 is no
    // continuation byte, so the test fails and the Latin-5 path turns 0xDD into İ.
    if (looksLikeUtf8(bytes)) {
        const std::string text = toString(bytes);
        // The shape test lets overlong forms and surrogates through; the
        // strict decoder does not, and such a field falls back to Latin-5.
        if (isValidUtf8(text)) return trimTrailingSpace(text);
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes)
        if (b != 0x00) appendUtf8(out, latin5(b));
    return trimTrailingSpace(std::move(out));
}

std::string decodeLabel(ByteView bytes) {
    if (bytes.empty()) return "";
    // Unlike decodeText, no padding bytes are stripped and no Latin-5 fallback applies.
    return trimTrailingSpace(decodeUtf8Lenient(bytes));
}

}  // namespace korvessa::pkcs11
