#pragma once

// Texts in records and messages: UTF-8 decoding and the one quoted form in
// which paths, names and other outside texts are written, so that no line
// feed or control character in them can split a record or pass as ours.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat {

// Decodes one UTF-8 sequence at s[i] into `cp`; returns its length, 0 when
// the sequence there is malformed.
int decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

// The quoted form: double quotes around the text; \" \\ \t \r \n \0
// escaped, characters that do not print as \u{hex}, bytes that are not
// UTF-8 as U+FFFD; everything else unchanged.
void append_quoted_text(std::string& out, std::string_view text);
std::string quoted_text(std::string_view text);

// The most bytes of one outside value (a command's text, a server's body, a
// path) that a log record carries: a value may be megabytes long and arrive
// again and again.
inline constexpr std::size_t log_value_bound = 4096;

// `text` whole when it is short; else its first and last `keep` bytes, cut
// between UTF-8 characters, around a note of how many bytes of how many were
// left out: "[... 70 of 700 bytes left out ...]". A text at most 64 bytes
// above the two ends is kept whole, so the note never makes it longer.
std::string bounded_text(std::string_view text, std::size_t keep);

// An outside value as a log record holds it: at most `log_value_bound` bytes
// of it and the note.
inline std::string log_value(std::string_view text) { return bounded_text(text, log_value_bound / 2); }

// A file path's bytes as text and back, for the wire and the stores, which
// hold only UTF-8. Valid UTF-8 stays as it is; each byte that is not part of
// valid UTF-8 becomes the private-use code point U+F700 + byte (U+F780 to
// U+F7FF), and a code point of that range in the path is written the same
// way, byte by byte, so that every byte string comes back exact.
std::string path_bytes_to_text(std::string_view bytes);
std::string path_text_to_bytes(std::string_view text);

}
