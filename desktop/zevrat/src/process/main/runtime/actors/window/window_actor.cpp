/*
 * Runs one coroutine that keeps track of the application's windows and stands between their pages,
 * the window host and the main actor. WindowActorHandle turns calls into requests on a bounded
 * queue; WindowActor::run takes one request, host event or page message at a time, so the window
 * slots and counters need no lock. Results leave as packets to the host, as commands, and as
 * broadcast events that the store-sync tasks read. Ids and acknowledgements travel back over
 * oneshot channels. Shutdown cancels one token and waits for a second, which the loop cancels as
 * it ends.
 */
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "process/main/runtime/actors/window/page_bridge.hpp"
#include "process/main/runtime/actors/window/store_sync.hpp"
#include "process/main/runtime/actors/dialog/dialog.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/window/menu.hpp>

#include <cctype>
#include <chrono>
#include <map>

namespace zevrat::process::main::runtime::actors::window {

namespace {

    namespace packet = zevrat::window::packet;
    namespace wm_event = zevrat::window::event;
    using zevrat::window::WindowAnchor;
    using zevrat::window::WindowManagerEvent;
    using zevrat::window::WindowOptions;
    using zevrat::window::WindowSize;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    // A page that ends again within this span of its window's last end is
    // reloaded untold: one notification for a burst.
    constexpr std::chrono::seconds reload_told_span { 10 };

    // What the actor knows of an open window, filled from host events after its creation. A new
    // one counts as visible with zero geometry until the host reports otherwise, so a fresh
    // recorder already hides the main window the next time the visibility rule runs.
    struct TrackedWindow {
        WindowId id = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool visible = true;
    };

    struct Position {
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    // Each kind has one slot, so at most one window of a kind is tracked. The two recorders are
    // separate kinds because they differ in size, placement and remembered position, though
    // opening one closes the other.
    enum class Kind {
        Main,
        FloatingRecorder,
        FullRecorder,
        Teleprompter,
    };

    // Leaves two fields for later: create_and_track sets the transparency and open_window the
    // location. `last` matters to the three kinds that go through `placed`; the main window keeps
    // the default position whatever is passed.
    WindowOptions options_for(Kind kind, std::optional<Position> last)
    {
        WindowOptions options;
        options.title.reset();
        options.exclude_from_capture = true;
        auto placed = [&](zevrat::window::WindowPosition first) -> zevrat::window::WindowPosition {
            // A remembered place wins over the first one: a floating recorder opens at the top
            // right, and after a move to (40, 60) the next one opens at exactly (40, 60).
            if (last)
                return zevrat::window::position::Absolute { last->x, last->y };
            return first;
        };
        switch (kind) {
        case Kind::Main:
            options.root = "main";
            options.min_size = WindowSize { 600, 600 };
            options.size = WindowSize { 1200, 800 };
            break;
        case Kind::FloatingRecorder:
            options.root = "floating-recorder";
            options.min_size = WindowSize { 250, 50 };
            options.size = WindowSize { 250, 300 };
            options.position = placed(zevrat::window::position::Anchored { WindowAnchor::TopRight });
            options.always_on_top = true;
            options.maximizable = false;
            options.resizable = false;
            break;
        case Kind::FullRecorder:
            options.root = "recorder";
            options.min_size = WindowSize { 300, 300 };
            options.size = WindowSize { 1000, 700 };
            options.position = placed(zevrat::window::position::TopCenter {});
            break;
        case Kind::Teleprompter:
            options.root = "teleprompter";
            options.min_size = WindowSize { 200, 200 };
            options.size = WindowSize { 400, 400 };
            options.position = placed(zevrat::window::position::TopCenter {});
            options.always_on_top = true;
            break;
        }
        return options;
    }

    class WindowActor {
    public:
        // The host's events are subscribed to and the page messages taken here rather than in
        // `run`, so what arrives before the loop's first turn waits for it. A null `dialogs` in
        // the context selects the native ones.
        WindowActor(WindowActorContext context, rt::Receiver<WindowActorRequest> requests,
            rt::BroadcastSender<WindowActorEvent> events, rt::CancellationToken shutdown,
            rt::CancellationToken stopped)
            : m_manager(std::move(context.manager))
            , m_manager_events(m_manager.subscribe_events())
            , m_page_messages(m_manager.take_page_messages())
            , m_commands(std::move(context.commands))
            , m_store_manager(std::move(context.store_manager))
            , m_ui_location(std::move(context.ui_location))
            , m_executor(std::move(context.executor))
            , m_dialogs(context.dialogs ? context.dialogs : &dialog::native_dialogs())
            , m_events(std::move(events))
            , m_requests(std::move(requests))
            , m_shutdown(std::move(shutdown))
            , m_stopped(std::move(stopped))
        {
        }

        asio::awaitable<void> run();

    private:
        asio::awaitable<Result<void>> handle_request(WindowActorRequest request);
        asio::awaitable<Result<void>> handle_event(WindowManagerEvent event);
        asio::awaitable<Result<void>> forward_page_command(zevrat::window::PageMessage const& message);
        // The command of the menu item `id` (the application menu's first,
        // then the last context menu's), stamped with `window`.
        std::optional<GenericCommand> menu_command(std::string const& id, WindowId window) const;

