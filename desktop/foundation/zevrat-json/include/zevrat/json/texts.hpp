/*
 * Holds the fixed wording as compile-time string views and declares functions that return finished
 * texts as owned strings. A message is put together in layers: a describe function words the value
 * met, an expectation constant or builder words what was wanted, and a message function joins the
 * two. Braces mark the slots to fill, in the order they stand. A pattern is a plain string view,
 * so its type does not record how many slots it has; changing the slots means changing whatever
 * fills them as well.
 */
#pragma once

// Every message and expectation text the JSON runtime produces, in one place.
// Readers (hand-written and generated) build their errors only from these, so
// a grep for a message finds its single definition. The texts are part of the
// wire contract: they reach log files and peers unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat::json::texts {

// Syntax errors of the text reader; shown with " at line L column C".
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character
    = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
inline constexpr std::string_view position_suffix = " at line {} column {}";

// Message patterns of the typed readers. U describes the value met, E is the
// reader's expectation text.
inline constexpr std::string_view invalid_type = "invalid type: {}, expected {}";
// Same slot order as invalid_type, the value met first. With integer `300` and u8 it reads
// "invalid value: integer `300`, expected u8".
inline constexpr std::string_view invalid_value = "invalid value: {}, expected {}";
// The first slot takes a bare count, not a U text, so no colon precedes it: "invalid length 1,
// expected struct P with 2 elements".
inline constexpr std::string_view invalid_length = "invalid length {}, expected {}";
inline constexpr std::string_view missing_field = "missing field `{}`";
inline constexpr std::string_view duplicate_field = "duplicate field `{}`";
// The backticks around the first slot belong to the pattern, while the second has none because the
// listed names bring their own: "unknown variant `X`, expected `A` or `B`".
inline constexpr std::string_view unknown_variant = "unknown variant `{}`, expected {}";
// With no names to list, nothing could follow "expected", so this case has its own one-slot
// pattern.
inline constexpr std::string_view unknown_variant_none = "unknown variant `{}`, there are no variants";
inline constexpr std::string_view value_missing = "value is missing";
// The expectation is already written in, leaving the count as the only slot.
inline constexpr std::string_view leftover_map_entries = "invalid length {}, expected fewer elements in map";

// U: descriptions of the value met.
inline constexpr std::string_view u_null = "null";
inline constexpr std::string_view u_unit = "unit value";
inline constexpr std::string_view u_bool = "boolean `{}`";
inline constexpr std::string_view u_integer = "integer `{}`";
inline constexpr std::string_view u_float = "floating point `{}`";
// Unlike the scalar patterns above, this one puts no delimiters around its slot; any quotes must
// come with the argument.
inline constexpr std::string_view u_string = "string {}";
inline constexpr std::string_view u_sequence = "sequence";
inline constexpr std::string_view u_map = "map";
inline constexpr std::string_view u_unit_variant = "unit variant";

