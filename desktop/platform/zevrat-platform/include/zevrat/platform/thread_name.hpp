#pragma once

// The calling thread's name as the system shows it (ps, debuggers, crash
// reports, panic records).

#include <optional>
#include <string>
#include <string_view>

namespace zevrat::platform {

// Names the calling thread. The system keeps at most 15 bytes; a longer name
// is cut there, and a character that would straddle the cut is dropped whole,
// so the name never ends inside a UTF-8 sequence.
void set_current_thread_name(std::string_view name);

// The name `set_current_thread_name` keeps of `name`.
std::string thread_name_kept(std::string_view name);

// The calling thread's own name; nothing for a thread nobody named (one that
// still carries the name it inherited from the process, or none at all).
std::optional<std::string> current_thread_name();

// Whether the calling thread is the process's first thread.
bool on_main_thread();

}
