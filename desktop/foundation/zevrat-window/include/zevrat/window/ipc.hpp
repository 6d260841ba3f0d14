#pragma once

// The page bridge on the host's side: the texts a page posts to the host, and
// the scripts that hand events to a page. The host reads no text itself: a
// reader given at start (the window actor's) tells a control request, which
// the loop takes at once, from a command, which goes out as text on the
// page-message queue with the window's id. That queue never refuses while its
// reader lives, so every command reaches the reader, in the order the pages
// posted them, however long the reader is held up. Nothing here waits:
// failures (the loop or the reader gone) are logged (target
// "zevrat_window::ipc") and the message is dropped.

#include <zevrat/base/result.hpp>
#include <zevrat/window/handle.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zevrat::window {

// The longest text a page may post, in bytes: far above any command or
// request a page has a reason to send, far below a text whose copying and
// reading would hold the loop (and the messages queued behind it) for
// seconds. The host refuses a longer text before copying it out of the
// page's engine; the reader refuses one longer in bytes than in characters.
inline constexpr std::size_t page_text_limit = 16 * 1024 * 1024;

// What a reader made of one page text.
namespace page_read {
    // For the actors: queued as the page wrote it.
    struct Forward { };
    // A control request: the packet the loop takes at once.
    struct Control {
        WindowManagerPacket packet;
    };
    // Unreadable: the reader logged why; dropped.
    struct Dropped { };
}
using PageRead = std::variant<page_read::Forward, page_read::Control, page_read::Dropped>;

// Reads the text the page of `window` posted, on the loop's thread; must not
// wait. Empty: every text is forwarded.
using PageReader = std::function<PageRead(WindowId window, std::string_view text)>;

// What each window's IPC callback owns, from the window's creation on.
struct PageMessageContext {
    EventLoopProxy proxy;
    // Sending does not change the context.
    mutable rt::UnboundedSender<PageMessage> page_messages;
    WindowId window = 0;
    std::shared_ptr<PageReader const> reader;
};

// Handles one text the page of `context.window` posted, as its reader says:
// a control request's packet is posted to the loop, a forwarded text is
// queued with the window's id. Never waits, so it may run on the event loop's
// thread.
void handle_page_message(PageMessageContext const& context, std::string_view text);

// The script that hands a page event's JSON text to the page's listeners:
// "window.zevrat.ipc.forward(" + JSON + ")".
std::string forward_ipc_script(std::string_view json);

}
