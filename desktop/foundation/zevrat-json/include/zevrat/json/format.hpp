#pragma once

// Number and string forms shared by the writers, the error texts and the
// debug printer.

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat::json {

// Decimal digits, a minus sign for negative values; no leading zeros.
void write_u64(std::string& out, std::uint64_t);
void write_i64(std::string& out, std::int64_t);

// The shortest digits that read back as the same float: positional from 1e-5
// up to but not including 1e16 (an integral value keeps ".0"), exponent form
// otherwise (1e16, 1.5e-7, 1e-6). NaN and infinities are written `null`.
void write_f64(std::string& out, double);
void write_f32(std::string& out, float);

// The same layout for error texts, with "NaN", "inf" and "-inf" for the values
// JSON cannot hold.
std::string format_f64(double);

// A JSON string: quotes, backslashes and bytes below 0x20 escaped (\b \t \n \f
// \r, else \u00XX); every other byte, 0x7F and non-ASCII included, unchanged.
void write_string(std::string& out, std::string_view);

// The debug form of a float: plain when zero or 1e-4 <= |x| < 1e16 (at least
// one fractional digit), exponent form otherwise; "NaN", "inf", "-inf".
void debug_f64(std::string& out, double);
void debug_f32(std::string& out, float);

// The debug form of a string: double quotes; \" \\ \t \r \n \0; characters
// that do not print as \u{hex}; everything else unchanged.
void debug_string(std::string& out, std::string_view);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: well-formed sequences unchanged, each ill-formed one
// (the longest start of a sequence a decoder meets before it breaks, at least
// one byte) replaced by U+FFFD. For names from outside shown in messages.
std::string to_lossy_utf8(std::string_view bytes);

}
