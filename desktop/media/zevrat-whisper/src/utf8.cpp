/*
 * Walks a text one UTF-8 sequence at a time and stops at the first one that is malformed or cut
 * off, reporting where it starts.
 */
#include "utf8.hpp"

namespace zevrat::whisper::detail {

std::optional<Utf8Fault> check_utf8(std::string_view bytes)
{
    // Where char is signed, 0xC3 would be negative and pass for ASCII without this cast.
    auto const at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char const lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t width;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            // Continuation bytes, 0xC0, 0xC1 and the values above 0xF4 cannot start a sequence.
            return Utf8Fault { i, 1 };
        }
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= bytes.size())
                return Utf8Fault { i, std::nullopt };
            unsigned char const byte = at(i + k);
            bool const ok = k == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
            // k bytes were accepted before this one: E2 82 78 breaks at k = 2 and gives { 0, 2 }.
            if (!ok)
                return Utf8Fault { i, k };
        }
        i += width;
    }
    return std::nullopt;
}

}
