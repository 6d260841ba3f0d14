/*
 * Runs an actor that owns at most one local capture session and serves requests and service
 * messages one at a time from a single loop. A request first picks, replaces or creates the
 * session, then is carried out on it, and after that the session is dropped if nothing needs it
 * any more. A helper task per session carries the service's messages into the actor's own queue
 * and asks for a restart when the service crashes. Results leave by two event channels, one for
 * preview packets and one for session news, and by diagnostics commands to the store. The free
 * functions at the end turn capture errors into text and sort them by kind or by wording.
 */
#include "process/main/runtime/actors/local_capture/session.hpp"

#include "service/services/local_capture/requests.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/avbind/error.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sample/serialization.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace zevrat::process::main::runtime::actors::local_capture {

namespace {

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
    using store::commands::GenericCommandBuilder;
    namespace capture_status = service::capture_status;
    namespace capture_error = service::capture_error;
    namespace service_message = service::local_capture_service;
    namespace main_message = service::local_capture_main;
    namespace source_configuration = service::source_configuration;

    // A camera at 1280 by 720 and 30 frames gives "Some(Camera { resolution: (1280, 720),
    // framerate: 30 })"; the doubled braces in the format strings print as single ones. A spec
    // without a configuration prints "None".
    std::string debug_text(LocalCaptureSourceSpecRequest const& spec)
    {
        std::string configuration = "None";
        if (spec.configuration) {
            if (auto const* camera = std::get_if<source_configuration::Camera>(&*spec.configuration)) {
                configuration = fmt::format("Some(Camera {{ resolution: ({}, {}), framerate: {} }})",
                    camera->resolution.first, camera->resolution.second, camera->framerate);
            } else if (auto const* screen = std::get_if<source_configuration::Screen>(&*spec.configuration)) {
                configuration = screen->region
                    ? fmt::format("Some(Screen {{ region: Some(ScreenCaptureRegion {{ x: {}, y: {}, width: {}, "
                                  "height: {} }}) }})",
                        screen->region->x, screen->region->y, screen->region->width, screen->region->height)
                    : "Some(Screen { region: None })";
            }
        }
        return fmt::format(
            "LocalCaptureSourceSpecRequest {{ source: {}, configuration: {} }}", quoted_text(spec.source), configuration);
    }

    std::string debug_text(SourceSpecs const& specs)
    {
        std::string out = "[";
        // The separator goes before each element but the first, so two specs give "[a, b]" and an
        // empty list gives "[]".
        for (std::size_t i = 0; i < specs.size(); ++i)
            out += (i ? ", " : "") + debug_text(specs[i]);
        return out + "]";
    }

