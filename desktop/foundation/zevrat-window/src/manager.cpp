/*
 * Runs the application's windows: it applies queued packets to them and broadcasts events about
 * what happened. `drain` empties the queue, drops frames that newer ones replace and sends the
 * rest through `handle` to `dispatch`. The `on_` methods mostly work the other way: a native
 * window pointer is matched to a record in `m_windows`, and an event or page message goes out.
 * Windows enter that map in `create_window` and leave it on a close packet or in `end`. Nothing
 * here locks the map, so these calls belong on one thread.
 */
#include "percent.hpp"

#include <zevrat/window/manager.hpp>

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace zevrat::window {

namespace {

    constexpr std::string_view manager_log_target = "zevrat_window::manager";
    constexpr auto skip_report_interval = std::chrono::seconds(10);

    std::string creation_result_text(Result<WindowId> const& result)
    {
        if (result)
            return fmt::format("Ok(WindowCreationResult {{ id: {} }})", *result);
        return fmt::format("Err({})", result.error().to_string());
    }

    void reply(std::optional<CreateWindowReply>& sender, Result<WindowId> result)
    {
        if (!sender)
            return;
        // The text is made first because the send moves the result away.
        auto text = creation_result_text(result);
        if (!sender->send(std::move(result)))
            ZV_ERROR(manager_log_target, "Unable to send window creation result: {}", text);
    }

}

Result<std::filesystem::path> url_to_file_path(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return Error("relative URL without a base");
    auto scheme = url.substr(0, colon);
    auto rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string_view host;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        host = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!host.empty() && host != "localhost")
        return Error(scheme == "file" ? "network shares are not supported" : "the URL names a host");
    if (rest.empty() || rest.front() != '/')
        return Error("the URL has no path");
    // Decoding comes after the cut at `?` and `#`, so an escaped `%3F` stays part of the file
    // name.
    auto path = detail::percent_decode(rest);
    if (!path)
        return Error("the URL's path holds a bad escape");
    // A `%00` escape decodes to a NUL, at which system calls taking C strings would end the path
    // early.
    if (path->find('\0') != std::string::npos)
        return Error("the URL's path holds a NUL byte");
    return std::filesystem::path(*path);
}

// The reader is moved out of `m_parts` and shared by the page contexts of all windows. It and the
// clock call read `m_parts`, so that member must be declared before `m_page_reader` and
// `m_last_skip_report`. The clock is called without a test and has to be set.
WindowManager::WindowManager(WindowManagerHandle handle, EventLoopQueue queue, WindowManagerParts parts)
    : m_handle(std::move(handle))
    , m_queue(std::move(queue))
    , m_parts(std::move(parts))
    , m_page_reader(std::make_shared<PageReader const>(std::move(m_parts.read_page)))
    , m_last_skip_report(m_parts.now())
{
}

WindowManager::~WindowManager()
{
    end();
}

// Closing the queue first means no new packet is accepted while the windows are destroyed. A
// second call finds both empty, so calling this before the destructor does no harm.
void WindowManager::end()
{
    // Queued packets go back with their reply senders, which tell their
    // askers that no answer comes.
    (void)m_queue.close();
    m_windows.clear();
}

void WindowManager::broadcast(WindowManagerEvent event)
{
    auto sent = m_handle.events().send(std::move(event));
    if (!sent)
        ZV_ERROR(manager_log_target, "Unable to send manager event: {}", sent.error().to_string());
}

// Returns null for an unknown id, and logs only if a warning text is given; an empty text makes
// the miss silent.
WindowManager::Record* WindowManager::find(WindowId id, std::string_view unknown_warning)
{
    auto found = m_windows.find(id);
    if (found == m_windows.end()) {
        if (!unknown_warning.empty())
            ZV_WARN(manager_log_target, "{}{}", unknown_warning, id);
        return nullptr;
    }
    return &found->second;
}

// Searches all records, since the map is keyed by id and not by native pointer. The pointer is
// only compared, never read through. A miss is logged and gives a null record, which callers must
// test before using the id.
std::pair<WindowId, WindowManager::Record*> WindowManager::find_native(
    void const* native, std::string_view unknown_warning)
{
    for (auto& [id, record] : m_windows)
        if (record.window->native() == native)
            return { id, &record };
    ZV_WARN(manager_log_target, "{}{}", unknown_warning, fmt::ptr(native));
    return { 0, nullptr };
}

// False means that no window here owns the pointer, and unlike `find_native` this logs no warning
// for it. Once the window is found the answer is true, even if queuing the choice fails. The
// choice travels as a page message with empty text and the menu id.
bool WindowManager::on_menu_chosen(void const* native, std::string const& id)
{
    if (!native)
        return false;
    auto found = std::find_if(m_windows.begin(), m_windows.end(),
        [native](auto const& entry) { return entry.second.window->native() == native; });
    if (found == m_windows.end())
        return false;
    auto sent = m_handle.page_messages().send(PageMessage { found->first, {}, id });
    if (!sent)
        ZV_ERROR(manager_log_target, "Unable to queue the menu choice: {}", sent.error().to_string());
    return true;
}

