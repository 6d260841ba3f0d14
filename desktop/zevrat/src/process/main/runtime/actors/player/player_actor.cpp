#include "process/main/runtime/actors/player/player_actor.hpp"

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"
#include "process/main/runtime/actors/window/sample_frame.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/rt/unbounded.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/time/time.hpp>

#include <algorithm>
#include <map>
#include <utility>
#include <filesystem>
#include <system_error>

namespace zevrat::process::main::runtime::actors::player {

namespace {

    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    Result<void> queued(rt::TrySend sent, std::string_view verb)
    {
        if (sent == rt::TrySend::Full)
            return Error(fmt::format("Failed to {} player actor, channel is full", verb));
        if (sent == rt::TrySend::Closed)
            return Error(fmt::format("Failed to {} player actor, channel is closed", verb));
        return {};
    }

    // Why a media the preview looked at cannot be played; a media `Error`
    // for this reason, or for its file not being found, is looked at again
    // while the preview waits for it, and is `Ready` once its file plays.
    constexpr std::string_view unplayable_text = "The recording cannot be played: ";

    bool looked_at_again(store::MediaStatus const& status)
    {
        auto const* failed = status.get_if<store::MediaStatus::Error>();
        return failed
            && (failed->error.starts_with(unplayable_text) || failed->error.starts_with(recovery::file_not_found_text)
                || failed->error.starts_with(recovery::damaged_file_text));
    }

    // The actor's record of its one session. Releasing it stops the ticker
    // first, then lets go of the service, which terminates it in the
    // background.
    struct Session {
        std::string project_id;
        std::string session_id;
        std::vector<service::PlayerMedia> medias;
        // Ids not yet announced to the service, in the page's order
        // (duplicates kept).
        std::vector<std::string> pending_medias;
        std::unique_ptr<PlayerService> service;
        rt::CancellationToken medias_done;
        rt::CancellationToken session_closed;
        double time = 0;
        double duration = 0;
        bool autoplay = false;
        store::PlayerStatus status = store::PlayerStatus::Paused;
        // The media it waits for is `Error` for a reason no look at its file
        // mends: the preview is not loading, and says so, until it is not.
        std::optional<std::string> cannot_play;
        // Tells its watch's looks from those of earlier sessions.
        std::uint64_t number = 0;
        // Looks at its medias' files while it plays.
        playback::PlayWatch watch;
        // The latest frame the window painted, sent to the service with the
        // next frame: the service learns its frames' way to the screen.
        std::shared_ptr<window::LatestPaint> painted = std::make_shared<window::LatestPaint>();

        Session() = default;
        Session(Session const&) = delete;
        Session& operator=(Session const&) = delete;
        ~Session() { session_closed.cancel(); }
    };

    // Forwards the service's messages to the actor until they end, never
    // waiting: the actor may be waiting for room in the service's queue,
    // which the service's handle fills no further while one of the service's
    // messages waits for this task.
    asio::awaitable<void> watch_service(
        rt::Receiver<service::PlayerServiceMessage> messages, rt::UnboundedSender<PlayerActorRequest> actor)
    {
        for (;;) {
            auto message = co_await messages.recv();
            if (!message) {
                ZV_DEBUG(log_target, "Player service handle closed");
                co_return;
            }
            PlayerActorRequest forward = request::ServiceMessage { std::move(*message) };
            auto forwarded = actor.send(std::move(forward));
            if (forwarded.is_error()) {
                ZV_ERROR(log_target, "Failed to forward service message to player actor: {}", forwarded.error().to_string());
                co_return;
            }
        }
    }

