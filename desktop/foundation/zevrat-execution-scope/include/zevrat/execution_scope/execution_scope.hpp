#pragma once

// Which flavour of the application this process is: prod, dev or sidekick. The
// flavours run side by side on one machine, so every name they would otherwise
// share (single-instance lock, main socket, shared-memory pools, cache folder)
// carries the scope's text form.

#include <optional>
#include <string_view>

namespace zevrat::execution_scope {

enum class ExecutionScope {
    Prod,
    Dev,
    Sidekick,
};

// "prod", "dev" or "sidekick".
std::string_view to_string(ExecutionScope);

// The scope named by `text`, compared whole and case-sensitively.
std::optional<ExecutionScope> from_string(std::string_view text);

// The process's scope, read once from ZEVRAT_EXECUTION_SCOPE on the first call
// (absent or not valid UTF-8: Prod) and fixed for the rest of the process.
// An unrecognised value ends the process with status 101 and the message
// "Invalid execution scope: " followed by the value. Any thread may call it.
ExecutionScope execution_scope();

}
