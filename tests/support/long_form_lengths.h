#pragma once

// A DER encoding written again with every length in a non-minimal long form,
// as some cards store their certificates (BER, X.690 8.1.3.5): three length
// octets with leading zeros, down through every constructed element.
// Header-only; link korvessa_der.

#include <algorithm>
#include <stdexcept>

#include "core/base/bytes.h"
#include "core/der/der_reader.h"

namespace korvessa::test {

inline Bytes longFormElement(const der::Element& element) {
    Bytes content;
    if ((element.tag & 0x20) == 0) {
        content.assign(element.content.begin(), element.content.end());
    } else {
        der::Reader parts(element.content);
        while (!parts.empty()) {
            der::Element part;
            if (!parts.readElement(part)) throw std::invalid_argument("fixture input is not DER");
            const Bytes written = longFormElement(part);
            content.insert(content.end(), written.begin(), written.end());
        }
    }
    const std::size_t n = content.size();
    if (n > 0xFFFFFF) throw std::length_error("element too long for the fixture");
    Bytes out(5 + n);
    out[0] = element.tag;
    out[1] = 0x83;
    out[2] = static_cast<std::uint8_t>(n >> 16);
    out[3] = static_cast<std::uint8_t>(n >> 8);
    out[4] = static_cast<std::uint8_t>(n);
    std::copy(content.begin(), content.end(), out.begin() + 5);
    return out;
}

inline Bytes withLongFormLengths(ByteView der) {
    const auto element = der::parseSingle(der);
    if (!element) throw std::invalid_argument("fixture input is not one DER element");
    return longFormElement(*element);
}

}  // namespace korvessa::test
