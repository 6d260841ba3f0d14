#pragma once
// Percent-encoding of an address's part; each caller says which bytes its
// part escapes.

#include <string>
#include <string_view>

namespace zevrat::net {

// `text` with every byte for which `escape(byte)` holds written as "%XX",
// upper-case hexadecimal; the other bytes as they stand.
template<typename Escape> std::string percent_encode(std::string_view text, Escape&& escape)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto const c = static_cast<unsigned char>(ch);
        if (escape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}
