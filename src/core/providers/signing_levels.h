#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/domain/enums.h"

namespace korvessa {

// What each format can make, in one table: the sign screen offers these
// levels and the signers refuse every other, so the two cannot drift.

// The levels `type` can make, weakest first (the order of the screen's chips).
std::span<const SignatureLevel> signableLevels(SignatureType type);
bool canSign(SignatureType type, SignatureLevel level);

// `wanted` when `type` makes it; else the strongest level of `type` below
// `wanted` (never one that needs more from the network than what was
// chosen), else the weakest of `type`.
SignatureLevel nearestSignableLevel(SignatureType type, SignatureLevel wanted);

// Why `level` cannot be made in `type`; nullopt when it can.
std::optional<std::string> levelRefusal(SignatureType type, SignatureLevel level);
// Why no format can make `level` (the old C, X and XL forms); nullopt for a
// level some format makes.
std::optional<std::string> levelRefusal(SignatureLevel level);

}  // namespace korvessa
