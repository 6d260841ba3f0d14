/*
 * Runs one playback session at a time in a single coroutine, which takes requests, service
 * messages and store updates one after another. Registering a project starts a service and sends
 * it a store snapshot; store patches and transport commands follow on the same channel. What the
 * service reports goes to the store, the window and the file watch. Its messages carry the
 * service's number, so late ones from an earlier service are told apart. Session and pending
 * restart are changed by this coroutine alone and need no lock. A crash drops the session and
 * starts a new one, at once or after a back-off.
 */
#include "process/main/runtime/actors/playback/playback_actor.hpp"

#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"
#include "process/main/runtime/actors/window/sample_frame.hpp"
#include "service/handle.hpp"
#include "util/wait.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/rt/unbounded.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/tasks/media_file.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace zevrat::process::main::runtime::actors::playback {

namespace {

    // `Sent` is the success. The verb fills the text, so "register" on a full queue gives "Failed
    // to register playback actor, channel is full".
    Result<void> queued(rt::TrySend sent, std::string_view verb)
    {
        if (sent == rt::TrySend::Full)
            return Error(fmt::format("Failed to {} playback actor, channel is full", verb));
        if (sent == rt::TrySend::Closed)
            return Error(fmt::format("Failed to {} playback actor, channel is closed", verb));
        return {};
    }

}

Result<void> PlaybackActorHandle::register_project(std::string project_id) const
{
    // Does not wait for room: a full queue is an error for the caller, unlike the transport
    // requests below, which go through `send` and wait.
    return queued(m_requests.try_send(PlaybackActorRequest(request::Register { std::move(project_id) })), "register");
}

Result<void> PlaybackActorHandle::unregister_project(std::string project_id) const
{
    return queued(
        m_requests.try_send(PlaybackActorRequest(request::Unregister { std::move(project_id) })), "unregister");
}

asio::awaitable<Result<void>> PlaybackActorHandle::send(PlaybackActorRequest request) const
{
    // The sender is copied into the coroutine's frame, so waiting for room does not depend on the
    // handle staying alive.
    auto requests = m_requests;
    co_return co_await requests.send(std::move(request));
}

asio::awaitable<Result<void>> PlaybackActorHandle::play(std::string project_id) const
{
    // Not a coroutine itself: the request moves into the frame of `send`, and that awaitable is
    // handed on.
    return send(PlaybackActorRequest(request::Play { std::move(project_id) }));
}

asio::awaitable<Result<void>> PlaybackActorHandle::pause(std::string project_id) const
{
    return send(PlaybackActorRequest(request::Pause { std::move(project_id) }));
}

asio::awaitable<Result<void>> PlaybackActorHandle::seek(std::string project_id, double time) const
{
    return send(PlaybackActorRequest(request::Seek { std::move(project_id), time }));
}

asio::awaitable<Result<void>> PlaybackActorHandle::set_parameter(
    std::string project_id, std::string key, std::string value) const
{
    return send(
        PlaybackActorRequest(request::SetParameter { std::move(project_id), std::move(key), std::move(value) }));
}

asio::awaitable<Result<void>> PlaybackActorHandle::restart() const
{
    return send(PlaybackActorRequest(request::Restart {}));
}

namespace {

    // The project a transport request names, if it names one.
    std::string const* transport_project(PlaybackActorRequest const& request)
    {
        // The returned pointer points into `request` and is valid only as long as the request is
        // neither moved nor destroyed.
        if (auto const* play = std::get_if<request::Play>(&request))
            return &play->project_id;
        if (auto const* pause = std::get_if<request::Pause>(&request))
            return &pause->project_id;
        if (auto const* seek = std::get_if<request::Seek>(&request))
            return &seek->project_id;
        if (auto const* parameter = std::get_if<request::SetParameter>(&request))
            return &parameter->project_id;
        // A restart may name no project; it then gives null, as the requests that are no transport
        // do, and applies to whatever session there is.
        if (auto const* restart = std::get_if<request::Restart>(&request); restart && restart->project_id)
            return &*restart->project_id;
        return nullptr;
    }

    using zevrat::service::PlaybackKind;
    using zevrat::service::PlaybackMainMessage;
    using zevrat::service::ServiceHandle;
    using zevrat::service::ServiceStatus;
    using Kind = store::commands::CommandKind;
    namespace main_message = zevrat::service::playback_main;
    namespace service_message = zevrat::service::playback_service;

    // What a play the service stopped for want of shared memory tells, after
    // the service's words.
    constexpr char const* stopped_title = "Playback stopped";
    // Begins with a space because it is appended directly to the service's error text.
    constexpr char const* stopped_cause
        = " Playback was paused there; it plays again once the shared memory can hold what it plays.";

    // One running service with the last state it reported. It can be moved but not copied, since
    // it owns the service and the watch; destroying it also stops the watch.
    struct Session {
        std::string project_id;
        std::unique_ptr<PlaybackService> service;
        // When the service was started, for the back-off.
        rt::TimePoint started;
        // Tells this session's watcher's requests from those of earlier services.
        std::uint64_t service_number = 0;
        // The last reported position in seconds, or the position a restart will seek to. A crash
        // restarts the session from here.
        double time = 0;
        double duration = 0;
        // Both an empty optional and a null pointer mean that there is no metadata;
        // `send_playback_update` tests for the two.
        std::optional<std::shared_ptr<capture::VideoMetadata const>> video_metadata;
        // Starts as `Paused` and follows the service's reports, so a session made by a restart
        // counts as paused until its service says otherwise.
        store::PlaybackStatus status = store::PlaybackStatus::Paused;
        // Looks at its medias' files while it plays.
        PlayWatch watch;
        // The latest frame the window painted, sent to the service with the
        // next frame.
        std::shared_ptr<window::LatestPaint> painted = std::make_shared<window::LatestPaint>();
    };

