#pragma once

// The page bridge: the messages a page posts to the host, and the events the
// host sends to a page. Everything here is fire-and-forget: failures are
// logged (target "zevrat_window::ipc") and the message is dropped.

#include <zevrat/base/result.hpp>
#include <zevrat/json/value.hpp>
#include <zevrat/store/generated/commands.hpp>
#include <zevrat/window/handle.hpp>

#include <string>
#include <string_view>

namespace zevrat::window {

// What each window's IPC callback owns, from the window's creation on.
struct PageMessageContext {
    EventLoopProxy proxy;
    // Publishing does not change the context.
    mutable rt::BroadcastSender<PageCommand> page_commands;
    WindowId window = 0;
};

// Handles one text the page of `context.window` posted. A command ("ipc") is
// published on the page-command broadcast with the window's id, whatever the
// command's own `source_window` says; a control request becomes a packet for
// the event loop. Never waits, so it may run on the event loop's thread.
void handle_page_message(PageMessageContext const& context, std::string_view text);

// The packet a control request of the page of `window` asks for. Only a
// shortcut goes without a window: the application menu matches it.
WindowManagerPacket control_packet(WindowId window, store::commands::ControlRequest request);

// The payload as the page receives it: compact JSON whose objects hold their
// keys in ascending byte order at every depth (the whole snapshot included);
// the audio peak is the float widened to a double, null when not finite.
// Fails only for a value that JSON cannot carry (a path that is not UTF-8).
Result<std::string> main_event_json(MainEventPayload const& payload);

// The script that hands a page event's JSON text to the page's listeners:
// "window.zevrat.ipc.forward(" + JSON + ")".
std::string forward_ipc_script(std::string_view json);

}