    std::string debug_text(std::optional<LocalCaptureStatus> const& status)
    {
        if (!status)
            return "None";
        return std::visit(
            [](auto const& s) -> std::string {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, capture_status::Initializing>)
                    return "Some(Initializing)";
                else if constexpr (std::is_same_v<S, capture_status::Ready>)
                    return "Some(Ready)";
                else if constexpr (std::is_same_v<S, capture_status::Recording>)
                    return fmt::format("Some(Recording {{ time: {} }})", s.time);
                else
                    return fmt::format("Some(Paused {{ time: {} }})", s.time);
            },
            *status);
    }

    // Matching goes by the spec's own equality, not by its source id alone; session compatibility
    // and the preview list both rest on it.
    bool contains(SourceSpecs const& have, LocalCaptureSourceSpecRequest const& spec)
    {
        return std::find(have.begin(), have.end(), spec) != have.end();
    }

    // Those of `previous` that `wanted` contains, in their previous order.
    SourceSpecs kept_previews(std::optional<SessionDescriptor> const& previous, SourceSpecs const& wanted)
    {
        // Without a previous session this stays empty, so a first prepare or recording starts with
        // nothing previewed.
        SourceSpecs kept;
        if (!previous)
            return kept;
        for (auto const& spec : previous->previewed_sources) {
            if (contains(wanted, spec))
                kept.push_back(spec);
        }
        return kept;
    }

    // Keeps the order and any duplicates of the specs; their configurations are dropped, since the
    // messages and commands built from this name sources by id.
    std::vector<std::string> source_ids(SourceSpecs const& specs)
    {
        std::vector<std::string> ids;
        for (auto const& spec : specs)
            ids.push_back(spec.source);
        return ids;
    }

    GenericCommand command_of(Kind kind)
    {
        // The build fails only without a kind.
        return GenericCommandBuilder().kind(std::move(kind)).build().value();
    }

    // These defaults are what a session gets when the store cannot be read in time.
    struct CaptureSettings {
        bool preserve_original_cursor = false;
        bool show_screen_capture_overlay = true;
    };

    // Runs as a task of its own, because the one who asked may stop waiting. The state is held by
    // shared pointer for that reason: it must outlive the request that spawned this.
    asio::awaitable<void> read_settings(
        std::shared_ptr<store_manager::StoreManager::StateLock> state, rt::OneshotSender<CaptureSettings> reply)
    {
        CaptureSettings settings;
        {
            // The two values are copied out while the guard lives, as the reference into the store
            // is good for no longer. The inner scope frees the lock before the reply wakes the
            // waiter. The reply's result is ignored: after a timeout nobody is left to take it.
            auto guard = co_await state->read();
            auto const& stored = guard->store.root.settings;
            settings = { stored.preserve_original_cursor, stored.show_screen_capture_overlay };
        }
        (void)reply.send(settings);
    }

    // Forwards the session's service messages to the actor, then reports a
    // crash: an exit with a failure that nobody asked for.
    asio::awaitable<void> handle_service_event(rt::Receiver<LocalCaptureServiceMessage> messages,
        rt::Sender<LocalCaptureServiceMessage> forwarded, rt::Sender<LocalCaptureRequest> requests,
        rt::BroadcastReceiver<service::ServiceStatus> statuses, rt::BroadcastSender<LocalCaptureEvent> session_events)
    {
        // The loop ends when the service's message channel closes, which is the cue to look at how
        // the service exited.
        for (;;) {
            auto message = co_await messages.recv();
            if (!message)
                break;
            // If the actor's queue is gone, the task ends here without the crash check, as there
            // is no one left to restart the session.
            auto sent = co_await forwarded.send(std::move(*message));
            if (sent.is_error()) {
                ZV_ERROR(log_target, "Failed to forward service message to local capture preview actor: {}",
                    sent.error().to_string());
                co_return;
            }
        }
        ZV_DEBUG(log_target, "Local capture preview service handle closed");
        // The exit is published before the receiver closes.
        std::optional<service::ServiceStatus> last;
        // Drains what is already queued without waiting and keeps the newest status. Other results
        // than a status or the close are skipped, so the loop goes on to later statuses.
        while (auto received = statuses.try_recv()) {
            if (auto const* status = std::get_if<service::ServiceStatus>(&*received))
                last = *status;
            else if (std::holds_alternative<rt::Closed>(*received))
                break;
        }
        // A crash needs all three: the service has exited, without success, and was not terminated
        // on request. With exit seen, success false and terminated true, the session was ended on
        // purpose and no restart follows.
        if (!last || !last->is_exited() || last->success || last->terminated)
            co_return;
        ZV_ERROR(log_target, "Local capture preview service crashed");
        // Listeners are told of the crash before the restart is queued. A failure to tell them is
        // logged and does not hold back the restart.
        auto crashed = session_events.send(event::ServiceCrashed {});
        if (crashed.is_error())
            ZV_ERROR(log_target, "Failed to forward service crashed event to event channel: {}",
                crashed.error().to_string());
        LocalCaptureRequest restart = request::Restart {};
        auto sent = co_await requests.send(std::move(restart));
        if (sent.is_error())
            ZV_ERROR(log_target, "Failed to forward restart session request to local capture preview actor: {}",
                sent.error().to_string());
    }

    // Spawned beside the session, so its parameters are taken by value: the coroutine must own
    // them, since the caller goes on and moves its descriptor away. A failed send is logged here
    // because no one awaits the result.
    asio::awaitable<void> clear_diagnostics(SourceSpecs sources, CommandSender commands)
    {
        auto command = command_of(Kind(Kind::CaptureDiagnosticsClear { source_ids(sources) }));
        auto sent = co_await commands.send(std::move(command));
        if (sent.is_error())
            ZV_ERROR(log_target, "Failed to send command to clear capture diagnostics: {}", sent.error().to_string());
    }

    // The descriptor is plain data that outlives the session: it is handed on when the session
    // ends, so that a successor can take over sources and previews. The service handle is owned
    // here.
    struct Session {
        SessionDescriptor descriptor;
        std::unique_ptr<LocalCaptureService> service;
        // When `StartRecording` was sent, until `Recording` or `Paused` is
        // reported.
        std::optional<rt::TimePoint> recording_sent;
        // A source's capture ended on an error (its shared buffers could not
        // be made, say): that source sends nothing more in this session.
        bool capture_ended = false;
    };

    // The loop awaits each handler to its end before it takes the next item, so the session state
    // needs no lock. The spawned tasks get copies and channels and do not touch the members.
    class Actor {
    public:
        explicit Actor(ActorParts parts)
            : m(std::move(parts))
        {
        }

        asio::awaitable<void> run()
        {
            for (;;) {
                // A queued request goes before the service's messages: a
                // pause, a resume or a stop takes effect when asked, not after
                // the previews sent before it.
                if (m.shutdown.is_cancelled())
                    break;
                // Starts out as success, so that a pass which only fetched a request has nothing
                // to report yet.
                Result<void> handled;
                auto request = m.requests.try_recv();
                if (!request) {
                    // Reached when no request is queued. The index follows the argument order: 0
                    // is shutdown, 1 a request, 2 a service message. A request is stored and
                    // handled below, on the same path as one found by the poll.
                    auto next = co_await rt::select(m.shutdown, m.requests, m.service_messages);
                    if (next.index() == 0)
                        break;
                    if (next.index() == 1) {
                        request = std::move(std::get<1>(next));
                        if (!request)
                            break;
                    } else {
                        // The actor keeps a sender: this queue never finishes.
                        handled = co_await handle_service_message(std::move(*std::get<2>(next)));
                    }
                }
                if (request)
                    handled = co_await handle_request(std::move(*request));
                // An error ends the one request or message, not the actor; the loop goes on with
                // the next.
                if (handled.is_error())
                    ZV_ERROR(log_target, "Failed to handle local capture preview actor request: {}",
                        handled.error().to_string());
            }
            // Both ways out of the loop, shutdown and a closed request queue, pass here and signal
            // that the actor takes no more work.
            m.finished.cancel();
        }

    private:
        // A service message that arrives as a request skips the session choice and the expiry. For
        // the others the order matters: the session must fit before the request is carried out,
        // and expiry must see the preview list and the recording time that the request left
        // behind. An error in either of the first two steps returns before expiry.
        asio::awaitable<Result<void>> handle_request(LocalCaptureRequest request)
        {
            if (auto* message = std::get_if<request::ServiceMessage>(&request))
                co_return co_await handle_service_message(std::move(message->message));
            ZV_CO_TRY_VOID(co_await choose_session(request));
            ZV_CO_TRY_VOID(co_await handle_capture_request(std::move(request)));
            co_await expire();
            co_return Result<void> {};
        }

        asio::awaitable<Result<void>> choose_session(LocalCaptureRequest const& request)
        {
            // With no session the outcome depends on the request: those that name sources create
            // one, a stop of the preview passes quietly, and pause, resume, stop or restart fail.
            if (!m_session)
                co_return co_await create_session_for_request(request, std::nullopt);
            // Checked ahead of the busy test on purpose: after a crash in mid-recording the last
            // reported status still says recording, and the busy test would keep the dead session.
            if (std::holds_alternative<request::Restart>(request)) {
                ZV_CO_TRY(auto previous, co_await terminate_session());
                co_return co_await create_session_for_request(request, std::move(previous));
            }
            // A recording in progress is not interrupted to suit a request. The session stays even
            // if it lacks the wanted sources, and a start that needs them is refused later.
            if (m_session->descriptor.busy())
                co_return Result<void> {};
            // A start captures a source whose capture ended anew, in a new
            // session: what stopped it (a full /dev/shm) may be gone, and
            // what is still wrong is found, and told, as of this start.
            bool const spent = m_session->capture_ended && std::holds_alternative<request::StartRecording>(request);
            // With sources A and B in the session, a start for A alone keeps it, while a start for
            // A and C replaces it.
            if (!spent && is_session_compatible(m_session->descriptor, request)) {
                ZV_DEBUG(log_target, "Existing local capture session is compatible, preserving the current one");
                co_return Result<void> {};
            }
            ZV_CO_TRY(auto previous, co_await terminate_session());
            co_return co_await create_session_for_request(request, std::move(previous));
        }

        // A session may hold more sources than are wanted; it is enough that none is missing.
        // Requests that name no sources fit whatever session there is, except a restart.
        static bool is_session_compatible(SessionDescriptor const& session, LocalCaptureRequest const& request)
        {
            if (auto const* r = std::get_if<request::PrepareSources>(&request))
                return contains_all(session.sources, r->sources);
            if (auto const* r = std::get_if<request::StartPreview>(&request))
                return contains_all(session.sources, r->sources);
            if (auto const* r = std::get_if<request::StartRecording>(&request))
                return contains_all(session.sources, r->sources);
            return !std::holds_alternative<request::Restart>(request);
        }

        // The caller must have ended the old session first and passes its descriptor as
        // `previous`. The session member is set as the last step, so any error before that leaves
        // the actor without a session.
        asio::awaitable<Result<void>> create_session_for_request(
            LocalCaptureRequest const& request, std::optional<SessionDescriptor> previous)
        {
            SourceSpecs sources, previewed;
            if (auto const* r = std::get_if<request::PrepareSources>(&request)) {
                sources = r->sources;
                // If A and B were previewed and the new request prepares B and C, the new session
                // has sources B and C and counts B as previewed.
                previewed = kept_previews(previous, sources);
            } else if (auto const* r = std::get_if<request::StartPreview>(&request)) {
                sources = r->sources;
                previewed = r->sources;
            } else if (auto const* r = std::get_if<request::StartRecording>(&request)) {
                sources = r->sources;
                previewed = kept_previews(previous, sources);
            } else if (std::holds_alternative<request::Restart>(request)) {
                // Can happen when the session was ended for another reason before the queued
                // restart was handled.
                if (!previous)
                    co_return Error("Can't restart session after crash, no previous session found");
                sources = previous->sources;
                previewed = previous->previewed_sources;
            } else if (std::holds_alternative<request::StopPreview>(request)) {
                // Success without a session: there is nothing to stop, and the next step logs a
                // warning instead of failing.
                co_return Result<void> {};
            } else {
                co_return Error(
                    fmt::format("unexpected request in create_session_for_request: {}", request_name(request)));
            }

            // Read anew for each session, so a changed setting takes effect with the next one and
            // not in a running one.
            auto settings = co_await read_capture_settings();
            // The sources are copied into the arguments because the descriptor below takes the
            // originals by move.
            LocalCaptureArgs args { sources, service::queue_configuration::Balanced {},
                settings.preserve_original_cursor, settings.show_screen_capture_overlay };
            auto starting = m.context.start_service(std::move(args));
            ZV_CO_TRY(auto started, co_await std::move(starting));

            // The status is empty until the service reports one, so a new session does not count
            // as busy.
            SessionDescriptor descriptor { std::move(sources), std::move(previewed), std::nullopt };
            ZV_INFO(log_target, "Starting new local capture session (descriptor: {})", debug_text(descriptor));
            // Watched before the receiver is taken: an exit after that check
            // is seen by the session task.
            auto statuses = started->exit_watch();
            ZV_CO_TRY(auto messages, co_await started->take_receiver());

            auto executor = m.context.executor;
            // The task may queue messages at once, but the actor reads them after this handler has
            // returned, by which time the session member is set.
            rt::spawn(executor, "local-capture-service-events",
                handle_service_event(std::move(messages), m.own_service_messages, m.own_requests, std::move(statuses),
                    m.session_events));
            // The sources are copied for this task before the descriptor is moved into the
            // session; in the other order the list to clear would be empty.
            rt::spawn(
                executor, "local-capture-clear-diagnostics", clear_diagnostics(descriptor.sources, m.context.commands));
            m_session = Session { std::move(descriptor), std::move(started), std::nullopt };
            co_return Result<void> {};
        }

        // The store's two capture settings. The lock is awaited for a
        // second at most; a store held longer gives the defaults.
        asio::awaitable<CaptureSettings> read_capture_settings()
        {
            auto state = m.context.store_manager.state();
            // The common case: a free lock is read on the spot, with no task and no timer.
            if (auto guard = state->try_read()) {
                auto const& stored = (*guard)->store.root.settings;
                co_return CaptureSettings { stored.preserve_original_cursor, stored.show_screen_capture_overlay };
            }
            // The wait for the lock moves to its own task, and here just the reply is awaited.
            // When the time runs out, that task goes on by itself and its late answer is dropped.
            auto [reply, settings] = rt::oneshot<CaptureSettings>();
            rt::spawn(m.context.executor, "local-capture-read-settings", read_settings(state, std::move(reply)));
            auto read = co_await rt::select(settings, rt::Timeout::after(settings_read_limit));
            // A reply channel that ends without a value is treated like a timeout and gives the
            // defaults.
            if (read.index() == 0 && std::get<0>(read).has_value())
                co_return std::get<0>(read).value();
            ZV_ERROR(log_target,
                "Failed to read store manager view for local capture settings: the store stayed write-locked for {}s",
                settings_read_limit.count());
            co_return CaptureSettings {};
        }

        asio::awaitable<Result<void>> handle_capture_request(LocalCaptureRequest request)
        {
            // The service is not told. Clearing the list is what lets the expiry check, which runs
            // next, end the session unless a recording holds it.
            if (std::holds_alternative<request::StopPreview>(request)) {
                if (!m_session)
                    ZV_WARN(log_target, "Requested to stop preview for sources, but no session is running");
                else
                    m_session->descriptor.previewed_sources.clear();
                co_return Result<void> {};
            }
            // Choosing the session has already done all the work for these two.
            if (std::holds_alternative<request::PrepareSources>(request)
                || std::holds_alternative<request::Restart>(request))
                co_return Result<void> {};
            if (!m_session)
                co_return Error(fmt::format("no local capture session for {}", request_name(request)));
            auto& session = *m_session;
            if (auto* preview = std::get_if<request::StartPreview>(&request)) {
                // Previews add up: with A previewed, a request for B leaves A and B. A session
                // just created for this request already lists its sources, so nothing is added
                // twice.
                for (auto& spec : preview->sources) {
                    if (!contains(session.descriptor.previewed_sources, spec))
                        session.descriptor.previewed_sources.push_back(std::move(spec));
                }
                co_return Result<void> {};
            }
            // The stop carries when it was asked, on the machine's monotonic
            // clock, which the service reads too: the take's files end there,
            // however late this actor or the service comes to it.
            auto const* stop = std::get_if<request::StopRecording>(&request);
            // A stop without its own time, like the requests that do not use the value, falls back
            // to now. The message carries seconds as a double, so 12500 ms since the clock's epoch
            // becomes 12.5.
            auto const asked = stop && stop->asked ? *stop->asked : std::chrono::steady_clock::now();
            // The stop is the starting value, and start, pause and resume replace it below. A new
            // kind of request that reaches this point without a branch of its own would be sent as
            // a stop.
            LocalCaptureMainMessage message = main_message::StopRecordingAt {
                std::chrono::duration<double>(asked.time_since_epoch()).count() };
            if (auto* start = std::get_if<request::StartRecording>(&request)) {
                // Catches a start for other sources during a recording, where the busy session was
                // kept as it was. Sources A with a start for B ends here.
                if (!contains_all(session.descriptor.sources, start->sources))
                    co_return Error("Can't start recording, session does not have the required sources");
                message = main_message::StartRecording { source_ids(start->sources), std::move(start->options) };
            } else if (std::holds_alternative<request::PauseRecording>(request)) {
                message = main_message::PauseRecording {};
            } else if (std::holds_alternative<request::ResumeRecording>(request)) {
                message = main_message::ResumeRecording {};
            }
            // Noted before the message is moved into the send.
            bool starting = std::holds_alternative<main_message::StartRecording>(message);
            auto sending = session.service->send(std::move(message));
            ZV_CO_TRY_VOID(co_await std::move(sending));
            // The time is taken after the send has succeeded, so a start that never reached the
            // service does not keep the session alive.
            auto now = rt::clock_of(m.context.executor).now();
            if (starting && m_session)
                m_session->recording_sent = now;
            co_return Result<void> {};
        }

        // Ends a session that previews nothing and does not record. One
        // that was just asked to record is kept while the service may still
        // be starting it.
        asio::awaitable<void> expire()
        {
            if (!m_session || !m_session->descriptor.previewed_sources.empty())
                co_return;
            // Goes by the last status reported, so right after a stop request the session still
            // counts as busy until the service reports otherwise.
            if (m_session->descriptor.busy()) {
                ZV_DEBUG(log_target, "Local capture session is busy, not dropping");
                co_return;
            }
            auto now = rt::clock_of(m.context.executor).now();
            // Bridges the gap between sending a start and the first report of a recording, when a
            // session without previews would look idle. Once the window has passed with no such
            // report, the next expiry check may end the session.
            if (m_session && m_session->recording_sent && now - *m_session->recording_sent < recording_start_window) {
                ZV_DEBUG(log_target, "Local capture session is starting a recording, not dropping");
                co_return;
            }
            ZV_DEBUG(log_target, "Dropping expired local capture session");
            (void)co_await terminate_session();
        }

        // Gives back the ended session's descriptor, or an empty value if there was none, so that
        // the caller can carry its sources and previews over. An error means that the session is
        // still in place.
        asio::awaitable<Result<std::optional<SessionDescriptor>>> terminate_session()
        {
            // The descriptor can lag behind a crash: it still says recording though the process is
            // gone. The service is therefore asked directly, and the session is refused an end
            // just when it is both busy and running.
            if (m_session && m_session->descriptor.busy()) {
                auto status = co_await m_session->service->status();
                if (!status.is_exited())
                    co_return Error("Can't terminate a busy session that is still going");
            }
            ZV_DEBUG(log_target, "Terminating existing local capture session");
            if (!m_session)
                co_return std::optional<SessionDescriptor> {};
            // The session leaves the member before the wait below, so the actor's state already
            // shows none while the service shuts down.
            Session session = std::move(*m_session);
            m_session.reset();
            co_await session.service->terminate(LocalCaptureActorHandle::terminate_timeout);
            // An empty status tells listeners that no session is left. A failed send is logged and
            // not returned, because the caller still needs the descriptor.
            auto sent = m.session_events.send(event::StatusUpdate { std::nullopt });
            if (sent.is_error())
                ZV_ERROR(log_target, "Failed to forward status update to event channel: {}", sent.error().to_string());
            co_return std::optional<SessionDescriptor>(std::move(session.descriptor));
        }

        asio::awaitable<Result<void>> send_command(Kind kind)
        {
            auto command = command_of(std::move(kind));
            auto commands = m.context.commands;
            co_return co_await commands.send(std::move(command));
        }

        // Session events that cannot be sent come back as errors, while preview packets that are
        // lost are logged and count as handled. The order of the tests does not matter except for
        // the error packet, which is taken last without a test: a new message kind needs its own
        // branch before it, or std::get throws.
        asio::awaitable<Result<void>> handle_service_message(LocalCaptureServiceMessage message)
        {
            if (auto* ready = std::get_if<service_message::SourceReady>(&message)) {
                Kind kind = Kind::CaptureDiagnosticsReady { std::move(ready->source) };
                co_return co_await send_command(std::move(kind));
            }
            if (auto* medias = std::get_if<service_message::MediaUpdates>(&message)) {
                auto sent = m.session_events.send(
                    event::MediasFinalized { std::move(medias->updates), std::move(medias->context) });
                if (sent.is_error())
                    co_return std::move(sent).error().context("Failed to forward medias finalized to event channel");
                co_return Result<void> {};
            }
            if (auto* status = std::get_if<service_message::StatusUpdate>(&message)) {
                if (m_session) {
                    // Copied here, because the same status is moved into the event below. An
                    // update that comes after the session ended is still passed on.
                    m_session->descriptor.status = status->status;
                    // From here on the status itself protects the session, so the start window is
                    // no longer needed. Initializing or ready leaves it running.
                    if (m_session->descriptor.busy())
                        m_session->recording_sent.reset();
                } else {
                    ZV_WARN(log_target, "Received status update for non-existing session");
                }
                auto sent = m.session_events.send(event::StatusUpdate { std::move(status->status) });
                if (sent.is_error())
                    co_return std::move(sent).error().context("Failed to forward status update to event channel");
                co_return Result<void> {};
            }
            // A preview whose buffer is gone is logged by the consumer pool
            // (at doubling counts per slot), not again here.
            if (auto* video = std::get_if<service_message::PreviewVideoPacket>(&message)) {
                // A packet that cannot be opened is dropped and the handler returns success, so
                // the loop does not report it a second time.
                auto opened = sample::video::receive(std::move(video->packet), m.context.pool);
                if (opened.sample.is_error()) {
                    if (!opened.logged)
                        ZV_WARN(log_target, "Failed to deserialize video packet from local capture preview actor: {}",
                            opened.sample.error().to_string());
                    co_return Result<void> {};
                }
                // Goes out on the preview channel, apart from the session events. The descriptor's
                // preview list is not consulted here.
                auto sent = m.events.send(event::PreviewVideoPacket { std::move(video->source), std::move(opened.sample).value() });
                if (sent.is_error())
                    ZV_ERROR(log_target, "Failed to forward video packet to local capture preview actor: {}",
                        sent.error().to_string());
                co_return Result<void> {};
            }
            if (auto* audio = std::get_if<service_message::PreviewAudioPacket>(&message)) {
                auto opened = sample::audio::receive(std::move(audio->packet), m.context.pool);
                if (opened.sample.is_error()) {
                    if (!opened.logged)
                        ZV_WARN(log_target, "Failed to deserialize audio packet from local capture preview actor: {}",
                            opened.sample.error().to_string());
                    co_return Result<void> {};
                }
                auto sent = m.events.send(event::PreviewAudioPacket { std::move(audio->source), std::move(opened.sample).value() });
                if (sent.is_error())
                    ZV_ERROR(log_target, "Failed to forward audio packet to local capture preview actor: {}",
                        sent.error().to_string());
                co_return Result<void> {};
            }
            if (auto* note = std::get_if<service_message::SourceNote>(&message)) {
                // No failure: the source records on. Told by the service
                // once per source and take.
                ZV_WARN(log_target, "Note on source {} in the recording: {}", note->source, note->note);
                // The note is shown by way of the same diagnostics command as an error, but it
                // does not mark the capture as ended. The source is copied, the text moved.
                Kind diagnostics = Kind::CaptureDiagnosticsError { note->source, std::move(note->note) };
                ZV_CO_TRY_VOID(co_await send_command(std::move(diagnostics)));
                co_return Result<void> {};
            }
            auto& packet = std::get<service_message::ErrorPacket>(message);
            // Shared and constant, because the event takes a reference to the same error that the
            // checks below still read.
            auto error = std::make_shared<LocalCaptureError const>(std::move(packet.error));
            // An error without a source does not count. One ended source is enough to mark the
            // whole session, which makes the next start of a recording open a new one, unless the
            // session is busy.
            if (m_session && packet.source && ends_capture(*error))
                m_session->capture_ended = true;
            // Listeners come first: if this send fails, the commands below are not sent.
            auto sent = m.session_events.send(event::ErrorPacket { packet.source, error });
            if (sent.is_error())
                co_return std::move(sent).error().context("Failed to forward error packet to event channel");
            // This notice goes out whether or not a source is named; the diagnostics entry below
            // needs a source to be filed under.
            if (std::holds_alternative<capture_error::MacSCKTimeout>(*error)) {
                Kind notify = Kind::CaptureMacSckTimeoutNotify {};
                ZV_CO_TRY_VOID(co_await send_command(std::move(notify)));
            }
            if (packet.source) {
                Kind diagnostics = Kind::CaptureDiagnosticsError { *packet.source, diagnostics_text(*error) };
                ZV_CO_TRY_VOID(co_await send_command(std::move(diagnostics)));
            }
            co_return Result<void> {};
        }

        ActorParts m;
        // Empty before the first session and again once one has been ended. Handlers must test it,
        // since messages can still arrive after that.
        std::optional<Session> m_session;
    };

}