    // Queues a medias check every `period` (counted from the end of each put)
    // until every media is announced or the session is released.
    asio::awaitable<void> check_medias_ready(rt::CancellationToken medias_done, rt::CancellationToken session_closed,
        rt::Sender<PlayerActorRequest> requests, rt::Duration period)
    {
        for (;;) {
            auto event = co_await rt::select(session_closed, medias_done, rt::Timeout::after(period));
            if (event.index() != 2)
                co_return;
            PlayerActorRequest check = request::CheckMediasReady {};
            auto put = co_await requests.send(std::move(check));
            if (put.is_error())
                ZV_ERROR(log_target, "Failed to request medias ready check: {}", put.error().to_string());
        }
    }

    class Actor {
    public:
        Actor(PlayerActorContext context, rt::Sender<PlayerActorRequest> self, rt::Receiver<PlayerActorRequest> requests,
            rt::CancellationToken shutdown, rt::CancellationToken finished)
            : m_context(std::move(context))
            , m_self(std::move(self))
            , m_requests(std::move(requests))
            , m_shutdown(std::move(shutdown))
            , m_finished(std::move(finished))
        {
            auto [sender, receiver] = rt::unbounded<PlayerActorRequest>(rt::Wake::Follow);
            m_from_services = std::move(sender);
            m_service_messages = std::move(receiver);
        }

        asio::awaitable<void> run()
        {
            m_executor = co_await asio::this_coro::executor;
            for (;;) {
                // The autoplay Play that found the queue full goes once the
                // requests queued before it have been taken.
                if (m_waiting_play && m_before_play == 0) {
                    auto play = std::move(*m_waiting_play);
                    m_waiting_play.reset();
                    co_await handle_logged(std::move(play));
                    continue;
                }
                auto event = co_await rt::select(m_requests, m_service_messages, m_shutdown);
                if (event.index() == 2)
                    break;
                if (event.index() == 1) {
                    // The actor keeps a sender: the queue never ends first.
                    if (auto& message = std::get<1>(event))
                        co_await handle_logged(std::move(*message));
                    continue;
                }
                auto& next = std::get<0>(event);
                if (!next)
                    break;
                if (m_waiting_play)
                    --m_before_play;
                co_await handle_logged(std::move(*next));
            }
            m_requests.close();
            m_service_messages.close();
            // Its service goes too, terminated in the background.
            m_session.reset();
            m_finished.cancel();
        }

    private:
        asio::awaitable<void> handle_logged(PlayerActorRequest request)
        {
            auto handled = co_await handle(std::move(request));
            if (handled.is_error())
                ZV_ERROR(log_target, "Failed to handle player actor request: {}", handled.error().to_string());
        }

        asio::awaitable<Result<void>> handle(PlayerActorRequest request)
        {
            return std::visit([this](auto& r) { return on(std::move(r)); }, request);
        }

        asio::awaitable<Result<void>> on(request::Register reg)
        {
            if (m_session && m_session->session_id == reg.session_id)
                co_return Result<void> {};
            ZV_CO_TRY(auto session, co_await start_session(std::move(reg)));
            // The new session is current before the old one (and its
            // service) goes.
            m_session = std::move(session);
            co_return Result<void> {};
        }

        asio::awaitable<Result<std::unique_ptr<Session>>> start_session(request::Register reg)
        {
            auto session = std::make_unique<Session>();
            for (auto const& media : reg.medias)
                session->pending_medias.push_back(media.id);
            service::PlayerArgs args { reg.medias };
            ZV_CO_TRY(session->service, co_await m_context.spawn_service(std::move(args)));
            // A failure here releases the new service with the record.
            ZV_CO_TRY(auto messages, co_await session->service->take_receiver());
            rt::spawn(m_executor, "player-service-watcher", watch_service(std::move(messages), m_from_services));
            rt::spawn(m_executor, "player-medias-ticker",
                check_medias_ready(session->medias_done, session->session_closed, m_self, m_context.medias_check_period));
            session->project_id = std::move(reg.project_id);
            session->session_id = std::move(reg.session_id);
            session->medias = std::move(reg.medias);
            session->autoplay = reg.autoplay;
            session->number = m_next_session++;
            co_return session;
        }

