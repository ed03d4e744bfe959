#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"

namespace korvessa {

// Holds a secret (a PIN) and wipes it on every path out of scope. Not
// copyable, so the secret is never duplicated by accident.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::string_view secret) : m_data(secret.begin(), secret.end()) {}
    explicit SecureBuffer(const char* secret) : SecureBuffer(std::string_view(secret)) {}
    // Takes the secret out of a string and wipes the string's own bytes
    // (which, for a short one, live inside the string object itself).
    explicit SecureBuffer(std::string&& secret) : m_data(secret.begin(), secret.end()) {
        secureZero(secret.data(), secret.size());
        secret.clear();
    }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    SecureBuffer(SecureBuffer&& other) noexcept : m_data(std::move(other.m_data)) { other.m_data.clear(); }
    SecureBuffer& operator=(SecureBuffer&& other) noexcept {
        if (this != &other) {
            wipe();
            m_data = std::move(other.m_data);
            other.m_data.clear();
        }
        return *this;
    }
    ~SecureBuffer() { wipe(); }

    std::uint8_t* data() noexcept { return m_data.data(); }
    const std::uint8_t* data() const noexcept { return m_data.data(); }
    std::size_t size() const noexcept { return m_data.size(); }
    bool empty() const noexcept { return m_data.empty(); }
    ByteView bytes() const noexcept { return {m_data.data(), m_data.size()}; }
    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(m_data.data()), m_data.size()};
    }
    void wipe() noexcept {
        secureZero(m_data.data(), m_data.size());
        m_data.clear();
    }

private:
    std::vector<std::uint8_t> m_data;
};

}  // namespace korvessa
