#pragma once

#include <string_view>

namespace korvessa::update {

// A version text the update service accepts from its server: 1 to 32 of
// [0-9A-Za-z.+-]. It names a file and reaches the page, so nothing else.
bool isValidVersionText(std::string_view version) noexcept;

// Negative, zero or positive as `a` is older than, as new as or newer than
// `b`, by Semantic Versioning 2.0 precedence widened to any number of core
// parts: the dot-separated core compares part by part (numbers as numbers,
// a missing part as 0, so 1.2 == 1.2.0); a pre-release ("-rc.1") is older
// than its release and compares by its identifiers (numeric ones below
// alphanumeric ones); build metadata ("+build5") is ignored.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace korvessa::update
