#pragma once

// The messages a page posts to the host: {"type": "ipc", "message": <command>}
// carries a UI command, kept as a JSON value and read as a `GenericCommand`
// afterwards; {"type": "control", "message": {"type": "close"}} a window
// control request. The message's own tag must be a string; the control
// request's tag, read from the buffered rest, may also be its index.

#include <zevrat/store/generated/page_json.hpp>

#include <zevrat/base/result.hpp>

#include <string_view>

namespace zevrat::store::commands {

Result<IPCMessage> read_page_message(std::string_view text);

}