    // A crashed service waiting for its next start.
    struct PendingRestart {
        std::string project_id;
        // The position the crashed session had, sought to once the new service runs.
        double time = 0;
        rt::TimePoint at;
    };

    // Puts the real service handle behind the `PlaybackService` interface, so that the actor
    // treats it like one supplied through `PlaybackActorOptions::spawn_service`. Its methods hand
    // on the handle's own awaitables, so the object has to outlive each call that is being
    // awaited.
    class ServiceHandlePlayback final : public PlaybackService {
    public:
        explicit ServiceHandlePlayback(ServiceHandle<PlaybackKind> handle)
            : m_handle(std::move(handle))
        {
        }
        asio::awaitable<Result<void>> send(PlaybackMainMessage message) override
        {
            return m_handle.send(std::move(message));
        }
        asio::awaitable<Result<rt::Receiver<zevrat::service::PlaybackServiceMessage>>> take_receiver() override
        {
            return m_handle.take_receiver();
        }
        asio::awaitable<ServiceStatus> status() override { return m_handle.status(); }

    private:
        ServiceHandle<PlaybackKind> m_handle;
    };

    store::VideoMetadata store_metadata(capture::VideoMetadata const& layers)
    {
        // Metadata without layers gives an empty list, which is not the same as no metadata at
        // all. Width, height and border radius are cast to the store's 32-bit signed type.
        store::VideoMetadata out;
        for (auto const& box : layers.layers)
            out.layers.push_back(store::VideoLayerMetadata { box.layer, box.x, box.y,
                static_cast<std::int32_t>(box.width), static_cast<std::int32_t>(box.height),
                static_cast<std::int32_t>(box.border_radius), box.hide_on_cursor_overlap });
        return out;
    }

    // Forwards one service's messages to the actor, never waiting, and says
    // when they have ended. A wait here would close a circle: the actor waits
    // for room in the service's queue while it sends a request, the service's
    // handle forwards nothing to the service while its message to us waits
    // for this task, and this task would wait for the actor.
    asio::awaitable<void> watch_service(rt::Receiver<zevrat::service::PlaybackServiceMessage> messages,
        rt::UnboundedSender<PlaybackActorRequest> actor, std::uint64_t service)
    {
        for (;;) {
            auto message = co_await messages.recv();
            if (!message)
                break;
            // The service's number goes with each message, because the actor may have moved on to
            // another service by the time it reads it.
            PlaybackActorRequest forwarded { request::ServiceMessage { service, std::move(*message) } };
            auto sent = actor.send(std::move(forwarded));
            // The send does not wait for room, so a failure means that the actor's queue has
            // ended. There is then nobody to tell about the service's end either, and the watcher
            // leaves.
            if (!sent) {
                ZV_ERROR(
                    log_target, "Failed to forward service message to playback actor: {}", sent.error().to_string());
                co_return;
            }
        }
        ZV_DEBUG(log_target, "Playback service handle closed");
        // Sent through the same queue as the messages, so the actor sees everything the service
        // said before it learns that the service has ended.
        PlaybackActorRequest closed { request::ServiceClosed { service } };
        auto sent = actor.send(std::move(closed));
        if (!sent)
            ZV_ERROR(log_target, "Failed to request service restart from playback actor: {}", sent.error().to_string());
    }

    // Holds the session, the pending restart and the queues. `run` awaits each handler to its end
    // before it selects again, so a handler finds the session unchanged by other requests across
    // its own suspensions.
    class Actor {
    public:
        Actor(PlaybackActorContext context, PlaybackActorOptions options, rt::Sender<PlaybackActorRequest> self,
            rt::Receiver<PlaybackActorRequest> requests, rt::BroadcastReceiver<store::StoreUpdate> updates)
            : m_context(std::move(context))
            , m_options(options)
            , m_self(std::move(self))
            , m_requests(std::move(requests))
            , m_updates(std::move(updates))
        {
            // Made here rather than passed in: only the watchers and the file watch get copies of
            // the sender, and both tag what they send with a service number.
            auto [sender, receiver] = rt::unbounded<PlaybackActorRequest>();
            m_from_services = std::move(sender);
            m_service_messages = std::move(receiver);
        }

        asio::awaitable<void> run()
        {
            // Each round waits for one event and handles it completely. The restart deadline takes
            // part in the select only while a restart is pending; the event's index follows the
            // order of the select's arguments. Service messages and handle requests end in the
            // same `on_request`.
            for (;;) {
                bool go_on = true;
                if (m_pending) {
                    auto event = co_await rt::select(
                        m_requests, m_service_messages, m_updates, rt::Timeout::at(m_pending->at));
                    if (event.index() == 0)
                        go_on = co_await on_request(std::move(std::get<0>(event)));
                    else if (event.index() == 1)
                        go_on = co_await on_request(std::move(std::get<1>(event)));
                    else if (event.index() == 2)
                        go_on = co_await on_update(std::move(std::get<2>(event)));
                    else
                        co_await restart_pending();
                } else {
                    auto event = co_await rt::select(m_requests, m_service_messages, m_updates);
                    if (event.index() == 0)
                        go_on = co_await on_request(std::move(std::get<0>(event)));
                    else if (event.index() == 1)
                        go_on = co_await on_request(std::move(std::get<1>(event)));
                    else
                        go_on = co_await on_update(std::move(std::get<2>(event)));
                }
                if (!go_on)
                    co_return;
            }
        }

