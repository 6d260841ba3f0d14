/*
 * Builds the wording of JSON decoding errors as strings: what was expected, what was found
 * instead, and the full message joining such phrases. Most functions fill a named template through
 * fmt::runtime, so a template is parsed when the call runs, and a malformed one or one asking for
 * too many arguments throws fmt::format_error instead of failing the build. Nothing is kept
 * between calls, and each result is a new string that owns its text.
 */
#include <zevrat/json/format.hpp>
#include <zevrat/json/texts.hpp>

#include <fmt/format.h>

namespace zevrat::json::texts {

std::string struct_expectation(std::string_view name)
{
    return fmt::format(fmt::runtime(e_struct), name);
}

std::string struct_length_expectation(std::string_view name, std::size_t fields)
{
    // Only a count of exactly 1 takes the singular template, which is given no count; 0 goes
    // through the plural one and is printed as a number.
    if (fields == 1)
        return fmt::format(fmt::runtime(e_struct_len_one), name);
    return fmt::format(fmt::runtime(e_struct_len), name, fields);
}

std::string struct_variant_expectation(std::string_view enumeration, std::string_view variant)
{
    return fmt::format(fmt::runtime(e_struct_variant), enumeration, variant);
}

std::string struct_variant_length_expectation(
    std::string_view enumeration, std::string_view variant, std::size_t fields)
{
    if (fields == 1)
        return fmt::format(fmt::runtime(e_struct_variant_len_one), enumeration, variant);
    // Arguments fill plain placeholders by position, so their order here has to match the
    // template's wording.
    return fmt::format(fmt::runtime(e_struct_variant_len), enumeration, variant, fields);
}

std::string tuple_variant_expectation(std::string_view enumeration, std::string_view variant)
{
    return fmt::format(fmt::runtime(e_tuple_variant), enumeration, variant);
}

std::string tuple_variant_length_expectation(std::string_view enumeration, std::string_view variant, std::size_t fields)
{
    if (fields == 1)
        return fmt::format(fmt::runtime(e_tuple_variant_len_one), enumeration, variant);
    return fmt::format(fmt::runtime(e_tuple_variant_len), enumeration, variant, fields);
}

std::string in_sequence_expectation(std::size_t fields)
{
    // The singular text is copied as it stands and never parsed by fmt, so doubled braces in it
    // would not collapse to single ones.
    if (fields == 1)
        return std::string(e_in_sequence_one);
    return fmt::format(fmt::runtime(e_in_sequence), fields);
}

std::string tagged_enum_expectation(std::string_view enumeration)
{
    return fmt::format(fmt::runtime(e_tagged_enum), enumeration);
}

std::string variant_index_expectation(std::size_t variants)
{
    return fmt::format(fmt::runtime(e_variant_index), variants);
}

// Names are joined in the caller's order: a, b gives "`a` or `b`", while a, b, c gives "one of
// `a`, `b`, `c`". The pointer must cover count entries. A count of 0 would return just "one of ",
// which is why unknown_variant_message handles that case before calling.
std::string variant_list(std::string_view const* names, std::size_t count)
{
    if (count == 1)
        return fmt::format("`{}`", names[0]);
    if (count == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.append(", ");
        out.push_back('`');
        out.append(names[i]);
        out.push_back('`');
    }
    return out;
}

std::string unknown_variant_message(std::string_view name, std::string_view const* names, std::size_t count)
{
    // A tag from a value built outside the text reader may hold any bytes;
    // the message reaches logs as text.
    std::string shown = to_lossy_utf8(name);
    if (count == 0)
        return fmt::format(fmt::runtime(unknown_variant_none), shown);
    return fmt::format(fmt::runtime(unknown_variant), shown, variant_list(names, count));
}

std::string invalid_type_message(std::string_view unexpected, std::string_view expected)
{
    return fmt::format(fmt::runtime(invalid_type), unexpected, expected);
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expected)
{
    return fmt::format(fmt::runtime(invalid_value), unexpected, expected);
}

std::string invalid_length_message(std::size_t count, std::string_view expected)
{
    return fmt::format(fmt::runtime(invalid_length), count, expected);
}

std::string missing_field_message(std::string_view key)
{
    return fmt::format(fmt::runtime(missing_field), key);
}
std::string duplicate_field_message(std::string_view key)
{
    return fmt::format(fmt::runtime(duplicate_field), key);
}

std::string describe_bool(bool b)
{
    return fmt::format(fmt::runtime(u_bool), b ? "true" : "false");
}
std::string describe_u64(std::uint64_t u)
{
    return fmt::format(fmt::runtime(u_integer), u);
}
std::string describe_i64(std::int64_t i)
{
    return fmt::format(fmt::runtime(u_integer), i);
}
std::string describe_f64(double f)
{
    return fmt::format(fmt::runtime(u_float), format_f64(f));
}

// The debug form is built first and passed as an argument, so braces inside the input are printed
// as data and not read as placeholders.
std::string describe_string(std::string_view s)
{
    std::string quoted;
    debug_string(quoted, s);
    return fmt::format(fmt::runtime(u_string), quoted);
}

}
