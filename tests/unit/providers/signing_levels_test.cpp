#include <gtest/gtest.h>

#include "core/providers/signing_levels.h"

namespace korvessa {
namespace {

using L = SignatureLevel;
using T = SignatureType;

TEST(SigningLevels, NearestLevel_NeverStrongerThanChosen) {
    struct Case {
        T type;
        L wanted;
        L expected;
    } cases[] = {
        {T::cades, L::baseline_lta, L::baseline_lta},  // made as it is
        {T::xades, L::baseline_lta_tsa, L::baseline_lta_tsa},
        {T::pades, L::baseline_b, L::baseline_b},
        {T::pades, L::baseline_t, L::baseline_t},
        {T::pades, L::baseline_lt, L::baseline_lt},
        {T::pades, L::baseline_lta_tsa, L::baseline_lta_tsa},
        // The old forms lie between T and LT: never raised to LT, which
        // asks the network for more than they did.
        {T::cades, L::extended_xl, L::baseline_t},
        {T::xades, L::extended_c, L::baseline_t},
        {T::pades, L::extended_x, L::baseline_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(code(c.type)) + " " + std::string(code(c.wanted)));
        EXPECT_EQ(nearestSignableLevel(c.type, c.wanted), c.expected);
        EXPECT_TRUE(canSign(c.type, c.expected));
    }
}

TEST(SigningLevels, Refusal_NamesWhatTheFormatOffers) {
    struct Case {
        T type;
        L level;
        std::optional<std::string> expected;
    } cases[] = {
        {T::pades, L::baseline_lt, std::nullopt},  // the DSS and the document timestamp
        {T::cades, L::extended_xl,
         "Signature level XL cannot be made: use B, T, LT or LTA (LT carries the validation data that the older C, X "
         "and XL forms only referred to)."},
        {T::pades, L::extended_c,  // the old forms' reason wins over the format's
         "Signature level C cannot be made: use B, T, LT or LTA (LT carries the validation data that the older C, X "
         "and XL forms only referred to)."},
        {T::xades, L::baseline_lta_tsa, std::nullopt},
        {T::pades, L::baseline_t, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(code(c.type)) + " " + std::string(code(c.level)));
        EXPECT_EQ(levelRefusal(c.type, c.level), c.expected);
    }
    EXPECT_FALSE(levelRefusal(L::baseline_lta)) << "CAdES and XAdES make LTA";
    EXPECT_TRUE(levelRefusal(L::extended_x));
}

}  // namespace
}  // namespace korvessa
