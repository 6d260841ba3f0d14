#pragma once

#include <string>
#include <string_view>

namespace zevrat::util {

// Appends `text` as a JSON string literal: quotes, backslashes and control
// characters escaped, everything else (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text);

}