void WindowManager::drain()
{
    auto drained = m_queue.drain();
    // These point into `drained`, which must stay alive and unchanged until the last packet is
    // handled.
    std::vector<PacketEnvelope*> envelopes;
    for (auto& envelope : drained)
        envelopes.push_back(&envelope);
    // A channel shows its latest frame only: a frame packet whose every
    // channel a later one of the same drain brings again would never be
    // painted. Any other frame is shown, however late it comes.
    std::vector<bool> replaced(envelopes.size(), false);
    // Holds the channels seen in later packets, as the walk goes from back to front. For frame
    // packets [A], [A, B], [B] the last is kept, the middle one is kept because A is not yet seen,
    // and the first is replaced.
    std::set<std::string> later;
    for (std::size_t i = envelopes.size(); i-- > 0;) {
        auto const* frames = std::get_if<packet::PushChannelData>(&envelopes[i]->packet);
        if (!frames)
            continue;
        // `all_of` is true for an empty list, so without the first test a packet with no items
        // would be skipped along with the redraw it asks for.
        replaced[i] = !frames->items.empty()
            && std::all_of(frames->items.begin(), frames->items.end(),
                [&](ChannelFrame const& item) { return later.contains(item.channel); });
        for (auto const& item : frames->items)
            later.insert(item.channel);
    }
    // The second pass runs forward, so the packets that remain are handled in posting order. An
    // exit packet does not stop it: those behind it are still handled.
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        if (replaced[i]) {
            report_skips();
            ++m_skipped_packets;
            continue;
        }
        handle(std::move(*envelopes[i]));
    }
}

// Logs the count at most once per interval. The time moves only when something is logged, so after
// a quiet minute the first skipped packet is reported at the next call and later ones wait over
// ten seconds. No timer runs this, so a remaining count waits for the next packet.
void WindowManager::report_skips()
{
    auto now = m_parts.now();
    if (now - m_last_skip_report > skip_report_interval && m_skipped_packets > 0) {
        ZV_WARN(manager_log_target, "Skipped {} window requests", m_skipped_packets);
        m_skipped_packets = 0;
        m_last_skip_report = now;
    }
}

void WindowManager::handle(PacketEnvelope envelope)
{
    report_skips();
    // Visits the packet in place, so `dispatch` may move parts out of it while the envelope lives
    // on until the call ends.
    std::visit([this](auto& packet) { dispatch(packet); }, envelope.packet);
}

void WindowManager::create_window(packet::CreateWindow create)
{
    // The id is taken before the window exists because the page context needs it. A failed
    // creation uses its id up, so ids are not handed out twice.
    WindowId id = ++m_next_window_id;
    PageMessageContext page_channel { m_handle.proxy(), m_handle.page_messages(), id, m_page_reader };
    auto created = m_parts.create_window(std::move(create.options), id, std::move(page_channel));
    if (!created) {
        ZV_ERROR(manager_log_target, "Unable to create window: {}", created.error().to_string());
        reply(create.reply, std::move(created).error());
        return;
    }
    auto window = std::move(created.value());
    // A page that cannot be fitted is only logged; the window is still kept and reported as
    // created.
    if (auto fitted = window->fit_page(); !fitted)
        ZV_ERROR(manager_log_target, "Unable to resize window: {}", fitted.error().to_string());
    if (m_parts.init_menu_for_window)
        m_parts.init_menu_for_window(*window);
    // The empty last size and position make the first `on_configured` report both. The record is
    // stored before the reply, so the id is already known here when the asker receives it.
    m_windows.emplace(id, Record { std::move(window), std::nullopt, std::nullopt });
    reply(create.reply, id);
}