        asio::awaitable<Result<WindowId>> open_window(WindowOptions options);
        // Opens a window of `kind`, tracks it and replies its id.
        asio::awaitable<Result<void>> create_and_track(Kind kind, rt::OneshotSender<WindowId> reply);
        asio::awaitable<Result<void>> push_channel_data(std::vector<ChannelFrame> items);
        asio::awaitable<Result<void>> send_command(CommandKind kind);
        asio::awaitable<Result<void>> send_teleprompter_state();
        asio::awaitable<Result<void>> page_process_ended(wm_event::PageProcessEnded ended);
        // "the main window", "the recorder", ... for the user's texts.
        std::string name_of(WindowId id) const;

        void apply_visibility_rule();
        // An event for a window without a slot is passed over in silence, such as one for a
        // recorder whose slot CloseRecorderWindows has already emptied.
        template<typename F> void for_each_tracked(WindowId id, F&& f)
        {
            for (auto* slot : { &m_main, &m_floating_recorder, &m_full_recorder, &m_teleprompter })
                if (*slot && (*slot)->id == id)
                    f(**slot);
        }
        // An empty slot matches no id, not even 0, the value an unset TrackedWindow carries.
        static bool is(std::optional<TrackedWindow> const& slot, WindowId id) { return slot && slot->id == id; }

        // The reference stays valid for the actor's life: the slots are members, and closing a
        // window empties its slot without moving it.
        std::optional<TrackedWindow>& slot(Kind kind)
        {
            switch (kind) {
            case Kind::Main:
                return m_main;
            case Kind::FloatingRecorder:
                return m_floating_recorder;
            case Kind::FullRecorder:
                return m_full_recorder;
            case Kind::Teleprompter:
                break;
            }
            return m_teleprompter;
        }
        // The main window has no remembered place and yields none, as does a kind that has not
        // been moved yet.
        std::optional<Position> last_position(Kind kind) const
        {
            switch (kind) {
            case Kind::FloatingRecorder:
                return m_last_floating_recorder_position;
            case Kind::FullRecorder:
                return m_last_full_recorder_position;
            case Kind::Teleprompter:
                return m_last_teleprompter_position;
            case Kind::Main:
                break;
            }
            return std::nullopt;
        }

        // Must stay declared before the next two members: members are initialised in declaration
        // order, and both of those are made from this handle.
        zevrat::window::WindowManagerHandle m_manager;
        rt::BroadcastReceiver<WindowManagerEvent> m_manager_events;
        // Every text the pages posted, in order: taken one at a time, each
        // only once the command before it is queued, so a full command queue
        // holds the pages' commands back here and drops none of them.
        rt::UnboundedReceiver<zevrat::window::PageMessage> m_page_messages;
        // Shared with the store-sync tasks, which lend each other the texts.
        PageEvents m_page_events;
        // Leads to the main actor. A send that waits for room here holds up the whole actor, which
        // handles nothing else meanwhile.
        rt::Sender<GenericCommand> m_commands;
        store_manager::StoreManager m_store_manager;
        // Asked anew for each window, so a failure stops that one opening and not the actor.
        std::function<Result<UiLocation>()> m_ui_location;
        rt::Executor m_executor;
        // Borrowed, not owned: the backend must outlive both the actor and the detached task that
        // page_process_ended starts with the same pointer.
        dialog::DialogBackend* m_dialogs;
        // A page that kept dying has been told of, and the exit is on its
        // way: a second one asks for nothing more.
        bool m_page_lost = false;
        // When each window's page last ended and was reloaded: the ends of a
        // burst (a page that dies again as it comes back) are told once.
        std::map<std::string, rt::TimePoint> m_reload_told;
        rt::BroadcastSender<WindowActorEvent> m_events;
        rt::Receiver<WindowActorRequest> m_requests;
        rt::CancellationToken m_shutdown;
        // Cancelled by `run` as its last act; WindowActorHandle::shutdown waits for it.
        rt::CancellationToken m_stopped;

        // A slot is filled after the host has confirmed the window, so its id is one the host gave
        // out. Both recorder slots can be full for a while when one recorder replaces the other.
        std::optional<TrackedWindow> m_main;
        std::optional<TrackedWindow> m_floating_recorder;
        std::optional<TrackedWindow> m_full_recorder;
        std::optional<TrackedWindow> m_teleprompter;
        // The last frame size announced per channel; never emptied.
        std::map<std::string, store::FramebufferMetadata, std::less<>> m_framebuffer_metadata;
        // Kept after the window closes, for the life of the process.
        std::optional<Position> m_last_floating_recorder_position;
        std::optional<Position> m_last_full_recorder_position;
        std::optional<Position> m_last_teleprompter_position;
        // Counts the invisibility locks held at the moment; the main window is kept hidden while
        // it is above zero.
        std::uint32_t m_invisibility_count = 0;
        // The menus as last sent, for the choices and key chords of pages.
        std::vector<zevrat::window::WindowMenuItem> m_app_items;
        // Both maps go from item id to command. UpdateAppMenu replaces this one and
        // ShowContextMenu the next, so a choice is looked up in the menus sent last.
        MenuCommands m_app_commands;
        MenuCommands m_context_commands;
    };

