#pragma once

// What a failure of the shared memory itself tells the user: the part of an
// error's text from the words that every such failure carries on ("The
// shared memory (/dev/shm) is full: 412 KiB free, ...", "The shared memory
// (/dev/shm) is read-only."), as a sentence, or nothing for any other
// failure. The recorder, the playback and the take preview tell these words
// alike.

#include <zevrat/shared_pool/shared_memory.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zevrat::shared_pool {

inline std::optional<std::string> shared_memory_words(std::string_view text)
{
    auto at = text.find(shared_memory_problem);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string words(text.substr(at));
    words[0] = 'T';
    if (!words.ends_with('.'))
        words += '.';
    return words;
}

}
