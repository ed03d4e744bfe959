/*
 * Checks the text form of the exception types, and how Result carries either a value or an
 * exception and dispatches on it with when.
 */
#include <gtest/gtest.h>

#include "core/base/result.h"

namespace korvessa {
namespace {

TEST(AppException, TextForm_AbsentCodePrintsNull) {
    // Without a code the parentheses hold the word null; the second constructor argument, when
    // given, fills them instead.
    EXPECT_EQ(PinException("Invalid PIN").toString(), "AppException(null): Invalid PIN");
    EXPECT_EQ(CryptoException("C_Login failed: 0xa0", "X1").toString(), "AppException(X1): C_Login failed: 0xa0");
}

TEST(Result, FailureKeepsSubclassKindWhenHeldByValue) {
    // A subclass exception assigned to a Result is stored by value, yet is<T> still answers true
    // for the subclass and for AppException, so the kind is not lost by slicing.
    Result<int> r = PinException("Invalid PIN");
    ASSERT_TRUE(r.isFailure());
    EXPECT_TRUE(r.exception().is<PinException>());
    EXPECT_FALSE(r.exception().is<TokenException>());
    EXPECT_TRUE(r.exception().is<AppException>());
    EXPECT_EQ(r.exception().message(), "Invalid PIN");
}

TEST(Result, WhenCallsTheMatchingBranch) {
    Result<int> ok = Result<int>::ok(41);
    Result<int> bad = TokenException("Token not found");
    auto describe = [](const Result<int>& r) {
        return r.when([](int v) { return std::to_string(v + 1); },
                      [](const AppException& e) { return "failed: " + e.message(); });
    };
    EXPECT_EQ(describe(ok), "42");
    EXPECT_EQ(describe(bad), "failed: Token not found");

    // For Result<> the success branch takes no argument, and when returns whichever branch's value
    // was chosen.
    Result<> none = Result<>::ok();
    EXPECT_EQ(none.when([] { return 1; }, [](const AppException&) { return 2; }), 1);
}

}  // namespace
}  // namespace korvessa
