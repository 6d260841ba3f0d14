#pragma once

// Checks the texts the engine hands out: a token's bytes may end inside a
// multi-byte character, which the caller must hear of rather than receive.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zevrat::whisper::detail {

struct Utf8Fault {
    std::uint64_t valid_up_to; // bytes from the start that are valid
    std::optional<std::uint64_t> error_len; // none: the text ends inside a character
};

// None when `bytes` is well-formed UTF-8. Otherwise the first fault: its
// position and the length of the longest start of a sequence that a decoder
// accepts before it breaks (at least one byte).
std::optional<Utf8Fault> check_utf8(std::string_view bytes);

}
