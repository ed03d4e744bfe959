#pragma once

#include <optional>
#include <string>

#include "core/base/secure_buffer.h"
#include "core/domain/models.h"

namespace korvessa::cli {

// What the token's flags say about the PIN, as one line for the person about
// to type it; nullopt when there is nothing to say.
std::optional<std::string> pinStateNotice(PinState state);

// "PIN for "E-İmza Kartı": ".
std::string pinPrompt(const TokenInfo& token);

// Reads a line from the controlling terminal with echo switched off. The
// terminal's settings come back on every way out, an interrupt (Ctrl-C),
// a termination or a hang-up included: the signal is then raised again with
// its default action. Nullopt when there is no terminal or input ended
// before anything was typed.
std::optional<SecureBuffer> askSecretOnTerminal(const std::string& prompt);

}  // namespace korvessa::cli