// E: expectation texts.
inline constexpr std::string_view e_struct = "struct {}";
inline constexpr std::string_view e_struct_len = "struct {} with {} elements";
// A count of 1 needs its own pattern, since the general one would read "1 elements". The number is
// fixed text here, so only the name is filled in.
inline constexpr std::string_view e_struct_len_one = "struct {} with 1 element";
inline constexpr std::string_view e_struct_variant = "struct variant {}::{}";
// Slots run enum, variant, count, as in "struct variant Shape::Rect with 2 elements".
inline constexpr std::string_view e_struct_variant_len = "struct variant {}::{} with {} elements";
inline constexpr std::string_view e_struct_variant_len_one = "struct variant {}::{} with 1 element";
inline constexpr std::string_view e_tuple_variant = "tuple variant {}::{}";
inline constexpr std::string_view e_tuple_variant_len = "tuple variant {}::{} with {} elements";
inline constexpr std::string_view e_tuple_variant_len_one = "tuple variant {}::{} with 1 element";
inline constexpr std::string_view e_tuple_struct = "tuple struct {}";
inline constexpr std::string_view e_unit_variant_of = "unit variant {}::{}";
inline constexpr std::string_view e_tagged_enum = "internally tagged enum {}";
inline constexpr std::string_view e_in_sequence = "{} elements in sequence";
inline constexpr std::string_view e_in_sequence_one = "1 element in sequence";
inline constexpr std::string_view e_fewer_in_array = "fewer elements in array";
inline constexpr std::string_view e_variant_identifier = "variant identifier";
inline constexpr std::string_view e_field_identifier = "field identifier";
// The slot is an exclusive bound, the number of variants: 3 gives "variant index 0 <= i < 3", so 2
// is the highest valid index.
inline constexpr std::string_view e_variant_index = "variant index 0 <= i < {}";
inline constexpr std::string_view e_single_key_map = "map with a single key";
inline constexpr std::string_view e_string_or_map = "string or map";
inline constexpr std::string_view e_unit = "unit";
inline constexpr std::string_view e_newtype_variant = "newtype variant";
// Has no slots, so it can serve as an expectation where the enum and variant names are not at
// hand.
inline constexpr std::string_view e_struct_variant_bare = "struct variant";
inline constexpr std::string_view e_tuple_variant_bare = "tuple variant";
inline constexpr std::string_view e_string = "a string";
inline constexpr std::string_view e_path = "path string";
inline constexpr std::string_view e_bool = "a boolean";
inline constexpr std::string_view e_sequence = "a sequence";
inline constexpr std::string_view e_map = "a map";
inline constexpr std::string_view e_pair = "a tuple of size 2";
inline constexpr std::string_view e_u8 = "u8";
inline constexpr std::string_view e_u16 = "u16";
inline constexpr std::string_view e_u32 = "u32";
inline constexpr std::string_view e_u64 = "u64";
inline constexpr std::string_view e_usize = "usize";
inline constexpr std::string_view e_i8 = "i8";
inline constexpr std::string_view e_i16 = "i16";
inline constexpr std::string_view e_i32 = "i32";
inline constexpr std::string_view e_i64 = "i64";
inline constexpr std::string_view e_f32 = "f32";
inline constexpr std::string_view e_f64 = "f64";

// Writer errors.
inline constexpr std::string_view path_not_utf8 = "path contains invalid UTF-8 characters";

// Builders for the texts with counts and lists (used on error paths only).
std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, std::size_t fields);
// Both parameters have the same type, so swapped arguments still compile and name the variant as
// the enum.
std::string struct_variant_expectation(std::string_view enumeration, std::string_view variant);
std::string struct_variant_length_expectation(
    std::string_view enumeration, std::string_view variant, std::size_t fields);
std::string tuple_variant_expectation(std::string_view enumeration, std::string_view variant);
std::string tuple_variant_length_expectation(
    std::string_view enumeration, std::string_view variant, std::size_t fields);
std::string in_sequence_expectation(std::size_t fields);
std::string tagged_enum_expectation(std::string_view enumeration);
// Takes the number of variants, not the last valid index.
std::string variant_index_expectation(std::size_t variants);

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string variant_list(std::string_view const* names, std::size_t count);
// `name` is shown as text: any ill-formed UTF-8 in it becomes U+FFFD.
std::string unknown_variant_message(std::string_view name, std::string_view const* names, std::size_t count);

// The arguments are views. A string returned by a describe function may be passed directly, as the
// temporary lives until the call's full expression ends, but a view of it kept longer would
// dangle.
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
// `count` is the length met; the wanted length belongs inside `expected`.
std::string invalid_length_message(std::size_t count, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

// U for scalars.
std::string describe_bool(bool);
// For non-negative integers; a negative argument converts silently, so -1 would arrive as
// 18446744073709551615.
std::string describe_u64(std::uint64_t);
std::string describe_i64(std::int64_t);
std::string describe_f64(double);
std::string describe_string(std::string_view);

}
