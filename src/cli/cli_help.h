#pragma once

#include <optional>
#include <string>

namespace korvessa::cli {

// The overview: every command in one line and where to read more.
std::string usageText();

// One command's usage, options and examples; nullopt for an unknown command.
std::optional<std::string> commandHelp(const std::string& command);

}  // namespace korvessa::cli