// Paused counts as busy, because the take is still open. Initializing, ready and no status at all
// do not.
bool SessionDescriptor::busy() const
{
    return status
        && (std::holds_alternative<capture_status::Recording>(*status)
            || std::holds_alternative<capture_status::Paused>(*status));
}

std::string debug_text(SessionDescriptor const& descriptor)
{
    return fmt::format("SessionDescriptor {{ sources: {}, previewed_sources: {}, status: {} }}",
        debug_text(descriptor.sources), debug_text(descriptor.previewed_sources), debug_text(descriptor.status));
}

// Order and duplicates make no difference, and an empty `wanted` is contained in any list.
bool contains_all(SourceSpecs const& have, SourceSpecs const& wanted)
{
    return std::all_of(wanted.begin(), wanted.end(), [&](auto const& spec) { return contains(have, spec); });
}

// The text for people; `diagnostics_text` gives the technical form of the same error.
std::string user_text(LocalCaptureError const& error)
{
    if (auto const* other = std::get_if<capture_error::Other>(&error))
        return avbind::in_words(other->message);
    if (auto const* refused = std::get_if<capture_error::StartRefused>(&error))
        return avbind::in_words(refused->reason);
    if (auto const* stalled = std::get_if<capture_error::Stalled>(&error))
        return stall_text(stalled->seconds);
    // Looked up by the variant's index, so the entries must keep the order of its first four
    // kinds. The kinds with text or numbers of their own return above; a further kind needs a
    // branch there, or the index runs past the table.
    static constexpr std::string_view texts[] = { "The source was not found.", "The source did not start in time.",
        "The source stopped sending pictures or sound.", "The screen capture stopped answering." };
    return std::string(texts[error.index()]);
}

