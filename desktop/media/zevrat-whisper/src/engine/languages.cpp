/*
 * Maps language codes to their positions in a fixed table and back. The position is also the
 * offset of the language's token after the start token, so the order of the table must match the
 * models and entries must not be sorted or removed.
 */
#include "languages.hpp"

#include <array>

namespace zevrat::whisper::engine {

namespace {

    // The order of the language tokens that follow the start token.
    constexpr std::array<char const*, 100> codes { "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl",
        "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
        "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et",
        "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb",
        "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue" };

}

int language_id(std::string_view code)
{
    // A linear search with exact, case-sensitive matching: "de" gives 2, while "DE" gives -1.
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (code == codes[i])
            return static_cast<int>(i);
    return -1;
}

char const* language_code(int id)
{
    if (id < 0 || static_cast<std::size_t>(id) >= codes.size())
        return nullptr;
    // The string is a literal, so the pointer stays valid for the whole program and must not be
    // freed.
    return codes[static_cast<std::size_t>(id)];
}

char const* whisper_lang_str(int id)
{
    return language_code(id);
}

}
