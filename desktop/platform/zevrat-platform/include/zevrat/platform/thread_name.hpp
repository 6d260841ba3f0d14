#pragma once

// The calling thread's name as the system shows it (ps, debuggers, crash
// reports). The system keeps at most 15 bytes; a longer name is cut there.

#include <string_view>

namespace zevrat::platform {

void set_current_thread_name(std::string_view name);

}