        asio::awaitable<Result<void>> on(request::Unregister unreg)
        {
            if (!m_session)
                co_return Result<void> {};
            if (m_session->session_id != unreg.session_id) {
                ZV_WARN(log_target, "Attempted to unregister session {} from player actor, but it is not registered",
                    unreg.session_id);
                co_return Result<void> {};
            }
            m_session.reset();
            co_return Result<void> {};
        }

        // The current session when it is the one named; none (and a warning
        // when another one is current) otherwise.
        Session* named(
            std::string const& session_id, std::optional<std::string> const& project_id, std::string_view verb)
        {
            if (!m_session)
                return nullptr;
            if (m_session->session_id != session_id) {
                ZV_WARN(log_target, "Attempted to {} session {} from player actor, but session is different", verb,
                    session_id);
                return nullptr;
            }
            if (project_id && *project_id != m_session->project_id) {
                ZV_WARN(log_target,
                    "Attempted to {} session {} of project {} from player actor, but it plays project {}", verb,
                    session_id, *project_id, m_session->project_id);
                return nullptr;
            }
            return m_session.get();
        }

        asio::awaitable<Result<void>> on(request::Play play)
        {
            auto* session = named(play.session_id, play.project_id, "play");
            if (!session)
                co_return Result<void> {};
            // A media waited for is looked at as the play asks: a file put
            // back plays without waiting for the next look.
            if (!session->pending_medias.empty()) {
                ZV_CO_TRY_VOID(co_await on(request::CheckMediasReady {}));
                session = named(play.session_id, play.project_id, "play");
                if (!session)
                    co_return Result<void> {};
            }
            // A played-out media starts again from its beginning: the
            // session judges that in its own order of requests.
            service::PlayerMainMessage message = service::player_main::Play {};
            co_return co_await session->service->send(std::move(message));
        }

        asio::awaitable<Result<void>> on(request::Pause pause)
        {
            auto* session = named(pause.session_id, pause.project_id, "pause");
            if (!session)
                co_return Result<void> {};
            service::PlayerMainMessage message = service::player_main::Pause {};
            co_return co_await session->service->send(std::move(message));
        }

        asio::awaitable<Result<void>> on(request::Seek seek)
        {
            auto* session = named(seek.session_id, seek.project_id, "seek");
            if (!session)
                co_return Result<void> {};
            service::PlayerMainMessage message = service::player_main::Seek { seek.time };
            co_return co_await session->service->send(std::move(message));
        }

