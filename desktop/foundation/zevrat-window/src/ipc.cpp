/*
 * Routes text that a page sends, and wraps JSON going the other way into a script call. The reader
 * in the context decides whether a text is dropped, becomes a packet for the event loop, or is
 * passed on as a page message.
 */
#include <zevrat/window/ipc.hpp>

#include <zevrat/base/log.hpp>

namespace zevrat::window {

namespace {
    constexpr std::string_view ipc_log_target = "zevrat_window::ipc";
}

void handle_page_message(PageMessageContext const& context, std::string_view text)
{
    // Forwarding is the default, so with no reader, or an empty one, the text goes on unchanged.
    PageRead read = page_read::Forward {};
    if (context.reader && *context.reader)
        read = (*context.reader)(context.window, text);
    if (std::holds_alternative<page_read::Dropped>(read))
        return;
    if (auto* control = std::get_if<page_read::Control>(&read)) {
        // This posts on the proxy directly and not through the manager handle, so it has to stamp
        // the send time itself.
        PacketEnvelope envelope { std::move(control->packet), std::chrono::steady_clock::now() };
        if (context.proxy.post(std::move(envelope)))
            ZV_ERROR(ipc_log_target, "Failed to forward IPC request: {}", EventLoopProxy::closed_error().to_string());
        return;
    }
    auto sent = context.page_messages.send(PageMessage { context.window, std::string(text) });
    if (!sent)
        ZV_ERROR(ipc_log_target, "Failed to send IPC message: {}", sent.error().to_string());
}

namespace {
    constexpr std::string_view forward_prefix = "window.zevrat.ipc.forward(";
}

// The JSON is inserted unescaped as the call's argument, so it must be a complete value: `{"a":1}`
// gives `window.zevrat.ipc.forward({"a":1})`.
std::string forward_ipc_script(std::string_view json)
{
    std::string out;
    out.reserve(forward_prefix.size() + json.size() + 1);
    out += forward_prefix;
    out += json;
    out += ')';
    return out;
}

// Builds the script once and records where the JSON lies inside it, so no second copy is needed.
// For `{"a":1}` the start is 26 and the length 7.
IpcPayload::IpcPayload(std::string_view json)
    : m_script(std::make_shared<std::string const>(forward_ipc_script(json)))
    , m_start(forward_prefix.size())
    , m_length(json.size())
{
}

// A payload without a script yields a static empty string, so the returned reference is valid in
// that case too.
std::string const& IpcPayload::script() const
{
    static std::string const empty;
    return m_script ? *m_script : empty;
}

}