// Chosen at compile time for each packet type. The assertion in the last branch makes a packet
// type without a branch of its own fail to compile.
template<typename P> void WindowManager::dispatch(P& p)
{
    using namespace packet;
    if constexpr (std::is_same_v<P, CreateWindow>) {
        create_window(std::move(p));
    } else if constexpr (std::is_same_v<P, UpdateFramebufferViews>) {
        if (auto* record = find(p.window, "Requested framebuffer update for unknown window id: ")) {
            if (auto updated = record->window->update_framebuffer_views(std::move(p.views)); !updated)
                ZV_ERROR(manager_log_target, "Unable to update framebuffer views: {}", updated.error().to_string());
            else
                record->window->request_redraw();
        }
    } else if constexpr (std::is_same_v<P, PushChannelData>) {
        for (auto& item : p.items) {
            if (!m_parts.push_channel_frame)
                break;
            if (auto pushed = m_parts.push_channel_frame(item.channel, item.sample); !pushed)
                ZV_ERROR(manager_log_target, "Unable to push channel data: {}", pushed.error().to_string());
        }
        // A frame names a channel and not a window, so every window is asked to redraw.
        for (auto& [id, record] : m_windows)
            record.window->request_redraw();
    } else if constexpr (std::is_same_v<P, ToggleMaximize>) {
        if (auto* record = find(p.window, "Requested maximize for unknown window id: "))
            record->window->toggle_maximize();
    } else if constexpr (std::is_same_v<P, StartDragging>) {
        if (auto* record = find(p.window, "Requested dragging for unknown window id: "))
            if (auto dragging = record->window->start_dragging(); !dragging)
                ZV_ERROR(manager_log_target, "Unable to start dragging: {}", dragging.error().to_string());
    } else if constexpr (std::is_same_v<P, OpenDevtools>) {
        // Developer tools stay disabled.
    } else if constexpr (std::is_same_v<P, Show> || std::is_same_v<P, Hide>) {
        constexpr bool visible = std::is_same_v<P, Show>;
        auto* record = find(p.window, visible ? "Requested show for unknown window id: " : "Requested hide for unknown window id: ");
        // An unknown window ends here, so no visibility event goes out for it.
        if (!record)
            return;
        if (visible)
            record->window->show();
        else
            record->window->hide();
        broadcast(event::WindowVisibilityChanged { p.window, visible });
    } else if constexpr (std::is_same_v<P, Close>) {
        // Erasing destroys the record and the window it owns. An unknown id erases nothing, yet
        // the closed event is still broadcast.
        m_windows.erase(p.window);
        broadcast(event::WindowClosed { p.window });
    } else if constexpr (std::is_same_v<P, Minimize>) {
        if (auto* record = find(p.window, "Requested minimize for unknown window id: "))
            record->window->minimize();
    } else if constexpr (std::is_same_v<P, UpdateAppMenu>) {
        if (!m_parts.update_app_menu)
            return;
        if (auto updated = m_parts.update_app_menu(std::move(p.items)); !updated)
            ZV_ERROR(manager_log_target, "Unable to update app menu: {}", updated.error().to_string());
    } else if constexpr (std::is_same_v<P, ShowContextMenu>) {
        auto* record = find(p.window, "Requested context menu for unknown window id: ");
        if (!record || !m_parts.show_context_menu)
            return;
        if (auto shown = m_parts.show_context_menu(*record->window, std::move(p.items)); !shown)
            ZV_ERROR(manager_log_target, "Unable to show context menu: {}", shown.error().to_string());
    } else if constexpr (std::is_same_v<P, ShowMenu>) {
        auto* record = find(p.window, "Requested show menu for unknown window id: ");
        if (!record || !m_parts.show_menu)
            return;
        if (auto shown = m_parts.show_menu(*record->window); !shown)
            ZV_ERROR(manager_log_target, "Unable to show menu: {}", shown.error().to_string());
    } else if constexpr (std::is_same_v<P, SetMinSize>) {
        if (auto* record = find(p.window, "Requested set min size for unknown window id: ")) {
            auto size = fit_to_display(*record->window, { p.width, p.height }, "minimum window size");
            record->window->set_min_size(size.width, size.height);
        }
    } else if constexpr (std::is_same_v<P, SetSize>) {
        if (auto* record = find(p.window, "Requested set size for unknown window id: ")) {
            auto size = fit_to_display(*record->window, { p.width, p.height }, "window size");
            record->window->set_size(size.width, size.height);
        }
    } else if constexpr (std::is_same_v<P, SetTransparency>) {
        if (auto* record = find(p.window, "Requested set transparency for unknown window id: "))
            record->window->set_transparency(p.transparency.value_or(0.0));
    } else if constexpr (std::is_same_v<P, Shortcut>) {
        if (!m_parts.handle_shortcut)
            return;
        if (auto handled = m_parts.handle_shortcut(p); !handled)
            ZV_ERROR(manager_log_target, "Unable to handle shortcut: {}", handled.error().to_string());
    } else if constexpr (std::is_same_v<P, Exit>) {
        // Only records the request and calls the hook; the windows and the queue stay until `end`.
        m_exit_requested = true;
        if (m_parts.quit)
            m_parts.quit();
    } else if constexpr (std::is_same_v<P, Activate>) {
        if (auto* record = find(p.window, "Requested activate for unknown window id: "))
            record->window->activate();
    } else if constexpr (std::is_same_v<P, packet::StaleSnapshot>) {
        broadcast(event::StaleSnapshot { p.window });
    } else {
        static_assert(std::is_same_v<P, SendIpcMessage>);
        // The reference stays valid for the whole branch because the packet keeps the payload
        // alive.
        auto const& script = p.payload.script();
        auto forward = [&](ManagedWindow& window) {
            if (auto sent = window.evaluate(script); !sent)
                ZV_ERROR(manager_log_target, "Unable to send IPC message: {}", sent.error().to_string());
        };
        // With an id the message goes to that window, and a missing one is passed over silently
        // because the warning is empty. Without an id it goes to every window, and a failure in
        // one does not keep it from the others.
        if (p.window) {
            if (auto* record = find(*p.window, {}))
                forward(*record->window);
        } else {
            for (auto& [id, record] : m_windows)
                forward(*record.window);
        }
    }
}

