#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/bytes.h"
#include "core/pkcs11/pkcs11_abi.h"

namespace korvessa::pkcs11 {

// Zero-filled native memory owned for the length of one Cryptoki call and
// freed on every path out of scope. `wipeOnFree` overwrites it first (PIN
// buffers). A request for 0 bytes still gets a valid pointer.
class NativeBuffer {
public:
    explicit NativeBuffer(std::size_t size, bool wipeOnFree = false);
    NativeBuffer(ByteView copyOf, bool wipeOnFree = false);
    NativeBuffer(const NativeBuffer&) = delete;
    NativeBuffer& operator=(const NativeBuffer&) = delete;
    ~NativeBuffer();

    std::uint8_t* data() noexcept { return m_data; }
    const std::uint8_t* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }
    Bytes copy(std::size_t length) const;  // the first min(length, size) bytes

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_wipe = false;
};

// A template: `count` consecutive CK_ATTRIBUTEs. The value memory an entry
// points to stays owned by the caller and must outlive the call.
class CkAttributeBuffer {
public:
    explicit CkAttributeBuffer(std::size_t count);

    void set(std::size_t index, CkUlong type, const void* value, CkUlong length) noexcept;
    CkUlong type(std::size_t index) const noexcept;
    CkUlong valueLength(std::size_t index) const noexcept;

    void* data() noexcept { return m_memory.data(); }
    std::size_t count() const noexcept { return m_count; }

private:
    std::size_t m_count;
    NativeBuffer m_memory;
};

// One CK_MECHANISM with no parameter.
class CkMechanismBuffer {
public:
    explicit CkMechanismBuffer(CkUlong mechanism);
    void* data() noexcept { return m_memory.data(); }

private:
    NativeBuffer m_memory;
};

// Room for one CK_TOKEN_INFO and the decoding of its four texts.
class CkTokenInfoBuffer {
public:
    CkTokenInfoBuffer();
    void* data() noexcept { return m_memory.data(); }

    std::string label() const;
    std::string manufacturerId() const;
    std::string model() const;
    std::string serialNumber() const;
    CkUlong flags() const;
    CkUlong maxPinLen() const;
    CkUlong minPinLen() const;

    // Token texts are fixed-width and blank padded (PKCS #11 v2.40 3.2:
    // "UTF-8 ... padded with the blank character"), but Turkish cards often
    // write ISO-8859-9 and some pad with 0x00 or 0xFF. Strict UTF-8 wins when
    // the field holds at least one complete multi-byte sequence and nothing
    // malformed; otherwise every byte is read as Latin-5.
    static std::string decodeText(ByteView field);

private:
    std::string field(std::size_t offset, std::size_t size) const;
    NativeBuffer m_memory;
};

// CKA_LABEL and similar free texts: UTF-8 with malformed sequences replaced,
// trailing white space removed.
std::string decodeLabel(ByteView bytes);

}  // namespace korvessa::pkcs11