        asio::awaitable<Result<void>> on(request::CheckMediasReady)
        {
            if (!m_session || m_session->pending_medias.empty())
                co_return Result<void> {};
            // A pending media whose file was away or damaged is looked at
            // again as every reader of a recording looks at it, its file
            // found by its id whatever its extension (one put back as
            // ".mov" where ".mp4" was recorded plays too).
            {
                auto const project_id = m_session->project_id;
                auto pending = m_session->pending_medias;
                std::sort(pending.begin(), pending.end());
                pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
                auto commands = m_context.commands;
                auto const check = media::recording_check(m_context.check_recording);
                for (auto const& id : pending)
                    co_await media::look_again(m_context.store_manager, commands, check, project_id, id);
                if (!m_session || m_session->project_id != project_id)
                    co_return Result<void> {};
            }
            std::optional<store_core::IdMap<store::Media>> medias;
            // A second look once the folders were followed, when a file to
            // announce was not where the store named it.
            for (int look = 0; look < 2; ++look) {
                if (look == 1 && !(m_context.follow_folders && misses_a_file(*medias)))
                    break;
                if (look == 1)
                    co_await m_context.follow_folders();
                auto state = m_context.store_manager.state();
                auto guard = co_await state->read();
                if (auto const* project = store::find_project(guard->store.root, m_session->project_id))
                    medias = project->medias;
                if (!medias || !m_session)
                    co_return Result<void> {};
            }
            auto& session = *m_session;
            ZV_CO_TRY_VOID(co_await follow_unplayable(session, *medias));
            if (session.cannot_play)
                co_return Result<void> {};
            auto pending = session.pending_medias;
            for (auto const& id : pending) {
                // A repeated id went out with its first entry.
                if (std::find(session.pending_medias.begin(), session.pending_medias.end(), id)
                    == session.pending_medias.end())
                    continue;
                auto entry = std::find_if(
                    session.medias.begin(), session.medias.end(), [&](auto const& media) { return media.id == id; });
                double start_offset = entry != session.medias.end() ? entry->start_offset.value_or(0.0) : 0.0;
                auto const* media = store_core::map_get(*medias, id);
                if (!media) {
                    ZV_WARN(log_target, "Media {} not found in project {}", id, session.project_id);
                    continue;
                }
                bool const ready = media->status.is<store::MediaStatus::Ready>();
                if (!media->location || !media->duration || !(ready || looked_at_again(media->status)))
                    continue;
                // Looked at as every reader of a recording looks at it: a
                // file missing, not a regular file, empty or undecodable is
                // never handed to the service (whose decoder would end on
                // it, telling nobody), and its media says why.
                ZV_CO_TRY(bool const playable, co_await check_file(session.project_id, *media));
                if (!m_session)
                    co_return Result<void> {};
                if (!playable)
                    continue;
                service::PlayerMainMessage update
                    = service::player_main::MediaUpdate { media->id, *media->location, start_offset, *media->duration };
                ZV_CO_TRY_VOID(co_await session.service->send(std::move(update)));
                std::erase(session.pending_medias, id);
            }
            if (!session.pending_medias.empty())
                co_return Result<void> {};
            session.medias_done.cancel();
            if (!session.autoplay)
                co_return Result<void> {};
            session.autoplay = false;
            // Never a wait on its own queue: a full queue keeps the Play in a
            // slot until what was queued before it has been taken.
            request::Play play { session.session_id };
            PlayerActorRequest autoplay { play };
            auto sent = m_self.try_send(std::move(autoplay));
            if (sent == rt::TrySend::Full) {
                m_waiting_play = std::move(play);
                m_before_play = m_requests.size();
            } else if (sent == rt::TrySend::Closed) {
                co_return Error("channel closed");
            }
            co_return Result<void> {};
        }

        asio::awaitable<Result<void>> on(request::ServiceMessage message)
        {
            if (auto* packet = std::get_if<service::player_service::VideoPacket>(&message.message))
                co_return co_await show_frame(std::move(*packet));
            if (auto* unreadable = std::get_if<service::player_service::MediaUnreadable>(&message.message))
                co_return co_await look_again(std::move(*unreadable));
            if (auto* stopped = std::get_if<service::player_service::PlayerStopped>(&message.message)) {
                // The service paused the preview; the user learns why.
                if (!m_session)
                    co_return Result<void> {};
                ZV_WARN(log_target, "Preview stopped: {}", stopped->error);
                rt::spawn(m_executor, "player-stopped-notification",
                    notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                        "Preview stopped",
                        stopped->error
                            + " The preview was paused there; it plays again once the shared memory can hold its "
                              "frames."));
                co_return Result<void> {};
            }
            auto update = std::get<service::player_service::UpdatePlayer>(message.message);
            if (!m_session)
                co_return Result<void> {};
            // An open of the other medias still reports loading.
            if (m_session->cannot_play && update.status == store::PlayerStatus::Loading)
                update.status = store::PlayerStatus::Idle;
            m_session->status = update.status;
            m_session->time = update.time;
            m_session->duration = update.duration;
            GenericCommand command { CommandKind(CommandKind::PlayerUpdate { update.time, update.duration, update.status, m_session->session_id }),
                store::Scope(store::ProjectScope { m_session->project_id }) };
            ZV_CO_TRY_VOID(co_await m_context.commands.send(std::move(command)));
            follow_play();
            co_return Result<void> {};
        }