// Rounded to whole seconds: 12.4 reads as "12 s".
std::string stall_text(double seconds)
{
    return fmt::format("The capture stood still for {:.0f} s and then went on: the recording goes on, with a gap "
                       "of that length.",
        seconds);
}

// Gives the take's id for a refused start and nothing for any other kind, so a caller can tell
// which take an error belongs to.
std::optional<std::string> refused_take(LocalCaptureError const& error)
{
    if (auto const* refused = std::get_if<capture_error::StartRefused>(&error))
        return refused->take_id;
    return std::nullopt;
}

namespace {
    // The words of an `Other` error, empty for any other kind.
    std::string_view other_message(LocalCaptureError const& error)
    {
        auto const* other = std::get_if<capture_error::Other>(&error);
        // The view points into the error's own string, so it must not be kept longer than the
        // error.
        return other ? std::string_view(other->message) : std::string_view();
    }
}

// There is no error kind for this: it is told by the opening words of the message. The constant is
// shared with the service's header, so the wording must be changed there and not here.
bool ends_capture(LocalCaptureError const& error)
{
    return other_message(error).starts_with(::zevrat::service::services::local_capture::capture_ended);
}

// Unlike its neighbours, this looks for the words anywhere in the message, so they may follow
// other text.
bool loses_sound(LocalCaptureError const& error)
{
    return other_message(error).find(::zevrat::service::services::local_capture::sound_lost) != std::string_view::npos;
}

