#pragma once

// The player actor owns the media preview player: at most one player session
// at a time, each with its own `player` service process. It tells the service
// where each of the session's medias is once the store shows it `Ready`,
// relays play, pause and seek, hands every decoded frame to the window
// actor's framebuffer named by its media id, and turns the service's status
// reports into `player.update` commands.
//
// One task on the main runtime selects over its request queue (100), the
// queue of its services' messages (no bound) and its shutdown token; it
// follows no broadcast and has no timer of its own. A request or a message
// wakes it on the worker of the task that queued it (`rt::Wake::Follow`), so
// a frame goes from the service's channel through the watcher and the actor
// to the window actor without a thread wake-up. Only that task touches its
// state (the current session). Each session adds tasks that touch none of
// it: the service watcher, which forwards the service's messages to the
// actor, the medias ticker, which queues a medias check every 100 ms until
// every media is announced, and, while the session plays, its watch
// (play_watch.hpp), which looks at its medias' files every 0.5 s off the
// actor's path and hands the ones that fail to the actor as the watcher does. Every wait inside a request (a service
// start, a send to the service, the store's read lock, the command queue)
// holds up the actor, frames included; the watcher never waits, so a send
// to the service that waits for room never waits on the actor itself (the
// service's handle forwards one message at a time, both ways).
//
// The handle only sends. Its register and unregister never wait and fail on a
// full or closed queue; play, pause and seek wait for room and fail only once
// the actor has ended. Requests naming another session than the current one
// are logged at warn level and otherwise ignored.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/playback/play_watch.hpp"
#include "service/types/player.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/tasks/media_file.hpp>
#include <zevrat/window/messages.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::ipc {
class IpcManager;
}

namespace zevrat::process::main::runtime::actors::window {
class WindowActorHandle;
}

namespace zevrat::process::main::runtime::actors::player {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::player";

namespace request {
    struct Register {
        std::string project_id;
        std::string session_id;
        std::vector<service::PlayerMedia> medias;
        bool autoplay = false;
    };
    struct Unregister {
        std::string session_id;
    };
    // The transport requests of a page name its project besides the session:
    // one whose project is not the session's moves nothing. The actor's own
    // requests (the autoplay) name none.
    struct Play {
        std::string session_id;
        std::optional<std::string> project_id;
    };
    struct Pause {
        std::string session_id;
        std::optional<std::string> project_id;
    };
    struct Seek {
        std::string session_id;
        double time = 0;
        std::optional<std::string> project_id;
    };
    // From a session's medias ticker.
    struct CheckMediasReady { };
    // From a session's service watcher.
    struct ServiceMessage {
        service::PlayerServiceMessage message;
    };
    // From the watch of a playing session (by its number): the files that
    // failed one look.
    struct FilesFailed {
        std::uint64_t session = 0;
        std::vector<playback::FailedFile> failed;
    };
}

using PlayerActorRequest = std::variant<request::Register, request::Unregister, request::Play, request::Pause,
    request::Seek, request::CheckMediasReady, request::ServiceMessage, request::FilesFailed>;

// Cheap to copy; every copy reaches the same actor. A default handle reaches
// none: its sends fail as if the actor had ended.
class PlayerActorHandle {
public:
    static constexpr std::size_t request_capacity = 100;

    PlayerActorHandle() = default;
    // A handle over a queue whose receiving end the caller reads (tests of
    // the senders); no loop stands behind it, so its shutdown returns at once.
    explicit PlayerActorHandle(rt::Sender<PlayerActorRequest> requests)
        : m_requests(std::move(requests))
    {
        m_finished.cancel();
    }

    // Never wait. "Failed to register player actor, channel is full" (or
    // "..., channel is closed"), likewise "Failed to unregister ..."; the
    // request is dropped then.
    Result<void> register_session(
        std::string project_id, std::string session_id, std::vector<service::PlayerMedia> medias, bool autoplay) const;
    Result<void> unregister_session(std::string session_id) const;

