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

}
