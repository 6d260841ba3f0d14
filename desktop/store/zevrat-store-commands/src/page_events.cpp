#include <zevrat/store_commands/page_events.hpp>

#include <zevrat/json/format.hpp>

namespace zevrat::store::commands {

namespace {

    void append_payload(std::string& out, WebEventPayload const& payload)
    {
        out += "WebEventPayload { command: ";
        out += debug_text(payload.command);
        out += " }";
    }

}

std::string debug_text(WebEventPayload const& payload)
{
    std::string out;
    append_payload(out, payload);
    return out;
}

std::string debug_text(IPCWebEvent const& event)
{
    std::string out = "IPCWebEvent { window: ";
    if (event.window) {
        out += "Some(";
        json::write_u64(out, *event.window);
        out += ')';
    } else {
        out += "None";
    }
    out += ", payload: ";
    append_payload(out, event.payload);
    out += " }";
    return out;
}

std::string debug_text(WindowCreationResult const& result)
{
    std::string out = "WindowCreationResult { id: ";
    json::write_u64(out, result.id);
    out += " }";
    return out;
}

}
