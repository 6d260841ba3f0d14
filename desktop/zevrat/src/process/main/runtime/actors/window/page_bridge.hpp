#pragma once

// The typed side of the page bridge, where the store's types meet the window
// host's texts (the host names none of them).
//
// - In: `read_page_text` is the host's reader of page texts, on its loop's
//   thread: a control request becomes its packet there and then, a readable
//   command or key chord (a `shortcut` control request, which the menus
//   answer) is forwarded as text on the page-message queue, anything else
//   is logged (target "zevrat_window::ipc") and dropped. The window actor
//   reads a forwarded text again with `page_command` and `page_shortcut`.
// - Out: `PageEvents` turns the events for a page (`MainEventPayload`) into
//   the `SendIpcMessage` packets that carry their JSON text. Its copies share
//   the texts of the patch lists written last: the store-sync tasks of
//   several windows get the same records at about the same time, and the
//   first to write a list lends its text to the others.

#include "process/main/runtime/actors/window/main_event.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/store/generated/commands.hpp>
#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::window {

using zevrat::window::WindowId;

// A text above the host's `page_text_limit` bytes (one the host let through
// because it has fewer characters) is refused unread, with one log line that
// gives its size.
using zevrat::window::page_text_limit;

// Reads one text the page of `window` posted (see above). Never waits.
zevrat::window::PageRead read_page_text(WindowId window, std::string_view text);

// The command of a text `read_page_text` forwarded, stamped with the page's
// window whatever its own `source_window` says; none (logged as the reader
// logs it) for a text that holds none.
std::optional<store::commands::GenericCommand> page_command(zevrat::window::PageMessage const& message);

// The key chord of a forwarded `shortcut` control request; none for any
// other text.
std::optional<zevrat::window::packet::Shortcut> page_shortcut(zevrat::window::PageMessage const& message);

// The packet a control request of the page of `window` asks for. Only a
// shortcut goes without a window: the application menu matches it.
zevrat::window::WindowManagerPacket control_packet(WindowId window, store::commands::ControlRequest request);

// The payload as the page receives it: compact JSON whose objects hold their
// keys in ascending byte order at every depth (the whole snapshot included);
// the audio peak is the float widened to a double, null when not finite.
// Fails only for a value that JSON cannot carry (a path that is not UTF-8).
Result<std::string> main_event_json(MainEventPayload const& payload);

namespace detail {
    class PatchTexts;
}

class PageEvents {
public:
    PageEvents();

    // The `SendIpcMessage` packet for `payload` to the page of `window` (every
    // window when none). A patch list whose text a copy of this value wrote a
    // moment ago (the same sequence numbers and the same shared patches) takes
    // that text.
    Result<zevrat::window::WindowManagerPacket> packet(std::optional<WindowId> window, MainEventPayload const& payload) const;

    // Posts that packet through `manager`. Fails only when the payload cannot
    // be turned into JSON; an ended loop is logged by `post` and counts as
    // sent.
    Result<void> send(zevrat::window::WindowManagerHandle const& manager, std::optional<WindowId> window,
        MainEventPayload const& payload) const;

private:
    std::shared_ptr<detail::PatchTexts> m_texts;
};

}
