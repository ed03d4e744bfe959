#pragma once

#include <string_view>

#include "core/domain/enums.h"

namespace korvessa {

// How the timestamp authority wants the account: nothing, HTTP Basic, or the
// Kamu SM `identity` header (customer number and password). The index is
// what the settings store.
enum class TimestampAuth { none, basic, kamusm };

template <> constexpr int enumCount<TimestampAuth>() { return 3; }

// "none", "basic", "kamusm".
std::string_view name(TimestampAuth v);

}  // namespace korvessa
