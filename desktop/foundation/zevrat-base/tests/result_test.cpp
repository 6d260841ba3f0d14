#include <zevrat/base/result.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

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

namespace {

// Counts the live objects of its kind, so a test sees every value that a copy,
// move or assignment between states constructs and destroys.
struct Counted {
    static inline int live = 0;
    std::string text;
    explicit Counted(std::string t)
        : text(std::move(t))
    {
        ++live;
    }
    Counted(Counted const& other)
        : text(other.text)
    {
        ++live;
    }
    Counted(Counted&& other) noexcept
        : text(std::move(other.text))
    {
        ++live;
    }
    Counted& operator=(Counted const&) = default;
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { --live; }
};

}

// Copies, moves and assignments between a value and an error keep exactly one
// live member, and each result destroys its own.
TEST(Result, CopiesMovesAndAssignsAcrossStates)
{
    {
        Result<Counted> value(Counted("a"));
        Result<Counted> error(Error("e"));
        EXPECT_EQ(Counted::live, 1);

        Result<Counted> copy = value;
        EXPECT_EQ(copy->text, "a");
        EXPECT_EQ(Counted::live, 2);

        copy = error; // value -> error
        EXPECT_TRUE(copy.is_error());
        EXPECT_EQ(copy.error().message(), "e");
        EXPECT_EQ(Counted::live, 1);

        copy = value; // error -> value
        EXPECT_EQ(copy->text, "a");
        EXPECT_EQ(Counted::live, 2);

        copy = Result<Counted>(Counted("b")); // value -> value
        EXPECT_EQ(copy->text, "b");
        EXPECT_EQ(Counted::live, 2);

        Result<Counted> moved = std::move(copy);
        EXPECT_EQ(moved->text, "b");
        moved = std::move(error); // value -> error by move
        EXPECT_EQ(moved.error().message(), "e");
        copy = Result<Counted>(Error("f")); // a moved-from value -> error
        EXPECT_EQ(copy.error().message(), "f");
        EXPECT_EQ(Counted::live, 1);

        auto& same = copy;
        copy = same; // self-assignment keeps the error
        EXPECT_EQ(copy.error().message(), "f");
        EXPECT_EQ(std::move(value).value().text, "a");
    }
    EXPECT_EQ(Counted::live, 0);
}

// A move-only value moves through; reading the wrong member throws instead of
// reading storage that holds the other one.
TEST(Result, MoveOnlyValuesAndWrongAccess)
{
    Result<std::unique_ptr<int>> owned(std::make_unique<int>(7));
    Result<std::unique_ptr<int>> taken = std::move(owned);
    EXPECT_EQ(**taken, 7);
    static_assert(!std::is_copy_constructible_v<Result<std::unique_ptr<int>>>);
    static_assert(std::is_nothrow_move_constructible_v<Result<std::string>>);

    Result<int> error(Error("no number"));
    EXPECT_THROW((void)error.value(), std::bad_variant_access);
    Result<int> number(4);
    EXPECT_THROW((void)number.error(), std::bad_variant_access);
    EXPECT_EQ(error.value_or(9), 9);
    EXPECT_EQ(number.value_or(9), 4);
    EXPECT_EQ(std::move(error).context("Failed to count").error().to_string(), "Failed to count: no number");
}