    // The item of a broadcast receive, or none after logging a lag (`ended`
    // stays false) or the broadcast's end (`ended` set).
    template<typename T>
    T* item_of(rt::BroadcastRecv<T>& received, std::string_view lagged_text, std::string_view closed_text, bool& ended)
    {
        if (std::holds_alternative<rt::Lagged>(received))
            ZV_WARN(log_target, "{}", lagged_text);
        if (std::holds_alternative<rt::Closed>(received)) {
            ZV_ERROR(log_target, "{}", closed_text);
            ended = true;
        }
        // Points into `received`, which the caller must keep alive while it uses the item; null
        // after a lag or at the end.
        return std::get_if<T>(&received);
    }

    // Handles one thing at a time and to its end: while a handler waits, for the host or for room
    // in the command queue, the other sources wait too. A failed handler is logged and reported
    // and the loop goes on; a closed channel or the shutdown token ends it.
    asio::awaitable<void> WindowActor::run()
    {
        for (;;) {
            auto ready = co_await rt::select(m_requests, m_manager_events, m_page_messages, m_shutdown);
            bool ended = false;
            // Starts as success, so a lag, which leaves no event to handle, passes the error check
            // below.
            Result<void> handled;
            std::string_view failure;
            if (ready.index() == 0) {
                auto& request = std::get<0>(ready);
                if (!request) {
                    ZV_ERROR(log_target, "Window actor channel closed");
                    break;
                }
                handled = co_await handle_request(std::move(*request));
                failure = "Failed to handle window actor request: ";
            } else if (ready.index() == 1) {
                auto* event = item_of(std::get<1>(ready), "Window manager event channel lagged",
                    "Window manager event channel closed", ended);
                if (event)
                    handled = co_await handle_event(std::move(*event));
                failure = "Failed to handle window manager event: ";
            } else if (ready.index() == 2) {
                auto& message = std::get<2>(ready);
                if (!message) {
                    ZV_ERROR(log_target, "IPC event channel closed");
                    break;
                }
                handled = co_await forward_page_command(*message);
                failure = "Failed to handle IPC event: ";
            } else {
                ZV_INFO(log_target, "Window actor shutdown requested, exiting actor loop.");
                break;
            }
            if (ended)
                break;
            if (!handled) {
                ZV_ERROR(log_target, "{}{}", failure, handled.error().to_string());
                error_reporting::capture_error(handled.error());
            }
        }
        // Reached from each way out of the loop, so a caller waiting in `shutdown` is released
        // even when a closed channel ended it.
        m_stopped.cancel();
    }

    // Opens a window in a fixed order: create it, wait for its id, subscribe to the store, send
    // the first snapshot, start the sync task. The snapshot is addressed by the id, and the task's
    // patches build on that snapshot. Filling the slot is left to create_and_track.
    asio::awaitable<Result<WindowId>> WindowActor::open_window(WindowOptions options)
    {
        ZV_CO_TRY(options.location, m_ui_location());
        auto [reply, answer] = rt::oneshot<Result<WindowId>>();
        m_manager.post(packet::CreateWindow { std::move(options), std::move(reply) });
        auto answered = co_await answer.recv();
        // Two failures are kept apart: no answer at all, because the reply was dropped, and an
        // answer that carries the host's own error.
        if (!answered)
            co_return Error("window manager dropped the window creation request");
        ZV_CO_TRY(auto id, std::move(answered).value(), "Failed to create window");
        // Subscribed before the snapshot: no update can fall between the two.
        auto updates = m_store_manager.subscribe();
        auto snapshot = co_await m_store_manager.snapshot();
        ZV_CO_TRY_VOID(m_page_events.send(m_manager, id, main_event::StoreSnapshot { std::move(snapshot) }),
            "Failed to send store snapshot");
        // The event subscription made here misses no close or stale notice for this window:
        // handle_event sends those from this same coroutine, which cannot get to them before this
        // function has returned.
        spawn_store_sync(m_executor,
            StoreSync { m_manager, m_page_events, id, std::move(updates), m_events.subscribe(), m_store_manager.state() });
        co_return id;
    }

    asio::awaitable<Result<void>> WindowActor::create_and_track(Kind kind, rt::OneshotSender<WindowId> reply)
    {
        std::optional<double> transparency;
        if (kind == Kind::Teleprompter) {
            // The read guard ends with this block, before open_window waits for the host and reads
            // the store again. Held longer, it would keep the store locked through the whole
            // opening.
            auto state = m_store_manager.state();
            auto guard = co_await state->read();
            transparency = guard->store.root.settings.teleprompter_transparency;
        }
        auto options = options_for(kind, last_position(kind));
        options.transparency = transparency;
        ZV_CO_TRY(auto id, co_await open_window(std::move(options)));
        // Set before the reply, so the window is tracked even when nobody waits for its id any
        // more; the failed reply then ends up in the log of `run`.
        slot(kind) = TrackedWindow { id };
        if (!reply.send(id))
            co_return Error(fmt::format("Failed to send window ID to the main actor: {}", id));
        co_return Result<void> {};
    }

