#pragma once

// Percent-decoding of an address's part, shared by the scheme and the file
// URLs the loop is handed.

#include <optional>
#include <string>
#include <string_view>

namespace zevrat::window::detail {

// `text` with each "%XX" (hexadecimal, either case) replaced by its byte;
// none for a "%" not followed by two hexadecimal digits. Decoded once: "%25"
// gives a "%" that starts nothing.
inline std::optional<std::string> percent_decode(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? digit(text[i + 1]) : -1;
        int low = high >= 0 ? digit(text[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}