    private:
        asio::awaitable<bool> on_request(std::optional<PlaybackActorRequest> request)
        {
            if (!request) {
                ZV_DEBUG(log_target, "Playback actor request channel closed");
                co_return false;
            }
            // A failed request is logged and the actor goes on; only a closed queue makes this
            // method answer false and end the loop.
            auto handled = co_await handle(std::move(*request));
            if (!handled)
                ZV_ERROR(log_target, "Failed to handle playback actor request: {}", handled.error().to_string());
            co_return true;
        }

        asio::awaitable<bool> on_update(rt::BroadcastRecv<store::StoreUpdate> update)
        {
            if (std::holds_alternative<rt::Closed>(update)) {
                ZV_DEBUG(log_target, "Playback actor store update channel closed");
                co_return false;
            }
            // Some patches were lost, so the ones that follow would build on a state the service
            // does not have. A full snapshot takes their place.
            if (auto* lagged = std::get_if<rt::Lagged>(&update)) {
                ZV_WARN(log_target, "Playback actor store update lagged by {} messages, resending snapshot...",
                    lagged->missed);
                auto snapshot = co_await m_context.store_manager.snapshot();
                // Without a session nobody needs the snapshot: the next `start_session` takes one
                // of its own.
                if (!m_session)
                    co_return true;
                PlaybackMainMessage message { main_message::StoreSnapshot { std::move(snapshot) } };
                auto sent = co_await m_session->service->send(std::move(message));
                if (!sent)
                    ZV_ERROR(
                        log_target, "Failed to send store snapshot to playback service: {}", sent.error().to_string());
                co_return true;
            }
            auto& value = std::get<store::StoreUpdate>(update);
            auto* records = std::get_if<std::vector<store::GenericPatchRecord>>(&value);
            // The other kinds of update are of no use to the service, and without a session there
            // is no one to send patches to.
            if (!records || !m_session)
                co_return true;
            PlaybackMainMessage message { main_message::StorePatch { std::move(*records) } };
            auto sent = co_await m_session->service->send(std::move(message));
            if (!sent)
                ZV_ERROR(log_target, "Failed to handle store update in playback actor: {}", sent.error().to_string());
            co_return true;
        }

        // Where a `Ready` media of the project is not a file where the store
        // names it (its folder moved, not yet followed), follows the folders
        // and hands the service the store patches that brought, so that the
        // request after it reads the files where they are.
        asio::awaitable<void> follow_folder(std::string const& project_id)
        {
            // The folders are followed only when a file is really missing and the context supplies
            // a way to do so; otherwise the check below runs directly on the locations the store
            // has.
            if (m_context.follow_folders && co_await misses_a_file(project_id)) {
                co_await m_context.follow_folders();
                if (!co_await hand_over_updates())
                    co_return;
            }
            (void)co_await check_files(project_id);
        }

        // Hands the service the store patches waiting for it; false once the
        // store's updates have ended.
        asio::awaitable<bool> hand_over_updates()
        {
            // Takes what is waiting without suspending for more, so the loop ends as soon as the
            // queue is empty. Each update goes through `on_update`, so a lag found here also leads
            // to a new snapshot.
            while (auto update = m_updates.try_recv())
                if (!co_await on_update(std::move(*update)))
                    co_return false;
            co_return true;
        }

        // A `Ready` media whose file is still not where the store names it
        // turns `Error`, and the user is told which file was looked for
        // where, rather than the renderer meeting it; one that turned
        // `Error` so and whose file is there again is `Ready` again. The
        // service has the new statuses before the request that asked.
        // Whether a media turned `Error`.
        struct Change {
            std::string media_id;
            std::string location;
            // True when the file passed its check. It decides the new status: true gives `Ready`,
            // false gives `Error`.
            bool found = false;
            std::string why; // the check's reason where the file is there but not the recording
        };

        asio::awaitable<bool> check_files(std::string const& project_id)
        {
            // A media whose file was away or damaged is looked at again as
            // every reader of a recording looks at it, its file found by its
            // id whatever its extension (one put back as ".mov" where ".mp4"
            // was recorded plays too).
            {
                // A first pass by the media code may already change statuses and locations in the
                // store. The list below is read after it, so it starts from what that pass left.
                auto commands = m_context.commands;
                auto const check = media::recording_check(m_options.check_recording);
                co_await media::look_again(m_context.store_manager, commands, check, project_id);
                // The service has what it found before the request that asked.
                if (!co_await hand_over_updates())
                    co_return false;
            }
            struct Looked {
                Change change;
                // Set when the media is in `Error` because of an earlier file check, as opposed to
                // being `Ready`.
                bool ours = false;
                store::Media media;
            };
            std::vector<Looked> looked;
            {
                // The guard lives only in this block. Everything the check needs is copied out, so
                // no file is read while the store's lock is held.
                auto state = co_await m_context.store_manager.state()->read();
                auto const* project = store::find_project(state->store.root, project_id);
                if (!project)
                    co_return false;
                for (auto const& [id, media] : project->medias) {
                    if (!media.location)
                        continue;
                    auto const* failed = media.status.get_if<store::MediaStatus::Error>();
                    // The origin of an error is recognised by how its text begins. Changing these
                    // prefixes, or building the error without them, would leave such a media in
                    // `Error` when its file returns.
                    bool const ours = failed
                        && (failed->error.starts_with(recovery::file_not_found_text)
                            || failed->error.starts_with(recovery::damaged_file_text));
                    // A media in `Error` for some other reason is left alone, as is one in another
                    // state: a file that is present says nothing about those.
                    if (!ours && !media.status.is<store::MediaStatus::Ready>())
                        continue;
                    looked.push_back(Looked { Change { id, *media.location }, ours, media });
                }
            }
            // Each file is checked as every reader of a recording checks it,
            // off the store's lock (a file's answer is kept while it is
            // unchanged, so a play's check reads only what changed).
            auto checked = co_await rt::spawn_blocking([looked = std::move(looked), check = m_options.check_recording]() mutable {
                for (auto& one : looked) {
                    std::filesystem::path const path(path_text_to_bytes(one.change.location));
                    std::error_code code;
                    bool const there = std::filesystem::is_regular_file(path, code);
                    // The "absent" error only marks the failure; its text is not kept, and `why`
                    // stays empty for a missing file. `apply_changes` uses that to tell a missing
                    // file from a damaged one.
                    auto recording = there ? check(path, tasks::expectation_of(one.media)) : Result<void>(Error("absent"));
                    one.change.found = !recording.is_error();
                    if (there && recording.is_error())
                        one.change.why = recording.error().to_string();
                }
                return looked;
            });
            std::vector<Change> changes;
            // Equal flags mean that the status no longer fits. A media in `Error` by us (`ours`
            // true) with its file found goes back to `Ready`; a `Ready` one (`ours` false) with
            // its file not found turns `Error`. When the flags differ, the status is right already
            // and no command is sent.
            for (auto& one : checked)
                if (one.change.found == one.ours)
                    changes.push_back(std::move(one.change));
            co_return co_await apply_changes(project_id, std::move(changes));
        }

