#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::log {

// A session number as the readers and the collector accept it: an optional
// "+" or "-", then one or more decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_session_number(std::string_view name, std::string* error = nullptr);

// What the main process writes and its children accept: decimal digits only.
bool is_session_id(std::string_view id);

}