        // While the preview plays, its watch looks at its medias' files
        // every `look_period`, off the actor's path.
        void follow_play()
        {
            if (!m_session)
                return;
            auto& session = *m_session;
            // The session's own medias, each once, while `Ready`.
            auto watched = [&]() -> playback::PlayWatch::Watched {
                std::vector<std::string> ids;
                for (auto const& played : session.medias)
                    ids.push_back(played.id);
                auto files = [store = m_context.store_manager, project_id = session.project_id,
                                 ids = std::move(ids)]() -> asio::awaitable<std::vector<playback::WatchedFile>> {
                    std::vector<playback::WatchedFile> files;
                    auto state = store.state();
                    auto guard = co_await state->read();
                    for (auto const& id : ids) {
                        auto const* media = store::find_media(guard->store.root, project_id, id);
                        if (media && media->location && media->status.is<store::MediaStatus::Ready>()
                            && std::none_of(files.begin(), files.end(), [&](auto const& file) { return file.media_id == id; }))
                            files.push_back(playback::WatchedFile { id, *media->location, tasks::expectation_of(*media) });
                    }
                    co_return files;
                };
                auto post = [actor = m_from_services, number = session.number](
                                std::vector<playback::FailedFile> failed) mutable {
                    PlayerActorRequest found = request::FilesFailed { number, std::move(failed) };
                    return static_cast<bool>(actor.send(std::move(found)));
                };
                return { std::move(files), std::move(post) };
            };
            session.watch.follow(session.status == store::PlayerStatus::Playing, m_executor, m_context.look_period,
                m_context.check_recording, watched);
        }

        // A media's file that is no longer there or no longer opens
        // (deleted, moved out, made unreadable) is looked at again and the
        // preview paused, as its decoder, which reads on from the file it
        // opened, would not stop. A file that still opens (cut or changed in
        // place) is left to the decoder, which stops where it ends.
        asio::awaitable<Result<void>> on(request::FilesFailed found)
        {
            if (!m_session || m_session->number != found.session || m_session->status != store::PlayerStatus::Playing)
                co_return Result<void> {};
            auto const& session = *m_session;
            std::vector<playback::FailedFile> gone;
            for (auto& failed : found.failed)
                if (failed.found != playback::FailedFile::Found::NotTheRecording
                    && std::find(session.pending_medias.begin(), session.pending_medias.end(), failed.media_id)
                        == session.pending_medias.end())
                    gone.push_back(std::move(failed));
            if (gone.empty())
                co_return Result<void> {};
            service::PlayerMainMessage pause = service::player_main::Pause {};
            ZV_CO_TRY_VOID(co_await m_session->service->send(std::move(pause)));
            for (auto& failed : gone)
                ZV_CO_TRY_VOID(co_await look_again(service::player_service::MediaUnreadable { failed.media_id, failed.why }));
            co_return Result<void> {};
        }

