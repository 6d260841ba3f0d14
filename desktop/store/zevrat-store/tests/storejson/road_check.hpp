// Table checks of the store's readers on the three roads: each row reads one
// input and compares "ok: " and the printed value read, or the error text.
#pragma once

#include <zevrat/json/value.hpp>
#include <zevrat/store/json.hpp>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace road_check {

using zevrat::json::Road;

constexpr auto B = Road::Buffered;
constexpr auto P = Road::Parsed;
constexpr auto T = Road::Text;

// "ok: " and `print` of the value read, or the error text; on the value
// roads the input is parsed first, and a parse failure is the test's fault.
template<typename T, typename Print> std::string read_on(Road road, std::string_view input, Print const& print)
{
    zevrat::Result<T> result = zevrat::Error("unset");
    if (road == Road::Text) {
        result = zevrat::store::store_from_text<T>(input);
    } else {
        auto value = road == Road::Parsed ? zevrat::json::parse(input) : zevrat::json::parse_buffered(input);
        if (!value)
            return "bad test input: " + value.error().to_string();
        result = road == Road::Parsed ? zevrat::store::store_from_value<T>(std::move(*value))
                                      : zevrat::store::store_from_buffered<T>(std::move(*value));
    }
    if (!result)
        return result.error().to_string();
    return "ok: " + print(*result);
}

struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
};

enum class Position {
    Kept,
    // Text errors end with " at line L column C"; the message before it is
    // what the value roads give too, so one expected text serves all roads.
    Dropped,
};

template<typename T, typename Print>
void check_cases(Road road, std::initializer_list<Case> cases, Print const& print, Position position = Position::Kept)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on road " + std::to_string(static_cast<int>(road)));
        std::string got = read_on<T>(road, c.input, print);
        if (position == Position::Dropped && road == Road::Text && got.find(" at line ") != std::string::npos)
            got.resize(got.find(" at line "));
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

// The compact text of a store value read, in the writer's field order.
template<typename T> std::string written(T const& value)
{
    return zevrat::store::store_to_text(value);
}

// Cases of a store type on one road, the value printed as its compact text.
template<typename T> void check(Road road, std::initializer_list<Case> cases)
{
    check_cases<T>(road, cases, written<T>);
}

}