        // Sets the statuses `changes` found and tells each media turned
        // `Error`, once; whether one turned so.
        asio::awaitable<bool> apply_changes(std::string const& project_id, std::vector<Change> changes)
        {
            if (changes.empty())
                co_return false;
            for (auto const& change : changes) {
                // Three outcomes: found gives `Ready`, not found without a reason gives the "file
                // not found" error, and not found with a reason gives the damaged file error. The
                // damaged text starts with the prefix that `check_files` later looks for.
                store::MediaStatus status = change.found ? store::MediaStatus(store::MediaStatus::Ready {})
                    : change.why.empty()
                    ? store::MediaStatus(store::MediaStatus::Error { recovery::file_not_found(change.location) })
                    : store::MediaStatus(
                        store::MediaStatus::Error { std::string(recovery::damaged_file_text) + change.why });
                store::commands::GenericCommand command { Kind(Kind::MediaStatusUpdate { std::move(status) }) };
                command.scope = store::Scope(store::MediaScope { change.media_id, project_id });
                // A command that cannot be sent ends the whole pass with false; the changes after
                // it are not applied and their notifications are not sent.
                if (auto sent = co_await m_context.commands.send(std::move(command)); !sent) {
                    ZV_ERROR(log_target, "Failed to set the status of media {}: {}", change.media_id,
                        sent.error().to_string());
                    co_return false;
                }
                // A file that is back is only logged; notifications are for the two kinds of
                // failure below.
                if (change.found) {
                    ZV_INFO(log_target, "The file of media {} is there again: {}", change.media_id,
                        quoted_text(change.location));
                    continue;
                }
                if (!change.why.empty()) {
                    ZV_WARN(log_target, "The file of media {} is not its recording: {}", change.media_id, change.why);
                    co_await notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                        "Recording cannot be played",
                        change.why + ": it does not play until its file is there again and whole.");
                    continue;
                }
                ZV_WARN(log_target, "The file of media {} is not where the project names it: {}", change.media_id,
                    quoted_text(change.location));
                co_await notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                    "Recording not found",
                    "The recording's file was looked for at " + quoted_text(change.location)
                        + " and is not there (its folder renamed or moved, or the file moved out): it does not play "
                          "until its file is there again.");
            }
            // The statuses reach the service before the request that found them.
            std::function<std::optional<bool>(store::Store const&)> applied
                = [project_id, changes](store::Store const& store) -> std::optional<bool> {
                // Returns no value while a status still differs from what was sent, which keeps
                // the wait going. A project or media that has been removed counts as done, because
                // its status can no longer arrive.
                auto const* project = store::find_project(store.root, project_id);
                if (!project)
                    return true;
                for (auto const& change : changes) {
                    auto media = project->medias.find(change.media_id);
                    if (media != project->medias.end()
                        && media->second.status.is<store::MediaStatus::Ready>() != change.found)
                        return std::nullopt;
                }
                return true;
            };
            using namespace std::chrono_literals;
            // Sending a command only queues it, so the store may change later. The wait is limited
            // to one second; on a timeout the actor logs it and goes on with the patches that have
            // arrived.
            auto waited = co_await util::wait::wait_for_condition<bool>(m_context.store_manager, 1s, std::move(applied));
            if (!waited)
                ZV_WARN(log_target, "The medias' statuses did not reach the store in time: {}", waited.error().to_string());
            (void)co_await hand_over_updates();
            // Medias that turned `Ready` again do not count: with one file back and one missing
            // the answer is true, with only files back it is false.
            co_return std::any_of(changes.begin(), changes.end(), [](Change const& change) { return !change.found; });
        }

        asio::awaitable<bool> misses_a_file(std::string const& project_id)
        {
            std::vector<std::string> locations;
            {
                // The locations are copied under the lock and tested after it is released, so a
                // slow disk does not hold up the store.
                auto state = co_await m_context.store_manager.state()->read();
                auto const* project = store::find_project(state->store.root, project_id);
                if (!project)
                    co_return false;
                for (auto const& [id, media] : project->medias)
                    if (media.location && media.status.is<store::MediaStatus::Ready>())
                        locations.push_back(*media.location);
            }
            co_return std::any_of(locations.begin(), locations.end(), [](std::string const& location) {
                std::error_code failed;
                // The error code overload does not throw; a location that cannot be examined
                // counts as missing. Only presence is tested here, while the contents are checked
                // in `check_files`.
                return !std::filesystem::is_regular_file(path_text_to_bytes(location), failed);
            });
        }

        // Needs a session: `m_session` is used without a test, so each caller makes sure of it
        // first.
        asio::awaitable<Result<void>> send_to_service(PlaybackMainMessage message)
        {
            co_return co_await m_session->service->send(std::move(message));
        }

        // The order of the tests matters. Registering, unregistering and the service's own
        // messages come first, as they do not depend on the registered project. Transport requests
        // for another project are then turned away. A restart is handled before the test for a
        // session, because after a crash there may be only a pending restart.
        asio::awaitable<Result<void>> handle(PlaybackActorRequest request)
        {
            if (auto* reg = std::get_if<request::Register>(&request)) {
                // Registering the project that is already running keeps its service and position;
                // it is no restart.
                if (m_session && m_session->project_id == reg->project_id)
                    co_return Result<void> {};
                co_await follow_folder(reg->project_id);
                // Started first: a failed start keeps the old session.
                ZV_CO_TRY(auto session, co_await start_session(reg->project_id));
                // The new session replaces a pending restart, whichever project that was for, and
                // the back-off begins again from a restart without delay.
                m_pending.reset();
                m_backoff.reset();
                // The assignment also lets go of the old session's service and stops its file
                // watch.
                m_session = std::move(session);
                co_return Result<void> {};
            }
            if (auto* unreg = std::get_if<request::Unregister>(&request)) {
                // A project waiting for its restart has no session, so the wait has to be dropped
                // here; otherwise the service would come back for a project that is no longer
                // registered.
                if (m_pending && m_pending->project_id == unreg->project_id) {
                    m_pending.reset();
                    m_backoff.reset();
                }
                if (!m_session)
                    co_return Result<void> {};
                if (m_session->project_id != unreg->project_id) {
                    ZV_WARN(log_target,
                        "Attempted to unregister project {} from playback actor, but it is not registered",
                        unreg->project_id);
                    co_return Result<void> {};
                }
                m_session.reset();
                co_return Result<void> {};
            }
            if (auto* message = std::get_if<request::ServiceMessage>(&request))
                co_return co_await on_service_message(message->service, std::move(message->message));
            if (auto* closed = std::get_if<request::ServiceClosed>(&request))
                co_return co_await on_service_closed(closed->service);
            if (auto* failed = std::get_if<request::FilesFailed>(&request))
                co_return co_await on_files_failed(std::move(*failed));
            // Applies only while a session exists. Without one, a transport request goes on to the
            // tests below, where all but a restart end quietly.
            if (auto const* named = transport_project(request);
                named && m_session && m_session->project_id != *named) {
                ZV_WARN(log_target, "Playback request for project {}, which is not the registered one", *named);
                co_return Result<void> {};
            }
            if (std::holds_alternative<request::Restart>(request))
                co_return co_await restart();
            if (!m_session)
                co_return Result<void> {};
            // Both may make the service read files, so missing ones are looked for, and their
            // statuses sent ahead, before the request itself. A pause or a parameter goes straight
            // through.
            if (std::holds_alternative<request::Play>(request) || std::holds_alternative<request::Seek>(request))
                co_await follow_folder(m_session->project_id);
            if (!m_session)
                co_return Result<void> {};
            // A play after the end starts from the beginning: the session
            // judges that in its own order of requests.
            if (std::holds_alternative<request::Play>(request)) {
                PlaybackMainMessage play { main_message::Play {} };
                co_return co_await send_to_service(std::move(play));
            }
            if (std::holds_alternative<request::Pause>(request)) {
                PlaybackMainMessage pause { main_message::Pause {} };
                co_return co_await send_to_service(std::move(pause));
            }
            if (auto* seek = std::get_if<request::Seek>(&request)) {
                PlaybackMainMessage message { main_message::Seek { seek->time } };
                co_return co_await send_to_service(std::move(message));
            }
            // The one kind left at this point. A new request type needs its own branch above, or
            // `std::get` would throw here.
            auto& parameter = std::get<request::SetParameter>(request);
            PlaybackMainMessage message { main_message::SetParameter {
                std::move(parameter.key), std::move(parameter.value) } };
            co_return co_await send_to_service(std::move(message));
        }

        // While it plays, the files of the project's `Ready` medias are
        // looked at as at a play's start, every `look_period`, by the
        // session's watch: a file deleted, moved out, cut, replaced or made
        // unreadable under the play turns its media `Error`, told once, and
        // the play pauses there rather than showing what is left of the
        // timeline; the next play looks again, and plays once the file is
        // back. A paused play is not watched.
        void follow_play()
        {
            auto& session = *m_session;
            // The project's `Ready` medias.
            auto watched = [&]() -> PlayWatch::Watched {
                // This lambda is a coroutine that reads its captures after suspensions. The watch
                // keeps the function object for as long as it awaits the result, so those captures
                // stay valid.
                auto files = [store = m_context.store_manager,
                                 project_id = session.project_id]() -> asio::awaitable<std::vector<WatchedFile>> {
                    std::vector<WatchedFile> files;
                    auto state = co_await store.state()->read();
                    if (auto const* project = store::find_project(state->store.root, project_id))
                        for (auto const& [id, media] : project->medias)
                            if (media.location && media.status.is<store::MediaStatus::Ready>())
                                files.push_back(WatchedFile { id, *media.location, tasks::expectation_of(media) });
                    co_return files;
                };
                // Uses the unbounded queue, so the watch does not wait for the actor. The captured
                // number ties the findings to this session, and false after the queue has ended
                // makes the watch stop.
                auto post = [actor = m_from_services, service = session.service_number](
                                std::vector<FailedFile> failed) mutable {
                    PlaybackActorRequest found { request::FilesFailed { service, std::move(failed) } };
                    return static_cast<bool>(actor.send(std::move(found)));
                };
                return { std::move(files), std::move(post) };
            };
            // Called after every state report. `follow` leaves a running watch as it is, so
            // repeated `Playing` reports do not start a second one.
            session.watch.follow(session.status == store::PlaybackStatus::Playing, m_context.executor,
                m_options.look_period, m_options.check_recording, watched);
        }

        // What a look of the watch found, for a play still playing: each
        // media still `Ready` at that place turns `Error` and is told, and
        // the play pauses.
        asio::awaitable<Result<void>> on_files_failed(request::FilesFailed found)
        {
            // The message may have waited in the queue. Findings from an earlier service, or for a
            // play that has paused since, are dropped; the next play checks the files itself.
            if (!m_session || m_session->service_number != found.service
                || m_session->status != store::PlaybackStatus::Playing)
                co_return Result<void> {};
            auto const project_id = m_session->project_id;
            std::vector<Change> changes;
            {
                // Another look may have turned it already, and told it.
                auto state = co_await m_context.store_manager.state()->read();
                for (auto& failed : found.failed) {
                    auto const* media = store::find_media(state->store.root, project_id, failed.media_id);
                    // The location is compared as well, so a media that has been given another
                    // path since the look is not blamed for the old one.
                    if (!media || media->location != failed.location || !media->status.is<store::MediaStatus::Ready>())
                        continue;
                    bool const absent = failed.found == FailedFile::Found::Absent;
                    // An absent file gets an empty reason, which makes `apply_changes` report it
                    // as not found; the other two kinds keep the check's reason and are reported
                    // as damaged.
                    changes.push_back(
                        Change { failed.media_id, failed.location, false, absent ? std::string() : std::move(failed.why) });
                }
            }
            // Without a media newly turned `Error` there is no pause, for instance when each
            // finding was out of date.
            if (!co_await apply_changes(project_id, std::move(changes)) || !m_session || m_session->project_id != project_id)
                co_return Result<void> {};
            ZV_WARN(log_target, "Playback of project {} paused at {:.3f} s: a recording it plays cannot be read",
                project_id, m_session->time);
            PlaybackMainMessage pause { main_message::Pause {} };
            co_return co_await send_to_service(std::move(pause));
        }

        asio::awaitable<Result<void>> on_service_message(
            std::uint64_t service, zevrat::service::PlaybackServiceMessage message)
        {
            // False for messages that an earlier service sent before it went. Each kind of message
            // tests this before it touches the session.
            bool current = m_session && m_session->service_number == service;
            if (auto* update = std::get_if<service_message::UpdatePlayback>(&message)) {
                if (!current)
                    co_return Result<void> {};
                m_session->status = update->status;
                m_session->time = update->time;
                m_session->duration = update->duration;
                m_session->video_metadata = std::move(update->metadata);
                // The session is updated first, because both this call and `follow_play` read the
                // state from it.
                send_playback_update();
                follow_play();
                co_return Result<void> {};
            }
            if (auto* stopped = std::get_if<service_message::PlaybackStopped>(&message)) {
                // The service paused the play; the user learns why.
                if (!current)
                    co_return Result<void> {};
                ZV_WARN(log_target, "Playback of project {} stopped: {}", m_session->project_id, stopped->error);
                // Spawned instead of awaited: the notification goes through the command queue, and
                // the actor need not wait for it before its next message.
                rt::spawn(m_context.executor, "playback-stopped-notification",
                    notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                        stopped_title, stopped->error + stopped_cause));
                co_return Result<void> {};
            }
            auto& packet = std::get<service_message::VideoPacket>(message);
            // A packet that cannot be read costs one frame: it is logged and the request counts as
            // handled.
            auto frame = sample::video::from_packet(std::move(packet.packet), m_context.pool);
            if (!frame) {
                ZV_WARN(log_target, "Failed to deserialize video packet from playback actor: {}",
                    frame.error().to_string());
                co_return Result<void> {};
            }
            if (!current || !m_context.window)
                co_return Result<void> {};
            // The service learns each frame's way to the screen from when the
            // window painted it.
            if (auto painted = m_session->painted->take()) {
                PlaybackMainMessage shown { main_message::FrameShown { painted->time, painted->at } };
                // Paint times are only information for the service, so a failed send is logged at
                // debug level and the frame is shown all the same.
                if (auto sent = co_await send_to_service(std::move(shown)); !sent)
                    ZV_DEBUG(log_target, "Failed to send a frame's paint time: {}", sent.error().to_string());
            }
            // Read before the frame is moved into `window_frame` below; within that call the order
            // in which the arguments are evaluated is not fixed.
            double const seconds = time::to_seconds((*frame)->time());
            std::vector<zevrat::window::ChannelFrame> frames { zevrat::window::ChannelFrame { std::string(framebuffer_name),
                window::window_frame(std::move(*frame), window::LatestPaint::recorder(m_session->painted, seconds)) } };
            // The frame is offered to the window without awaiting. If that fails, the frame is
            // lost with a log line and playback goes on.
            auto pushed = m_context.window->try_push_channel_data(std::move(frames));
            if (!pushed)
                ZV_ERROR(log_target, "Failed to update framebuffer data from playback actor: {}",
                    pushed.error().to_string());
            co_return Result<void> {};
        }

        void send_playback_update()
        {
            if (!m_session)
                return;
            std::optional<store::VideoMetadata> metadata;
            // Two levels of emptiness: the optional may be unset and the pointer in it null. In
            // both cases the command goes out without metadata.
            if (m_session->video_metadata && *m_session->video_metadata)
                metadata = store_metadata(**m_session->video_metadata);
            store::commands::GenericCommand command { Kind(Kind::PlaybackUpdate {
                m_session->time, m_session->duration, m_session->status, std::move(metadata) }) };
            command.scope = store::Scope(store::ProjectScope { m_session->project_id });
            // Does not wait for room, so a busy command queue cannot hold up the actor. A lost
            // update is only logged; every update carries time, duration, status and metadata
            // together, so the next one brings the store up to date.
            auto sent = m_context.commands.try_send(std::move(command));
            if (sent == rt::TrySend::Full)
                ZV_ERROR(log_target, "Failed to send playback update command to command actor: Full(..)");
            else if (sent == rt::TrySend::Closed)
                ZV_ERROR(log_target, "Failed to send playback update command to command actor: Closed(..)");
        }

        // The service's messages have ended: a crash (a failed exit nobody
        // asked for) starts it again, at once or after the back-off's wait.
        asio::awaitable<Result<void>> on_service_closed(std::uint64_t service)
        {
            // A service that was replaced or unregistered also ends its messages. Its number no
            // longer matches, so it is not taken for a crash.
            if (!m_session || m_session->service_number != service)
                co_return Result<void> {};
            auto status = co_await m_session->service->status();
            // Only an exit that was neither successful nor asked for counts as a crash. In the
            // other cases the session stays as it is and no restart is planned.
            if (!status.is_exited() || status.success || status.terminated)
                co_return Result<void> {};
            ZV_INFO(log_target, "Detected that playback service has crashed, restarting...");
            // Nothing plays until a service runs again, which may be seconds
            // away: the store says so, at the time the crash stopped it.
            if (m_session->status == store::PlaybackStatus::Playing) {
                // The watch needs no stop here, because both ways on from here drop the session
                // and the watch with it. The status is set before the update is sent, as the
                // update reads it from the session.
                m_session->status = store::PlaybackStatus::Paused;
                send_playback_update();
            }
            auto now = co_await rt::now();
            // Measured from just before the service was started, so its start-up time counts as
            // part of the run.
            auto wait = m_backoff.after_crash(now - m_session->started);
            if (wait.delay == rt::Duration::zero())
                co_return co_await restart();
            if (wait.first)
                ZV_WARN(log_target,
                    "Playback service crashed again soon after its restart; each further restart waits, from {} ms "
                    "doubling up to {} ms, until it runs {} s without a crash",
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_options.first_restart_delay).count(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_options.max_restart_delay).count(),
                    std::chrono::duration_cast<std::chrono::seconds>(m_options.clean_run).count());
            ZV_DEBUG(log_target, "Restarting playback service in {} ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(wait.delay).count());
            // Project and position are copied before the session is dropped. From here on there is
            // a pending restart and no session; the two do not exist side by side.
            m_pending = PendingRestart { m_session->project_id, m_session->time, now + wait.delay };
            m_session.reset();
            co_return Result<void> {};
        }

        asio::awaitable<void> restart_pending()
        {
            // Cleared before the start is tried. A deadline left in place after a failed start
            // would be due again in the next round, and the loop would retry without a pause.
            auto pending = std::move(*m_pending);
            m_pending.reset();
            ZV_INFO(log_target, "Restarting playback session...");
            auto restarted = co_await restart_at(std::move(pending.project_id), pending.time);
            if (!restarted)
                ZV_ERROR(log_target, "Failed to handle playback actor request: {}", restarted.error().to_string());
        }

        asio::awaitable<Result<void>> restart()
        {
            // A restart asked for during the back-off runs at once instead of waiting for the
            // deadline. Its failure is logged in `restart_pending`, so this call reports success.
            if (m_pending) {
                co_await restart_pending();
                co_return Result<void> {};
            }
            if (!m_session) {
                ZV_WARN(log_target, "Requested to restart a playback session, but no session is present");
                co_return Result<void> {};
            }
            ZV_INFO(log_target, "Restarting playback session...");
            // Project and position are taken out of the session before it is destroyed.
            auto project_id = std::move(m_session->project_id);
            double time = m_session->time;
            // The old service goes first; a crashed one has gone already.
            m_session.reset();
            co_return co_await restart_at(std::move(project_id), time);
        }

        // A new session for the project, sought to `time`: the seek goes into
        // the actor's own queue, behind the requests already waiting; when the
        // queue is full it goes straight to the new service, right after its
        // snapshot.
        asio::awaitable<Result<void>> restart_at(std::string project_id, double time)
        {
            // On an error here the actor is left without a session, since both callers have
            // dropped the old one by now; registering the project again starts a new one.
            ZV_CO_TRY(auto session, co_await start_session(std::move(project_id)));
            // Stored before the first report, so that another crash before then still restarts
            // from this position and not from 0.
            session.time = time;
            m_session = std::move(session);
            auto queued = m_self.try_send(PlaybackActorRequest(request::Seek { m_session->project_id, time }));
            if (queued == rt::TrySend::Sent)
                co_return Result<void> {};
            PlaybackMainMessage seek { main_message::Seek { time } };
            auto sent = co_await send_to_service(std::move(seek));
            // A service that did not take its seek is given up, and the error goes back to the
            // caller.
            if (!sent)
                m_session.reset();
            co_return sent;
        }

        asio::awaitable<Result<Session>> start_session(std::string project_id)
        {
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            store::PlaybackQuality quality {};
            {
                // The lock is held just for reading the settings, not while the service starts.
                auto state = co_await m_context.store_manager.state()->read();
                auto const* project = store::find_project(state->store.root, project_id);
                if (!project)
                    co_return Error(fmt::format("Project {} not found", project_id));
                // A negative size becomes 0 before the cast; without the limit, -1 would turn into
                // 4294967295 as an unsigned width.
                width = static_cast<std::uint32_t>(std::max(0, project->render_target.width));
                height = static_cast<std::uint32_t>(std::max(0, project->render_target.height));
                quality = state->store.root.settings.playback_quality;
            }
            zevrat::service::PlaybackArgs args { project_id, { width, height }, quality };
            auto started = co_await rt::now();
            ZV_CO_TRY(auto service, co_await spawn_service(std::move(args)));
            ZV_CO_TRY(auto messages, co_await service->take_receiver());
            // Each number is used once. If the start fails after this point, the watcher's
            // messages carry a number that no session has, and the actor drops them.
            auto number = m_next_service++;
            // Started before the snapshot is sent, so the service's messages are already being
            // taken while that send waits for room.
            rt::spawn(
                m_context.executor, "playback-service-watcher", watch_service(std::move(messages), m_from_services, number));
            ZV_INFO(log_target, "Sending store snapshot to playback actor...");
            // The snapshot is the first message on the channel; the patches and commands that
            // follow need this state to build on.
            auto snapshot = co_await m_context.store_manager.snapshot();
            PlaybackMainMessage first { main_message::StoreSnapshot { std::move(snapshot) } };
            ZV_CO_TRY_VOID(co_await service->send(std::move(first)));
            // The session is put together only after every step has worked. An early error returns
            // without touching `m_session`, which is how a failed registration keeps the old
            // session.
            Session session;
            session.project_id = std::move(project_id);
            session.service = std::move(service);
            session.service_number = number;
            session.started = started;
            co_return session;
        }

        asio::awaitable<Result<std::unique_ptr<PlaybackService>>> spawn_service(zevrat::service::PlaybackArgs args)
        {
            // A spawner given in the options takes the place of the service handle; the rest of
            // the actor sees no difference between the two.
            if (m_options.spawn_service)
                co_return co_await m_options.spawn_service(std::move(args));
            ZV_CO_TRY(auto handle, co_await ServiceHandle<PlaybackKind>::spawn(m_context.ipc, std::move(args)));
            co_return std::unique_ptr<PlaybackService>(std::make_unique<ServiceHandlePlayback>(std::move(handle)));
        }

        PlaybackActorContext m_context;
        PlaybackActorOptions m_options;
        // A sender into the actor's own queue, for the seek after a restart. It is used without
        // waiting, because the actor would be waiting for itself to make room.
        rt::Sender<PlaybackActorRequest> m_self;
        rt::Receiver<PlaybackActorRequest> m_requests;
        rt::BroadcastReceiver<store::StoreUpdate> m_updates;
        // The services' messages and ends, from their watchers, which never
        // wait for the actor; the actor keeps a sender, so that the queue
        // stays open between services.
        rt::UnboundedSender<PlaybackActorRequest> m_from_services;
        rt::UnboundedReceiver<PlaybackActorRequest> m_service_messages;
        std::optional<Session> m_session;
        std::optional<PendingRestart> m_pending;
        // Built from `m_options`, which therefore has to stay declared above it: members are
        // initialised in the order of their declaration.
        RestartBackoff m_backoff { m_options };
        std::uint64_t m_next_service = 1;
    };

    // The coroutine's parameter owns the actor, which therefore lives exactly as long as its loop
    // runs.
    asio::awaitable<void> run_actor(std::unique_ptr<Actor> actor)
    {
        co_await actor->run();
    }

}