        // A media whose file the service stopped reading mid-play, the
        // preview paused there: its file is looked at afresh as at its
        // announce, which turns it `Error` and tells the user once when the
        // file is not the recording any more, and the media waits to be
        // announced again, as a media not yet played does, so that its file
        // is read anew once it plays (put back, or whole all along).
        asio::awaitable<Result<void>> look_again(service::player_service::MediaUnreadable unreadable)
        {
            if (!m_session)
                co_return Result<void> {};
            ZV_WARN(log_target, "The preview stopped reading media {}: {}", unreadable.media_id, unreadable.error);
            auto const& medias = m_session->medias;
            if (std::none_of(medias.begin(), medias.end(), [&](auto const& media) { return media.id == unreadable.media_id; }))
                co_return Result<void> {};
            std::optional<store::Media> media;
            {
                auto state = m_context.store_manager.state();
                auto guard = co_await state->read();
                if (auto const* found = store::find_media(guard->store.root, m_session->project_id, unreadable.media_id))
                    media = *found;
            }
            if (!m_session)
                co_return Result<void> {};
            auto& session = *m_session;
            if (media && media->location && media->status.is<store::MediaStatus::Ready>()) {
                // Its file may have changed without another identity (its
                // mode): the last verdict on it does not hold.
                m_checked[media->id].verdict.reset();
                ZV_CO_TRY_VOID(co_await check_file(session.project_id, *media));
                if (!m_session)
                    co_return Result<void> {};
            }
            if (std::find(session.pending_medias.begin(), session.pending_medias.end(), unreadable.media_id)
                != session.pending_medias.end())
                co_return Result<void> {};
            session.pending_medias.push_back(unreadable.media_id);
            // Its ticker ended once every media was announced.
            if (session.medias_done.is_cancelled()) {
                session.medias_done = rt::CancellationToken {};
                rt::spawn(m_executor, "player-medias-ticker",
                    check_medias_ready(session.medias_done, session.session_closed, m_self, m_context.medias_check_period));
            }
            co_return Result<void> {};
        }

        // A pending media `Error` for a reason that looking at its file
        // again does not mend (it was told by whoever turned it so) would
        // keep the preview loading for good: it is reported `Idle` instead,
        // once, and the medias are announced again once none is so.
        asio::awaitable<Result<void>> follow_unplayable(Session& session, store_core::IdMap<store::Media> const& medias)
        {
            std::optional<std::string> found;
            std::string why;
            for (auto const& id : session.pending_medias) {
                auto const* media = store_core::map_get(medias, id);
                auto const* failed = media ? media->status.get_if<store::MediaStatus::Error>() : nullptr;
                if (failed && !looked_at_again(media->status)) {
                    found = id;
                    why = failed->error;
                    break;
                }
            }
            bool const changed = found.has_value() != session.cannot_play.has_value();
            session.cannot_play = found;
            if (!changed || !found)
                co_return Result<void> {};
            ZV_WARN(log_target, "The preview cannot play media {}: {}", *found, why);
            session.status = store::PlayerStatus::Idle;
            GenericCommand command { CommandKind(CommandKind::PlayerUpdate { session.time, session.duration, session.status }),
                store::Scope(store::ProjectScope { session.project_id }) };
            co_return co_await m_context.commands.send(std::move(command));
        }

        // Whether the file of `media` can be played now. One that cannot
        // turns its `Ready` media `Error` with why, and the user is told
        // once; one whose media was `Error` so, or for not being found, and
        // that plays again turns it `Ready`. A file is looked into again
        // only once it changed, or its mode let it open or not since.
        asio::awaitable<Result<bool>> check_file(std::string const& project_id, store::Media const& media)
        {
            auto const path = std::filesystem::path(path_text_to_bytes(*media.location));
            auto identity = tasks::recording_identity(path).value_or("absent");
            auto& known = m_checked[media.id];
            if (known.identity != identity || !known.verdict) {
                auto check = m_context.check_recording;
                auto checked = co_await rt::spawn_blocking(
                    [check, path, expected = tasks::expectation_of(media)] { return check(path, expected); });
                known.identity = std::move(identity);
                known.verdict = checked.is_error() ? checked.error().to_string() : std::string();
            }
            bool const playable = known.verdict->empty();
            bool const ready = media.status.is<store::MediaStatus::Ready>();
            if (playable) {
                known.told = false;
                if (!ready) {
                    ZV_INFO(log_target, "The file of media {} plays again: {}", media.id, quoted_text(*media.location));
                    ZV_CO_TRY_VOID(co_await set_status(project_id, media.id, store::MediaStatus(store::MediaStatus::Ready {})));
                }
                co_return true;
            }
            // Told by whoever turned it `Error` first.
            if (!ready || std::exchange(known.told, true))
                co_return false;
            ZV_WARN(log_target, "The file of media {} cannot be played: {}", media.id, *known.verdict);
            ZV_CO_TRY_VOID(co_await set_status(
                project_id, media.id, store::MediaStatus(store::MediaStatus::Error { std::string(unplayable_text) + *known.verdict })));
            rt::spawn(m_executor, "player-unplayable-notification",
                notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                    "Recording cannot be played",
                    *known.verdict + ": it does not play until its file is there again and whole."));
            co_return false;
        }