    // Wait for room in the queue; fail with "channel closed" once the actor
    // has ended.
    asio::awaitable<Result<void>> play(std::string session_id) const;
    asio::awaitable<Result<void>> pause(std::string session_id) const;
    asio::awaitable<Result<void>> seek(std::string session_id, double time) const;
    asio::awaitable<Result<void>> send(PlayerActorRequest request) const;
    // Never waits; moves from `request` only when it was queued.
    rt::TrySend try_send(PlayerActorRequest&& request) const { return m_requests.try_send(std::move(request)); }

    // Asks the actor to stop and waits until its loop has ended and its
    // session (and so its service) is released.
    asio::awaitable<void> shutdown() const;

    rt::CancellationToken const& finished() const { return m_finished; }

private:
    friend class PlayerActor;
    PlayerActorHandle(
        rt::Sender<PlayerActorRequest> requests, rt::CancellationToken shutdown, rt::CancellationToken finished)
        : m_requests(std::move(requests))
        , m_shutdown(std::move(shutdown))
        , m_finished(std::move(finished))
    {
    }

    // Sending does not change the handle; copies share the queue.
    mutable rt::Sender<PlayerActorRequest> m_requests;
    rt::CancellationToken m_shutdown;
    rt::CancellationToken m_finished;
};

// One running `player` service as the actor uses it. Destroying it
// terminates the service in the background.
class PlayerService {
public:
    virtual ~PlayerService() = default;
    // Waits for room; fails once the service has ended.
    virtual asio::awaitable<Result<void>> send(service::PlayerMainMessage message) = 0;
    // The service's messages; taken once.
    virtual asio::awaitable<Result<rt::Receiver<service::PlayerServiceMessage>>> take_receiver() = 0;
};

// Starts a `player` service with its arguments; does not wait for it to be
// ready.
using PlayerServiceSpawner = std::function<asio::awaitable<Result<std::unique_ptr<PlayerService>>>(service::PlayerArgs)>;

// Hands one frame batch to the window actor without waiting; an error only
// when its queue is closed.
using FramebufferSink = std::function<Result<void>(std::vector<zevrat::window::ChannelFrame>)>;

struct PlayerActorContext {
    PlayerServiceSpawner spawn_service;
    actors::command::CommandSender commands;
    // Opens the frames of the services' video packets.
    zevrat::shared_pool::ConsumerPool pool;
    FramebufferSink framebuffers;
    store_manager::StoreManager store_manager;
    // Between two checks of a session's medias.
    rt::Duration medias_check_period = std::chrono::milliseconds(100);
    // Between two looks at a playing session's files.
    rt::Duration look_period = playback::play_watch_period;
    // Follows the open projects' folders at once, so that the store names
    // the medias' files where they are now (the project actor's listing);
    // run when a `Ready` media to announce is not where the store names it.
    // Empty where no project actor runs.
    std::function<asio::awaitable<void>()> follow_folders;
    // Whether a media's file is whole, as every reader of a recording asks
    // (`tasks::check_recording`, against what the store knows of the
    // media); run on the blocking pool before the file is handed to the
    // service, and by the session's watch while it plays.
    std::function<Result<void>(std::filesystem::path const&, tasks::RecordingExpectation const&)> check_recording
        = [](std::filesystem::path const& path, tasks::RecordingExpectation const& expected) {
        auto checked = tasks::check_recording(path, expected);
        return checked.is_error() ? Result<void>(std::move(checked).error()) : Result<void> {};
    };

    // The application's: `player` services spawned through `ipc` (no GPU
    // flag), frames to the window actor's framebuffers (without a window
    // actor every frame fails as if its queue were closed).
    static PlayerActorContext application(ipc::IpcManager ipc, actors::command::CommandSender commands,
        zevrat::shared_pool::ConsumerPool pool, std::optional<actors::window::WindowActorHandle> window,
        store_manager::StoreManager store_manager);
};

class PlayerActor {
public:
    // Starts the actor's loop as a detached task; never fails.
    static PlayerActorHandle spawn(rt::Executor const& executor, PlayerActorContext context);
};

}
