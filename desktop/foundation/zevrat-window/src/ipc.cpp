#include <zevrat/window/ipc.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/json/writers.hpp>
#include <zevrat/store_commands/page_message.hpp>

#include "sorted_json.hpp"

namespace zevrat::window {

namespace {
    constexpr std::string_view ipc_log_target = "zevrat_window::ipc";
    using store::commands::ControlRequest;
}

WindowManagerPacket control_packet(WindowId window, ControlRequest request)
{
    return std::visit(
        [window](auto&& r) -> WindowManagerPacket {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ControlRequest::UpdateFramebufferViews>)
                return packet::UpdateFramebufferViews { window, std::move(r.updates) };
            else if constexpr (std::is_same_v<R, ControlRequest::ToggleMaximize>)
                return packet::ToggleMaximize { window };
            else if constexpr (std::is_same_v<R, ControlRequest::StartDragging>)
                return packet::StartDragging { window };
            else if constexpr (std::is_same_v<R, ControlRequest::Close>)
                return packet::Close { window };
            else if constexpr (std::is_same_v<R, ControlRequest::Minimize>)
                return packet::Minimize { window };
            else if constexpr (std::is_same_v<R, ControlRequest::Shortcut>)
                return packet::Shortcut { std::move(r.code), r.ctrl, r.shift, r.meta, r.alt };
            else if constexpr (std::is_same_v<R, ControlRequest::SetMinSize>)
                return packet::SetMinSize { window, r.width, r.height };
            else if constexpr (std::is_same_v<R, ControlRequest::SetSize>)
                return packet::SetSize { window, r.width, r.height };
            else
                return packet::StaleSnapshot { window };
        },
        std::move(request.value));
}

void handle_page_message(PageMessageContext const& context, std::string_view text)
{
    auto message = store::commands::read_page_message(text);
    if (!message) {
        ZV_ERROR(ipc_log_target, "Failed to parse IPC request: {}", message.error().to_string());
        return;
    }
    if (auto* ipc = std::get_if<store::commands::IPCMessage::IPC>(&message->value)) {
        auto command = store::commands::read_command(std::move(ipc->message));
        if (!command) {
            ZV_ERROR(ipc_log_target, "Failed to parse IPC message: {}", command.error().to_string());
            return;
        }
        auto sent = context.page_commands.send(PageCommand { std::move(command).value(), context.window });
        if (!sent)
            ZV_ERROR(ipc_log_target, "Failed to send IPC message: {}", sent.error().to_string());
        return;
    }
    auto& control = std::get<store::commands::IPCMessage::Control>(message->value);
    PacketEnvelope envelope { control_packet(context.window, std::move(control.message)),
        std::chrono::steady_clock::now() };
    if (context.proxy.post(std::move(envelope)))
        ZV_ERROR(ipc_log_target, "Failed to forward IPC request: {}", EventLoopProxy::closed_error().to_string());
}

Result<std::string> main_event_json(MainEventPayload const& payload)
{
    std::string out;
    if (std::holds_alternative<main_event::AudioStatsUpdate>(payload)) {
        // Small, and its float is written widened: through the value tree.
        json::ValueSink sink(true);
        json::Codec<MainEventPayload>::write(sink, payload);
        if (!sink.error().empty())
            return Error(sink.error());
        json::write(out, sink.take());
        return out;
    }
    // The store's writer asked for sorted members: the same text as the
    // sorted value tree gives, without building the tree of a whole store.
    // A codec that wrote some object out of order has its keys sorted after.
    out.reserve(128);
    json::TextSink sink(out, json::KeyOrder::Sorted);
    json::Codec<MainEventPayload>::write(sink, payload);
    if (!sink.error().empty())
        return Error(sink.error());
    if (!sink.keys_in_order())
        detail::sort_object_keys(out);
    return out;
}

namespace {
    constexpr std::string_view forward_prefix = "window.zevrat.ipc.forward(";
}

std::string forward_ipc_script(std::string_view json)
{
    std::string out;
    out.reserve(forward_prefix.size() + json.size() + 1);
    out += forward_prefix;
    out += json;
    out += ')';
    return out;
}

IpcPayload::IpcPayload(std::string_view json)
    : m_script(std::make_shared<std::string const>(forward_ipc_script(json)))
    , m_start(forward_prefix.size())
    , m_length(json.size())
{
}

std::string const& IpcPayload::script() const
{
    static std::string const empty;
    return m_script ? *m_script : empty;
}

}