// Without a display part the request passes unchanged. Otherwise it is clamped to the limits for
// this window, and a warning is logged only if that altered it.
WindowSize WindowManager::fit_to_display(ManagedWindow const& window, WindowSize requested, std::string_view what) const
{
    if (!m_parts.display)
        return requested;
    auto fitted = clamp_window_size(requested, m_parts.display->limits(window));
    if (fitted != requested)
        ZV_WARN(manager_log_target, "Requested {} {}x{} is larger than the display can show, using {}x{}", what,
            requested.width, requested.height, fitted.width, fitted.height);
    return fitted;
}

// Compares size and position with the last reported ones, so a repeated notification with the same
// values broadcasts nothing.
void WindowManager::on_configured(void const* native)
{
    auto [id, record] = find_native(native, "Requested resize for unknown internal window id: ");
    if (!record)
        return;
    auto size = record->window->outer_size();
    if (size != record->last_size) {
        if (auto fitted = record->window->fit_page(); !fitted) {
            ZV_ERROR(manager_log_target, "Unable to resize window: {}", fitted.error().to_string());
            // Returning before `last_size` is set lets the next notification try the fit again. A
            // move that came along is then reported later too, since `last_position` is also
            // unchanged.
            return;
        }
        record->last_size = size;
        broadcast(event::WindowResized { id, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height) });
    }
    auto position = record->window->outer_position();
    if (position != record->last_position) {
        record->last_position = position;
        broadcast(event::WindowMoved { id, position.x, position.y });
    }
}

// Only announces the request. The window stays open until a close packet arrives, so whoever
// listens to the event decides.
void WindowManager::on_close_requested(void const* native)
{
    auto [id, record] = find_native(native, "Requested close for unknown internal window id: ");
    if (record)
        broadcast(event::CloseWindowRequested { id });
}

void WindowManager::on_theme_changed(void const* native)
{
    auto [id, record] = find_native(native, "Requested theme change for unknown internal window id: ");
    if (!record)
        return;
    if (auto refreshed = record->window->refresh_theme(); !refreshed)
        ZV_ERROR(manager_log_target, "Unable to refresh theme: {}", refreshed.error().to_string());
}

void WindowManager::on_redraw_requested(void const* native)
{
    auto [id, record] = find_native(native, "Requested redraw for unknown internal window id: ");
    if (record)
        record->window->request_redraw();
}

void WindowManager::on_page_process_ended(void const* native, std::string reason, bool reloading)
{
    auto [id, record] = find_native(native, "Requested page end for unknown internal window id: ");
    if (record)
        broadcast(event::PageProcessEnded { id, std::move(reason), reloading });
}

// Broadcasts the same event as a stale snapshot packet, but only after the window has been found.
void WindowManager::on_page_back(void const* native)
{
    auto [id, record] = find_native(native, "Requested page reload for unknown internal window id: ");
    if (record)
        broadcast(event::StaleSnapshot { id });
}

// Handles each URL by itself, so a bad one is logged and the rest still go through. The colon
// belongs to the compared prefix, which is why `zevrat-dev:` needs its own test.
void WindowManager::on_open_urls(std::vector<std::string> const& urls)
{
    for (auto const& url : urls) {
        if (url.starts_with("zevrat:") || url.starts_with("zevrat-dev:")) {
            broadcast(event::DeepLinkRequested { url });
            continue;
        }
        auto path = url_to_file_path(url);
        if (!path) {
            ZV_WARN(manager_log_target, "Unable to convert URL to file path: {}, {}", url, path.error().to_string());
            continue;
        }
        // The overload with an error code reports a failed lookup through `ec` instead of
        // throwing, which would abandon the remaining URLs. The kind of file is not looked at, so
        // a directory passes too.
        std::error_code ec;
        (void)std::filesystem::status(*path, ec);
        if (ec) {
            ZV_WARN(manager_log_target, "Unable to open non-existing file: {}", path->string());
            continue;
        }
        broadcast(event::OpenFileRequested { *path });
    }
}

}