        asio::awaitable<Result<void>> set_status(std::string const& project_id, std::string const& media_id, store::MediaStatus status)
        {
            GenericCommand command { CommandKind(CommandKind::MediaStatusUpdate { std::move(status) }),
                store::Scope(store::MediaScope { media_id, project_id }) };
            co_return co_await m_context.commands.send(std::move(command));
        }

        // Whether a pending media, `Ready`, is not a file where the store
        // names it.
        bool misses_a_file(store_core::IdMap<store::Media> const& medias) const
        {
            return std::any_of(m_session->pending_medias.begin(), m_session->pending_medias.end(), [&](std::string const& id) {
                auto const* media = store_core::map_get(medias, id);
                std::error_code failed;
                return media && media->location && media->status.is<store::MediaStatus::Ready>()
                    && !std::filesystem::is_regular_file(path_text_to_bytes(*media->location), failed);
            });
        }

        asio::awaitable<Result<void>> show_frame(service::player_service::VideoPacket packet)
        {
            auto sample = sample::video::from_packet(std::move(packet.packet), m_context.pool);
            if (sample.is_error()) {
                ZV_WARN(log_target, "Failed to deserialize video packet from player actor: {}", sample.error().to_string());
                co_return Result<void> {};
            }
            if (!m_session)
                co_return Result<void> {};
            if (auto painted = m_session->painted->take()) {
                service::PlayerMainMessage shown = service::player_main::FrameShown { painted->time, painted->at };
                if (auto sent = co_await m_session->service->send(std::move(shown)); sent.is_error())
                    ZV_DEBUG(log_target, "Failed to send a frame's paint time: {}", sent.error().to_string());
            }
            double const seconds = time::to_seconds((*sample)->time());
            std::vector<zevrat::window::ChannelFrame> frames;
            frames.push_back({ std::move(packet.media_id),
                window::window_frame(std::move(sample).value(), window::LatestPaint::recorder(m_session->painted, seconds)) });
            auto pushed = m_context.framebuffers(std::move(frames));
            if (pushed.is_error())
                ZV_ERROR(log_target, "Failed to update framebuffer data from player actor: {}", pushed.error().to_string());
            co_return Result<void> {};
        }

        PlayerActorContext m_context;
        rt::Executor m_executor;
        // Keeps the queue open for the actor's life; the autoplay Play and
        // every session's ticker send through copies.
        rt::Sender<PlayerActorRequest> m_self;
        rt::Receiver<PlayerActorRequest> m_requests;
        // The session services' messages, from their watchers, which never
        // wait for the actor.
        rt::UnboundedSender<PlayerActorRequest> m_from_services;
        rt::UnboundedReceiver<PlayerActorRequest> m_service_messages;
        rt::CancellationToken m_shutdown;
        rt::CancellationToken m_finished;
        std::unique_ptr<Session> m_session;
        // By media, the file last looked into and what was found: empty when
        // it plays, else why not.
        struct Checked {
            std::string identity;
            std::optional<std::string> verdict;
            bool told = false; // its media turned `Error` and the user told
        };
        std::map<std::string, Checked> m_checked;
        std::optional<request::Play> m_waiting_play;
        std::size_t m_before_play = 0;
        std::uint64_t m_next_session = 1;
    };

    class ServiceHandlePlayer final : public PlayerService {
    public:
        explicit ServiceHandlePlayer(service::ServiceHandle<service::PlayerKind> handle)
            : m_handle(std::move(handle))
        {
        }
        asio::awaitable<Result<void>> send(service::PlayerMainMessage message) override
        {
            co_return co_await m_handle.send(std::move(message));
        }
        asio::awaitable<Result<rt::Receiver<service::PlayerServiceMessage>>> take_receiver() override
        {
            co_return co_await m_handle.take_receiver();
        }

    private:
        service::ServiceHandle<service::PlayerKind> m_handle;
    };

}