bool fails_cursor_track(LocalCaptureError const& error)
{
    return other_message(error).starts_with(::zevrat::service::services::local_capture::cursor_track_failed);
}

// The reason must match in full; a refusal with any words added counts as an ordinary one.
bool stopped_before_start(LocalCaptureError const& error)
{
    using ::zevrat::service::services::local_capture::start_superseded;
    auto const* refused = std::get_if<capture_error::StartRefused>(&error);
    return refused && refused->reason == start_superseded;
}

// Names the kind and keeps the raw message in quotes, where `user_text` puts it into words.
std::string diagnostics_text(LocalCaptureError const& error)
{
    if (auto const* other = std::get_if<capture_error::Other>(&error))
        return "Other(" + quoted_text(other->message) + ")";
    if (auto const* refused = std::get_if<capture_error::StartRefused>(&error))
        return "StartRefused(" + quoted_text(refused->reason) + ")";
    // One decimal is kept here: 12.34 gives "Stalled(12.3)".
    if (auto const* stalled = std::get_if<capture_error::Stalled>(&error))
        return fmt::format("Stalled({:.1f})", stalled->seconds);
    // Bound to the order of the variant's kinds in the same way as the table in `user_text`; the
    // two must be changed together.
    static constexpr std::string_view names[]
        = { "SourceNotFound", "InitializationSourceTimeout", "ReadySourcePacketTimeout", "MacSCKTimeout" };
    return std::string(names[error.index()]);
}

// The actor lives in this coroutine's frame, so it lasts as long as its loop, and the parts are
// taken by value to be owned by it.
asio::awaitable<void> run_actor(ActorParts parts)
{
    Actor actor(std::move(parts));
    co_await actor.run();
}

}