    // Tries the request types one after another; each branch ends with co_return, and what no
    // branch takes reaches the visit at the end. An error returned here goes to the log of `run`
    // and not to the requester, who at most sees the reply dropped.
    asio::awaitable<Result<void>> WindowActor::handle_request(WindowActorRequest request)
    {
        if (auto* r = std::get_if<request::CreateMainWindow>(&request)) {
            if (m_main) {
                ZV_DEBUG(log_target, "Requested to create main window, but it is already created");
                co_return Result<void> {};
            }
            co_return co_await create_and_track(Kind::Main, std::move(r->reply));
        }
        if (std::holds_alternative<request::ActivateMainWindow>(request)) {
            if (m_main)
                m_manager.post(packet::Activate { m_main->id });
            else
                ZV_WARN(log_target, "Requested to activate main window, but it is not created yet");
            co_return Result<void> {};
        }
        if (auto* r = std::get_if<request::CreateRecorderWindow>(&request)) {
            auto kind = r->floating ? Kind::FloatingRecorder : Kind::FullRecorder;
            // The recorder that this one replaces: a request for the floating one closes the full
            // one, and the other way round.
            auto& other = r->floating ? m_full_recorder : m_floating_recorder;
            if (slot(kind)) {
                if (r->floating)
                    ZV_DEBUG(log_target, "Requested to create floating recorder window, but it is already created");
                else
                    ZV_DEBUG(log_target, "Requested to create full recorder window, but it is already created");
                // Answered with the open one: its opener goes on to prepare
                // the sources, as after a fresh open.
                if (!r->reply.send(slot(kind)->id))
                    co_return Error(fmt::format("Failed to send window ID to the main actor: {}", slot(kind)->id));
                co_return Result<void> {};
            }
            // The other recorder stays tracked until its close is announced.
            if (other)
                m_manager.post(packet::Close { other->id });
            co_return co_await create_and_track(kind, std::move(r->reply));
        }
        if (std::holds_alternative<request::CloseRecorderWindows>(request)) {
            // Here the slots are emptied at once, so a recorder requested right after is opened
            // anew instead of being answered with the id of a closing window. The main window can
            // come back when WindowClosed arrives and the visibility rule runs.
            for (auto* recorder : { &m_floating_recorder, &m_full_recorder }) {
                if (auto tracked = std::exchange(*recorder, std::nullopt))
                    m_manager.post(packet::Close { tracked->id });
            }
            co_return Result<void> {};
        }
        if (auto* r = std::get_if<request::CreateTeleprompterWindow>(&request)) {
            if (m_teleprompter) {
                ZV_DEBUG(log_target, "Requested to create teleprompter window, but it is already created");
                if (!r->reply.send(m_teleprompter->id))
                    co_return Error(fmt::format("Failed to send window ID to the main actor: {}", m_teleprompter->id));
                co_return Result<void> {};
            }
            co_return co_await create_and_track(Kind::Teleprompter, std::move(r->reply));
        }
        if (std::holds_alternative<request::CloseTeleprompterWindow>(request)) {
            // The slot stays full until WindowClosed arrives. That branch needs it to recognise
            // the teleprompter and to send the store its new state.
            if (m_teleprompter)
                m_manager.post(packet::Close { m_teleprompter->id });
            else
                ZV_WARN(log_target, "Requested to close teleprompter window, but it is not created yet");
            co_return Result<void> {};
        }
        if (auto* r = std::get_if<request::SetTeleprompterTransparency>(&request)) {
            if (m_teleprompter)
                m_manager.post(packet::SetTransparency { m_teleprompter->id, r->transparency });
            else
                ZV_WARN(log_target, "Requested to set teleprompter transparency, but it is not created yet");
            co_return Result<void> {};
        }
        if (std::holds_alternative<request::ExitApplication>(request)) {
            m_manager.post(packet::Exit {});
            co_return Result<void> {};
        }
        if (auto* r = std::get_if<request::PushChannelData>(&request))
            co_return co_await push_channel_data(std::move(r->items));
        if (auto* r = std::get_if<request::SendAudioStats>(&request)) {
            co_return m_page_events.send(
                m_manager, r->window, main_event::AudioStatsUpdate { std::move(r->source_id), r->peak });
        }
        if (auto* r = std::get_if<request::AcquireMainWindowInvisibility>(&request)) {
            // Counted and applied before the acknowledgement, so a needed hide packet is already
            // posted when the holder goes on. The count stays up if the reply fails: the
            // requester's lock sends the release when it is dropped.
            ++m_invisibility_count;
            apply_visibility_rule();
            if (!r->reply.send(std::monostate {}))
                co_return Error("Failed to acknowledge the main window invisibility lock");
            co_return Result<void> {};
        }
        if (std::holds_alternative<request::ReleaseMainWindowInvisibility>(request)) {
            // A release without a counted acquire leaves zero as it is; the unsigned count would
            // otherwise wrap to 4294967295 and keep the main window hidden.
            if (m_invisibility_count > 0)
                --m_invisibility_count;
            apply_visibility_rule();
            co_return Result<void> {};
        }
        if (auto* r = std::get_if<request::UpdateAppMenu>(&request)) {
            // Copied before the packet below takes the list by move. The copy serves
            // forward_page_command, which matches key chords against it.
            m_app_items = r->items;
            m_app_commands = std::move(r->commands);
            m_manager.post(packet::UpdateAppMenu { std::move(r->items) });
            co_return Result<void> {};
        }
        if (auto* r = std::get_if<request::ShowContextMenu>(&request)) {
            // Stored before the menu is shown, so a choice made in it finds its command.
            m_context_commands = std::move(r->commands);
            m_manager.post(packet::ShowContextMenu { r->window, std::move(r->items) });
            co_return Result<void> {};
        }
        // The rest are packets as they stand: devtools and the menu's show.
        std::visit(
            [this](auto& r) {
                using R = std::decay_t<decltype(r)>;
                // The visitor is instantiated for every request type, also those handled above, so
                // without this test the types that are not packets would not compile. A new
                // request type that is neither handled above nor a packet ends here without
                // effect.
                if constexpr (std::is_constructible_v<zevrat::window::WindowManagerPacket, R&&>)
                    m_manager.post(std::move(r));
            },
            request);
        co_return Result<void> {};
    }

