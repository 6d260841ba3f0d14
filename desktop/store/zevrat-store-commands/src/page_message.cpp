/*
 * Reads a page message from JSON text, leaving all checks to the JSON runtime.
 */
#include <zevrat/store_commands/page_message.hpp>

namespace zevrat::store::commands {

Result<IPCMessage> read_page_message(std::string_view text)
{
    return json::from_text<IPCMessage>(text);
}

}