Result<void> PlayerActorHandle::register_session(
    std::string project_id, std::string session_id, std::vector<service::PlayerMedia> medias, bool autoplay) const
{
    PlayerActorRequest value = request::Register { std::move(project_id), std::move(session_id), std::move(medias), autoplay };
    return queued(m_requests.try_send(std::move(value)), "register");
}

Result<void> PlayerActorHandle::unregister_session(std::string session_id) const
{
    PlayerActorRequest value = request::Unregister { std::move(session_id) };
    return queued(m_requests.try_send(std::move(value)), "unregister");
}

asio::awaitable<Result<void>> PlayerActorHandle::send(PlayerActorRequest request) const
{
    auto requests = m_requests;
    co_return co_await requests.send(std::move(request));
}

asio::awaitable<Result<void>> PlayerActorHandle::play(std::string session_id) const
{
    PlayerActorRequest next = request::Play { std::move(session_id) };
    co_return co_await send(std::move(next));
}

asio::awaitable<Result<void>> PlayerActorHandle::pause(std::string session_id) const
{
    PlayerActorRequest next = request::Pause { std::move(session_id) };
    co_return co_await send(std::move(next));
}

asio::awaitable<Result<void>> PlayerActorHandle::seek(std::string session_id, double time) const
{
    PlayerActorRequest next = request::Seek { std::move(session_id), time };
    co_return co_await send(std::move(next));
}

asio::awaitable<void> PlayerActorHandle::shutdown() const
{
    if (!m_requests)
        co_return; // a default handle: no actor to wait for
    m_shutdown.cancel();
    co_await m_finished.cancelled();
}

PlayerActorContext PlayerActorContext::application(ipc::IpcManager ipc, actors::command::CommandSender commands,
    zevrat::shared_pool::ConsumerPool pool, std::optional<actors::window::WindowActorHandle> window,
    store_manager::StoreManager store_manager)
{
    PlayerActorContext context;
    context.spawn_service = [ipc](service::PlayerArgs args) -> asio::awaitable<Result<std::unique_ptr<PlayerService>>> {
        auto manager = ipc;
        ZV_CO_TRY(auto handle, co_await service::ServiceHandle<service::PlayerKind>::spawn(std::move(manager), std::move(args)));
        std::unique_ptr<PlayerService> player = std::make_unique<ServiceHandlePlayer>(std::move(handle));
        co_return player;
    };
    context.commands = std::move(commands);
    context.pool = std::move(pool);
    context.framebuffers = [window](std::vector<zevrat::window::ChannelFrame> frames) -> Result<void> {
        if (!window)
            return Error("window actor request channel closed");
        return window->try_push_channel_data(std::move(frames));
    };
    context.store_manager = std::move(store_manager);
    return context;
}

PlayerActorHandle PlayerActor::spawn(rt::Executor const& executor, PlayerActorContext context)
{
    auto [sender, receiver] = rt::bounded<PlayerActorRequest>(PlayerActorHandle::request_capacity, rt::Wake::Follow);
    rt::CancellationToken shutdown;
    rt::CancellationToken finished;
    auto actor = std::make_shared<Actor>(std::move(context), sender, std::move(receiver), shutdown, finished);
    rt::spawn(executor, "player-actor", [](std::shared_ptr<Actor> actor) -> asio::awaitable<void> {
        co_await actor->run();
    }(std::move(actor)));
    return PlayerActorHandle(std::move(sender), std::move(shutdown), std::move(finished));
}

}