RestartBackoff::Wait RestartBackoff::after_crash(rt::Duration ran)
{
    // A run that was long enough clears the earlier crashes, so the restart after it comes without
    // delay.
    if (ran >= m_clean_run)
        m_next = {};
    // `first` marks the first restart that has to wait, which is where the caller logs its
    // warning; the restart without delay before it is not marked.
    Wait wait { m_next, m_next == m_first };
    // The new value is for the next crash, not this one. With a first delay of 500 ms and a
    // maximum of 3000 ms, crashes in quick succession wait 0, 500, 1000, 2000, 3000 and again 3000
    // ms. Zero needs its own case, as doubling it would stay at zero.
    m_next = m_next == rt::Duration::zero() ? m_first : std::min(m_next * 2, m_max);
    return wait;
}

PlaybackActorHandle spawn(PlaybackActorContext context, PlaybackActorOptions options)
{
    auto queue = rt::bounded<PlaybackActorRequest>(request_capacity);
    // Subscribed before the actor's task is spawned, so changes made between this call and the
    // loop's first wait are queued for it. The store manager and the executor are both used before
    // `context` is moved away.
    auto updates = context.store_manager.subscribe();
    auto executor = context.executor;
    // The actor gets a copy of the sender, and the original goes into the handle returned below.
    auto actor = std::make_unique<Actor>(
        std::move(context), options, queue.first, std::move(queue.second), std::move(updates));
    rt::spawn(executor, "playback-actor", run_actor(std::move(actor)));
    return PlaybackActorHandle(std::move(queue.first));
}

}
