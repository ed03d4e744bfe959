#include "core/providers/signing_levels.h"

#include <algorithm>
#include <array>

namespace korvessa {
namespace {

using L = SignatureLevel;

constexpr std::array kLongTerm{L::baseline_b, L::baseline_t, L::baseline_lt, L::baseline_lta, L::baseline_lta_tsa};
// A format that cannot make every level gets its own span here (PAdES had
// B and T only, `kPades(kLongTerm.data(), 2)`, before its DSS and document
// timestamp were made).
constexpr std::span<const L> kPades(kLongTerm);

// From the weakest to the strongest. The old C, X and XL forms stand between
// T and LT: each adds references to what LT carries in full.
constexpr std::array kStrength{L::baseline_b,  L::baseline_t,  L::extended_c,   L::extended_x,
                               L::extended_xl, L::baseline_lt, L::baseline_lta, L::baseline_lta_tsa};

int strength(SignatureLevel level) {
    return static_cast<int>(std::find(kStrength.begin(), kStrength.end(), level) - kStrength.begin());
}

std::string joined(std::span<const SignatureLevel> levels) {
    std::string out;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) out += i + 1 == levels.size() ? " or " : ", ";
        out += code(levels[i]);
    }
    return out;
}

}  // namespace

std::span<const SignatureLevel> signableLevels(SignatureType type) {
    switch (type) {
        case SignatureType::pades: return kPades;
        case SignatureType::cades:
        case SignatureType::xades: return kLongTerm;
    }
    return {};
}

bool canSign(SignatureType type, SignatureLevel level) {
    const auto levels = signableLevels(type);
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

SignatureLevel nearestSignableLevel(SignatureType type, SignatureLevel wanted) {
    const auto levels = signableLevels(type);
    SignatureLevel best = levels.front();
    for (const SignatureLevel l : levels)
        if (strength(l) <= strength(wanted) && strength(l) >= strength(best)) best = l;
    return best;
}

std::optional<std::string> levelRefusal(SignatureLevel level) {
    for (const SignatureType type : {SignatureType::pades, SignatureType::xades, SignatureType::cades})
        if (canSign(type, level)) return std::nullopt;
    // Nobody validates the ES-C, ES-X and ES-XL forms any more, and making
    // them as another level would be a success reported for what was not done.
    return "Signature level " + std::string(code(level)) +
           " cannot be made: use B, T, LT or LTA (LT carries the validation data that the older C, X and XL forms "
           "only referred to).";
}

std::optional<std::string> levelRefusal(SignatureType type, SignatureLevel level) {
    if (auto never = levelRefusal(level)) return never;
    if (canSign(type, level)) return std::nullopt;
    return "Signature level " + std::string(code(level)) + " cannot be made for " + std::string(code(type)) +
           " yet: choose " + joined(signableLevels(type)) + ".";
}

}  // namespace korvessa
