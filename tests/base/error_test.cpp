/*
 * Checks that an Error keeps its message and the error it wraps, and that a Result holds either a
 * value or an Error. The chain text joins each message with " <- " and ends with the system text
 * of the innermost OS error code.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/result.hpp"

namespace varnelo {
namespace {

TEST(Error, KeepsItsCauseChain) {
    Error os("failed to create/open /x.lock", std::error_code(EACCES, std::generic_category()));
    Error outer("fatal", os);
    EXPECT_EQ(outer.message(), "fatal");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "failed to create/open /x.lock");
    // The OS error code is set only on the inner error, so the outer one finds it through its
    // cause.
    EXPECT_EQ(outer.os_error(), std::error_code(EACCES, std::generic_category()));
    EXPECT_EQ(outer.chain(), "fatal <- failed to create/open /x.lock <- Permission denied");
}

TEST(Result, HoldsAValueOrAnError) {
    Result<int> value = 7;
    Result<int> failure = Error("no");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().message(), "no");
    // A default-constructed Result<void> counts as success.
    Result<void> done;
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace varnelo
