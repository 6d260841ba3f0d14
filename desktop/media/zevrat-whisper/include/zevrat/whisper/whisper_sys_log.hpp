#pragma once

// The bridge that sends the engine's log lines into the system's log, under
// the target below. Installed once per process; it stays for the process's
// life.

#include <string_view>

namespace zevrat::whisper {

inline constexpr std::string_view whisper_sys_log_target = "zevrat_whisper::whisper_sys_log";

// The engine's log callback: level 1 debug, 2 info, 3 warning, 4 error, the
// text read as UTF-8 (invalid sequences become U+FFFD) and trimmed of white
// space; any other level is logged as a warning naming it; a null text is
// logged as an error. A record whose level is not enabled is not formatted.
void whisper_cpp_log_trampoline(int level, char const* text, void* user_data);

// Points the engine's log at the trampoline, with null user data, once per
// process: every later call, from any thread, does nothing (callers that come
// during the first wait for it), so a transcriber may call it each time it
// starts.
void install_log_hook();

}
