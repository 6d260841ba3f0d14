/*
 * Parses session names as signed 64-bit numbers, telling bad digits from values out of range, and
 * separately checks for the stricter id form of 1 to 19 plain digits with no sign.
 */
#include "session_id.hpp"

#include <charconv>

namespace zevrat::log {

std::optional<std::int64_t> parse_session_number(std::string_view name, std::string* error)
{
    auto fail = [&](char const* text) -> std::optional<std::int64_t> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (name.empty())
        return fail("cannot parse integer from empty string");
    // The sign is removed only for the digit check, so a lone "-" fails as empty and "+-5" fails
    // on its second sign, which from_chars would otherwise accept once the plus is gone.
    std::string_view digits = name;
    if (digits.front() == '+' || digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return fail("invalid digit found in string");
    // from_chars takes a leading minus but no plus.
    std::string_view text = name.front() == '+' ? digits : name;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return fail(
            name.front() == '-' ? "number too small to fit in target type" : "number too large to fit in target type");
    if (ec != std::errc() || end != text.data() + text.size())
        return fail("invalid digit found in string");
    return value;
}

bool is_session_id(std::string_view id)
{
    return !id.empty() && id.size() <= 19 && id.find_first_not_of("0123456789") == std::string_view::npos;
}

}
