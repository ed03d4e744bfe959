#pragma once

#include <stdexcept>
#include <string>

#include "core/base/app_exception.h"

namespace korvessa::cli {

// A failed step of a command: a stable code for scripts ("pinIncorrect",
// "outputExists") and one sentence for people.
class CommandError : public std::runtime_error {
public:
    CommandError(std::string code, const std::string& message) : std::runtime_error(message), m_code(std::move(code)) {}
    const std::string& code() const noexcept { return m_code; }

private:
    std::string m_code;
};

// A provider's failure as this tool words it: the token layer's return values
// named, the window's directions replaced by this tool's options.
CommandError commandErrorFrom(const AppException& e);

// The message with a leading "Signing failed: " (or another "<word> failed: ")
// that is repeated right after itself said once.
std::string withoutDoubledPrefix(std::string message);

}  // namespace korvessa::cli
