#pragma once

#include <string>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/secure_buffer.h"

namespace korvessa {

// The one place where the window's PIN buffer meets a provider operation
// that takes the PIN as text: the text lives for the call only and is wiped
// on the way out, whatever the call does.
template <class F>
decltype(auto) withPinText(const SecureBuffer& pin, F&& call) {
    struct Wiped {
        std::string text;
        ~Wiped() { secureZero(text.data(), text.size()); }
    } wiped{std::string(pin.view())};
    return std::forward<F>(call)(static_cast<const std::string&>(wiped.text));
}

}  // namespace korvessa
