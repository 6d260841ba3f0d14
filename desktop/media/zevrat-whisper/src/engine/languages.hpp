#pragma once

#include <string_view>

namespace zevrat::whisper::engine {

// The index of a language code ("en", "de") among the language tokens; -1
// for a code the models do not know.
int language_id(std::string_view code);
// The code of a language index; null out of range.
char const* language_code(int id);

}
