#include <zevrat/base/result.hpp>

#include <gtest/gtest.h>

using zevrat::Error;
using zevrat::Result;

namespace {

Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return Error("not a digit");
    return c - '0';
}

Result<int> sum_digits(char a, char b)
{
    ZV_TRY(int x, parse_digit(a), "Failed to read first digit");
    ZV_TRY(int y, parse_digit(b));
    return x + y;
}

Result<void> check_digit(char c)
{
    ZV_TRY_VOID(parse_digit(c), "Failed to check");
    return {};
}

}

// The chain reads outermost first, so "Failed to ...: " lines name the whole cause.
TEST(Result, ContextChainsOutermostFirst)
{
    EXPECT_EQ(sum_digits('1', '2').value(), 3);
    EXPECT_EQ(sum_digits('x', '2').error().to_string(), "Failed to read first digit: not a digit");
    EXPECT_EQ(sum_digits('x', '2').error().message(), "Failed to read first digit");
    EXPECT_EQ(sum_digits('1', 'y').error().to_string(), "not a digit");
    EXPECT_EQ(check_digit('z').error().root_cause().message(), "not a digit");
    EXPECT_TRUE(check_digit('5').has_value());
}

TEST(Result, ErrnoText)
{
    EXPECT_EQ(Error::from_errno("Failed to open", ENOENT).to_string(),
        "Failed to open: No such file or directory (os error 2)");
}

// The detailed form names every cause on a line of its own; an error without
// causes is its message alone.
TEST(Result, DetailedFormListsTheCauses)
{
    EXPECT_EQ(Error("boom").detailed(), "boom");
    auto chained = Error("disk full").context("Failed to write file").context("Failed to save project");
    EXPECT_EQ(chained.detailed(), "Failed to save project\n\nCaused by:\n    0: Failed to write file\n    1: disk full");
}