    // Brings the main window in line with the recorders and the invisibility count; to be called
    // after a change to either. It compares with the visibility the host last reported, not the
    // one last asked for, so a second call before that report posts the same packets again.
    void WindowActor::apply_visibility_rule()
    {
        if (!m_main)
            return;
        // When both recorders are tracked during a switch, the floating one decides and the full
        // one's visibility is not looked at.
        auto const& recorder = m_floating_recorder ? m_floating_recorder : m_full_recorder;
        bool hide = (recorder && recorder->visible) || m_invisibility_count > 0;
        // With a visible recorder, `hide` is true and a visible main window gets Hide. Once the
        // recorder's slot is empty and the count is 0, a hidden main window gets Show and then
        // Activate; with the count still at 1 it stays hidden.
        if (m_main->visible && hide) {
            m_manager.post(packet::Hide { m_main->id });
        } else if (!m_main->visible && !hide) {
            m_manager.post(packet::Show { m_main->id });
            m_manager.post(packet::Activate { m_main->id });
        }
    }

    // For commands of the actor's own, not a page's: `source_window` keeps its default. Waits for
    // room in the queue.
    asio::awaitable<Result<void>> WindowActor::send_command(CommandKind kind)
    {
        GenericCommand command;
        command.kind = std::move(kind);
        ZV_CO_TRY_VOID(co_await m_commands.send(std::move(command)), "Failed to send command to the main actor");
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> WindowActor::send_teleprompter_state()
    {
        // Left without a window, the update tells the store that no teleprompter is open, which is
        // why the WindowClosed branch empties the slot before it calls send_teleprompter_state.
        CommandKind::WindowsTeleprompterWindowUpdate update;
        if (m_teleprompter)
            update.window = store::WindowState { static_cast<std::int32_t>(m_teleprompter->id), m_teleprompter->visible };
        CommandKind kind = std::move(update);
        co_return co_await send_command(std::move(kind));
    }

    // The branches for a window's state update the slot first, then send the command, then apply
    // the visibility rule, because the later steps read what the earlier ones wrote.
    asio::awaitable<Result<void>> WindowActor::handle_event(WindowManagerEvent event)
    {
        if (auto* e = std::get_if<wm_event::OpenFileRequested>(&event)) {
            CommandKind::RequestProjectOpen open;
            // The command holds the path as text; its bytes come back exact.
            open.project_path = path_bytes_to_text(e->path.native());
            open.create_if_not_exist = false;
            CommandKind kind = std::move(open);
            co_return co_await send_command(std::move(kind));
        }
        if (auto* e = std::get_if<wm_event::DeepLinkRequested>(&event)) {
            CommandKind kind = CommandKind::RequestDeepLinkOpen { std::move(e->url) };
            co_return co_await send_command(std::move(kind));
        }
        if (auto* e = std::get_if<wm_event::CloseWindowRequested>(&event)) {
            // A wish to close the main window or a recorder is not carried out here: it becomes a
            // command, and the window stays open and tracked for now. Other windows, the
            // teleprompter among them, are told to close at once.
            if (is(m_main, e->window)) {
                CommandKind kind = CommandKind::RequestExit {};
                co_return co_await send_command(std::move(kind));
            }
            if (is(m_full_recorder, e->window) || is(m_floating_recorder, e->window)) {
                CommandKind kind = CommandKind::RequestRecorderClose { true };
                co_return co_await send_command(std::move(kind));
            }
            m_manager.post(packet::Close { e->window });
            co_return Result<void> {};
        }
        if (auto* e = std::get_if<wm_event::CriticalError>(&event)) {
            ZV_ERROR(log_target, "Critical error: {}", e->error ? e->error->to_string() : std::string());
            co_return Result<void> {};
        }
        if (auto* e = std::get_if<wm_event::MenuClicked>(&event)) {
            auto sent = m_events.send(actor_event::MenuClicked { std::move(e->id) });
            if (!sent)
                co_return Error(fmt::format(
                    "Failed to send menu item clicked event to the main actor: {}", sent.error().to_string()));
            co_return Result<void> {};
        }
        if (auto* e = std::get_if<wm_event::WindowMoved>(&event)) {
            for_each_tracked(e->window, [&](TrackedWindow& w) {
                w.x = e->x;
                w.y = e->y;
            });
            // Holds a failed send until the end, so the visibility rule and the remembered
            // position below are handled either way.
            Result<void> sent;
            if (is(m_teleprompter, e->window))
                sent = co_await send_teleprompter_state();
            apply_visibility_rule();
            // Remembered while the slot still holds the window; a move reported after the slot was
            // emptied is not recorded.
            Position position { e->x, e->y };
            if (is(m_floating_recorder, e->window))
                m_last_floating_recorder_position = position;
            if (is(m_full_recorder, e->window))
                m_last_full_recorder_position = position;
            if (is(m_teleprompter, e->window))
                m_last_teleprompter_position = position;
            co_return sent;
        }
        if (auto* e = std::get_if<wm_event::WindowResized>(&event)) {
            for_each_tracked(e->window, [&](TrackedWindow& w) {
                w.width = e->width;
                w.height = e->height;
            });
            Result<void> sent;
            if (is(m_teleprompter, e->window))
                sent = co_await send_teleprompter_state();
            apply_visibility_rule();
            co_return sent;
        }
        if (auto* e = std::get_if<wm_event::WindowVisibilityChanged>(&event)) {
            // Has to come before the visibility rule below, which reads these flags: a recorder
            // that is hidden without being closed can let the main window come back.
            for_each_tracked(e->window, [&](TrackedWindow& w) { w.visible = e->visible; });
            Result<void> sent;
            if (is(m_teleprompter, e->window))
                sent = co_await send_teleprompter_state();
            apply_visibility_rule();
            co_return sent;
        }
        if (auto* e = std::get_if<wm_event::WindowClosed>(&event)) {
            // Both are read before the slots are emptied, since `is` finds no match in an empty
            // slot.
            bool was_main = is(m_main, e->window);
            bool was_teleprompter = is(m_teleprompter, e->window);
            for (auto* tracked : { &m_main, &m_floating_recorder, &m_full_recorder, &m_teleprompter })
                if (is(*tracked, e->window))
                    tracked->reset();
            Result<void> sent;
            if (was_teleprompter)
                sent = co_await send_teleprompter_state();
            apply_visibility_rule();
            // A page may close its own main window; the process must not run
            // on without one, holding the single-instance lock.
            if (was_main && sent) {
                CommandKind kind = CommandKind::RequestExit {};
                sent = co_await send_command(std::move(kind));
            }
            // Sent even when a command above failed, because the window's store-sync task ends on
            // this event. Of two failures, the first is the one returned.
            auto broadcast = m_events.send(actor_event::WindowClosed { e->window });
            if (!broadcast && sent)
                sent = Error(fmt::format(
                    "Failed to send window closed event to the main actor: {}", broadcast.error().to_string()));
            co_return sent;
        }
        if (auto* e = std::get_if<wm_event::PageProcessEnded>(&event))
            co_return co_await page_process_ended(std::move(*e));
        // The one event type left. std::get throws for any other, so a new host event needs a
        // branch of its own above this line.
        auto& stale = std::get<wm_event::StaleSnapshot>(event);
        // The store-sync task of that window answers with a fresh snapshot; the tasks of other
        // windows ignore it.
        auto sent = m_events.send(actor_event::StaleSnapshot { stale.window });
        if (!sent)
            co_return Error(
                fmt::format("Failed to send stale snapshot event to the window actor: {}", sent.error().to_string()));
        co_return Result<void> {};
    }

    // Lower case, to stand inside a sentence; it is also the key of `m_reload_told`. Both
    // recorders share one name and untracked windows share another, so page ends under the same
    // name count towards the same burst.
    std::string WindowActor::name_of(WindowId id) const
    {
        if (is(m_main, id))
            return "the main window";
        if (is(m_floating_recorder, id) || is(m_full_recorder, id))
            return "the recorder";
        if (is(m_teleprompter, id))
            return "the teleprompter";
        return "a window";
    }

    // A reloaded page is given the state again by its store sync (the host
    // announces a stale snapshot once its new document exists); the user is
    // told once, by a notification that the reloaded pages show. A page that
    // keeps dying is told of in a native box, and the application then exits
    // as its menu's exit does, a take being recorded ended and kept first;
    // the take records on while the box waits.
    asio::awaitable<Result<void>> WindowActor::page_process_ended(wm_event::PageProcessEnded ended)
    {
        auto name = name_of(ended.window);
        if (ended.reloading) {
            auto const now = rt::clock_of(m_executor).now();
            auto [last, first] = m_reload_told.try_emplace(name, now);
            bool const burst = !first && now - last->second < reload_told_span;
            // Moved forward at each end, told or not, so the span slides. Ends at 0, 8 and 16
            // seconds give one notification, each being 8 seconds after the last; one more at 26
            // seconds is a full 10 after and is told again.
            last->second = now;
            if (burst)
                co_return Result<void> {};
            // Capitalised to begin the title, after the lower-case form has served as the key.
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            co_await notification::tell(log_target, m_commands, store::NotificationKind::Warning,
                fmt::format("{} stopped and was reloaded", name),
                fmt::format("The web view behind its page {}. A take being recorded goes on.", ended.reason));
            co_return Result<void> {};
        }
        // Sets the flag and yields its old value: the first call goes on, and later ones end here
        // because nothing clears the flag again.
        if (std::exchange(m_page_lost, true))
            co_return Result<void> {};
        // The box waits for the user, so it gets a task of its own and the actor goes on serving.
        // Its values are passed as parameters because a coroutine keeps those in its frame, while
        // lambda captures would die with the lambda object.
        auto text = fmt::format("The page of {} stopped again and again (its web view {}), so Zevrat ends. A take "
                                "being recorded is stopped and kept.",
            name, ended.reason);
        (void)rt::spawn(m_executor, "window-page-lost",
            [](dialog::DialogBackend* dialogs, rt::Sender<GenericCommand> commands,
                std::string text) -> asio::awaitable<void> {
                // Not modal: a modal box takes every other window's input,
                // and the main window's close button, which ends the program
                // as the box's answer does, must work meanwhile.
                (void)co_await dialog::show_message(*dialogs, "Zevrat stopped working", std::move(text), false,
                    dialog::DialogLevel::Error, dialog::DialogButtons::Ok);
                // The box's result is not looked at: the exit is requested whichever way the box
                // ended.
                GenericCommand exit;
                exit.kind = CommandKind::RequestExit {};
                if ((co_await commands.send(std::move(exit))).is_error())
                    ZV_ERROR(log_target, "Failed to send command to the main actor: command channel closed");
            }(m_dialogs, m_commands, std::move(text)));
        co_return Result<void> {};
    }

    // Passes the frames on to the host and announces a channel's size when it is new or has
    // changed. A first frame of 1920 by 1080 is announced, later ones of that size are not, and
    // one of 1280 by 720 is announced again.
    asio::awaitable<Result<void>> WindowActor::push_channel_data(std::vector<ChannelFrame> items)
    {
        std::vector<store::FramebufferMetadata> changed;
        for (auto const& item : items) {
            // An item without a sample has no size to compare, but it still goes to the host with
            // the rest.
            if (!item.sample)
                continue;
            store::FramebufferMetadata metadata { item.channel, static_cast<double>(item.sample->width()),
                static_cast<double>(item.sample->height()) };
            auto found = m_framebuffer_metadata.find(item.channel);
            if (found == m_framebuffer_metadata.end()) {
                // Copied first, because the next line moves the value into the map.
                changed.push_back(metadata);
                m_framebuffer_metadata.emplace(item.channel, std::move(metadata));
            } else if (found->second.width != metadata.width || found->second.height != metadata.height) {
                changed.push_back(metadata);
                found->second = std::move(metadata);
            }
        }
        // Posted before the command, so a full command queue does not hold back these frames.
        m_manager.post(packet::PushChannelData { std::move(items) });
        if (changed.empty())
            co_return Result<void> {};
        CommandKind kind = CommandKind::AppFramebufferMetadataUpdate { std::move(changed) };
        co_return co_await send_command(std::move(kind));
    }

    std::optional<GenericCommand> WindowActor::menu_command(std::string const& id, WindowId window) const
    {
        auto found = m_app_commands.find(id);
        if (found == m_app_commands.end()) {
            found = m_context_commands.find(id);
            if (found == m_context_commands.end())
                return std::nullopt;
        }
        // A copy, since the same item can be chosen again. The window is filled in now, because
        // the stored command cannot know where it will be chosen.
        auto command = found->second;
        command.source_window = window;
        return command;
    }

    // Turns one page message into at most one command. A chosen menu entry is looked up by its id;
    // any other text is read as a command and, failing that, as a key chord matched against the
    // application menu.
    asio::awaitable<Result<void>> WindowActor::forward_page_command(zevrat::window::PageMessage const& message)
    {
        // The host forwards only texts that hold a command or a key chord,
        // and the menu entries chosen over a window.
        auto read = message.menu_item ? menu_command(*message.menu_item, message.window) : page_command(message);
        if (!read && !message.menu_item) {
            if (auto shortcut = page_shortcut(message)) {
                if (auto const* id = zevrat::window::shortcut_item(m_app_items, *shortcut))
                    read = menu_command(*id, message.window);
            }
        }
        // No command came of the message, for instance a chord that no menu item uses or an id
        // that the current menus do not hold. That is not an error.
        if (!read)
            co_return Result<void> {};
        auto command = std::move(*read);
        // Tried without waiting first, so a full queue shows up in the log before the actor
        // settles down to wait for room.
        auto outcome = m_commands.try_send(std::move(command));
        if (outcome == rt::TrySend::Sent)
            co_return Result<void> {};
        if (outcome == rt::TrySend::Closed) {
            ZV_ERROR(log_target, "Failed to send command to the main actor, command channel is closed: {}",
                store::commands::debug_text(command));
            co_return Error("command channel closed");
        }
        ZV_ERROR(log_target, "Failed to send command to the main actor, command channel is busy: {}",
            store::commands::debug_text(command));
        // Never dropped: the command waits for room like any other.
        ZV_CO_TRY_VOID(co_await m_commands.send(std::move(command)));
        co_return Result<void> {};
    }

}

// Success means that the request is in the queue, not that it was carried out.
asio::awaitable<Result<void>> WindowActorHandle::send(WindowActorRequest request) const
{
    auto sent = co_await m_requests.send(std::move(request));
    co_return sent;
}

// Waits first for the request to be queued, then for the id. When the window cannot be opened, the
// actor drops the reply, so the caller sees a failed receive and the cause is in the actor's log.
// Awaited inside the actor's own coroutine, this would wait for itself for ever.
asio::awaitable<Result<WindowId>> WindowActorHandle::create_main_window() const
{
    auto [reply, answer] = rt::oneshot<WindowId>();
    WindowActorRequest request = request::CreateMainWindow { std::move(reply) };
    ZV_CO_TRY_VOID(co_await send(std::move(request)));
    co_return co_await answer.recv();
}

// A recorder of the wanted kind that is already open is answered with its id, so the result does
// not tell whether a window was newly made.
asio::awaitable<Result<WindowId>> WindowActorHandle::create_recorder_window(bool floating) const
{
    auto [reply, answer] = rt::oneshot<WindowId>();
    WindowActorRequest request = request::CreateRecorderWindow { floating, std::move(reply) };
    ZV_CO_TRY_VOID(co_await send(std::move(request)));
    co_return co_await answer.recv();
}

asio::awaitable<Result<WindowId>> WindowActorHandle::create_teleprompter_window() const
{
    auto [reply, answer] = rt::oneshot<WindowId>();
    WindowActorRequest request = request::CreateTeleprompterWindow { std::move(reply) };
    ZV_CO_TRY_VOID(co_await send(std::move(request)));
    co_return co_await answer.recv();
}

// Carries no reply: with no main window open the actor logs a warning, and the caller still gets
// success.
asio::awaitable<Result<void>> WindowActorHandle::activate_main_window() const
{
    WindowActorRequest request = request::ActivateMainWindow {};
    co_return co_await send(std::move(request));
}

// For callers that cannot wait, so it is a plain function. A closed channel is an error; a full
// queue counts as success, and the frames are not tried again.
Result<void> WindowActorHandle::try_push_channel_data(std::vector<ChannelFrame> items) const
{
    WindowActorRequest request = request::PushChannelData { std::move(items) };
    if (m_requests.try_send(std::move(request)) == rt::TrySend::Closed)
        return Error("window actor request channel closed");
    return {};
}

asio::awaitable<Result<MainWindowInvisibilityLock>> WindowActorHandle::acquire_main_window_invisibility_lock() const
{
    // Made first: should the acknowledgement never come, its drop still
    // releases what the actor may have counted.
    MainWindowInvisibilityLock lock(*this);
    auto [reply, answer] = rt::oneshot<std::monostate>();
    WindowActorRequest request = request::AcquireMainWindowInvisibility { std::move(reply) };
    auto sent = co_await send(std::move(request));
    if (!sent) {
        // With the handle gone, dropping the lock does nothing; otherwise it would post a release
        // for an acquire that was not queued.
        lock.m_handle.reset(); // nothing was counted
        co_return sent.error();
    }
    // On failure the lock is destroyed on the way out and posts its release, which balances the
    // count if the actor had raised it.
    ZV_CO_TRY_VOID(co_await answer.recv());
    co_return std::move(lock);
}

// Asks the loop to end and waits until it has. A handler in progress is finished first, since
// `run` looks at the token between steps; requests still queued when the loop ends are not
// handled.
asio::awaitable<void> WindowActorHandle::shutdown() const
{
    m_shutdown.cancel();
    co_await m_stopped.cancelled();
}

void MainWindowInvisibilityLock::release() noexcept
{
    if (!m_handle)
        return;
    // A moved-from optional still holds a value, so it is reset as well. A second call then finds
    // nothing to release.
    auto handle = std::move(*m_handle);
    m_handle.reset();
    // Copied out first, because the same call below also moves the handle away. The release is a
    // task since this function cannot wait for the queue, so the main window may reappear a little
    // after it returns.
    auto executor = handle.m_executor;
    (void)rt::spawn(executor, "window-invisibility-release", [](WindowActorHandle handle) -> asio::awaitable<void> {
        WindowActorRequest request = request::ReleaseMainWindowInvisibility {};
        auto sent = co_await handle.send(std::move(request));
        if (!sent)
            ZV_ERROR(log_target, "Failed to release main window invisibility lock: {}", sent.error().to_string());
    }(std::move(handle)));
}

Result<WindowActorHandle> spawn(WindowActorContext context)
{
    // Its steps are short: the sender's worker runs the one that a request wakes.
    auto [requests, receiver] = rt::bounded<WindowActorRequest>(WindowActorHandle::request_capacity, rt::Wake::Follow);
    auto [events, first_receiver] = rt::broadcast<WindowActorEvent>(WindowActorHandle::event_capacity);
    // The actor and the handle share both tokens: the handle cancels this one and waits for the
    // next, the actor the other way round.
    rt::CancellationToken shutdown;
    rt::CancellationToken stopped;
    // Copied before `context` is moved into the actor; the spawn and the handle below still need
    // it.
    auto executor = context.executor;
    auto actor = std::make_shared<WindowActor>(std::move(context), std::move(receiver), events, shutdown, stopped);
    (void)rt::spawn(executor, "window-actor", [](std::shared_ptr<WindowActor> actor) -> asio::awaitable<void> {
        // The coroutine's own parameter holds the actor, which therefore lives at least as long as
        // its loop runs.
        co_await actor->run();
    }(std::move(actor)));
    return WindowActorHandle(std::move(requests), std::move(events), std::move(shutdown), std::move(stopped), executor);
}

}
