#pragma once

// The recording actor stands between the recorder's commands and the local
// capture actor. It forwards the preparation of sources and the start, stop,
// pause and resume of a take (recording an analytics event for each step it
// forwarded), runs the countdown before a take, writes the capture status
// into the store's recorder status and the finished medias' offsets and
// durations into their clips and medias, and reacts to capture errors (told
// once per take in a notification from the start request on, and while it
// records a dialog, once per take, offering to stop) and to a crash of the
// capture service during a take: one that recorded (or paused) has its
// medias repaired by the recovery actor and is stopped; one that never
// reached `Recording` has its medias set to `Error` with the cause and its
// bookkeeping ended; either is told once. A media the capture's last report
// of a take leaves out (its file was cut short) goes to recovery too, so no
// media of a finished take stays `Recording`. It changes the store only
// through commands on the command queue.
//
// One task on the main runtime selects over its request queue (32, see
// recording_handle.hpp), the local capture actor's session events (256:
// statuses, finished medias, errors, crashes; the preview samples go on
// another broadcast it does not follow) and the shutdown token; it has no
// timer. It handles one request or event at a time and awaits each send
// inline. The countdown, the error dialog, the notifications, the recovery
// start, the end of a take that never recorded (its bookkeeping, then its
// medias' failure, then its notification) and the stop after a crash run as
// detached tasks with copies of the handles; they share
// with the actor only the countdown slot and the countdown's cancellation
// token. Only the actor task touches its state.
//
// The countdown slot: held by a running countdown for its whole run. The
// actor takes it when it starts a countdown and hands it to the countdown
// task, so a second start meets a held slot until the first countdown has
// ended, and the token the actor keeps is always the running countdown's.
//
// A countdown whose recorder is not `Ready` within 3 s ends without
// starting, and the user is told ("Recording could not start").

#include "process/main/runtime/actors/command/command_queue.hpp"

namespace zevrat::process::main::runtime {
// The local capture actor's header names the command queue's sender without
// its namespace.
using actors::command::CommandSender;
}

#include "process/main/runtime/actors/dialog/dialog.hpp"
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/actors/recording/recording_handle.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"

#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::recording {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::recording";

// How long a countdown waits for the recorder to be `Ready`, its numbers
// (3, 2, 1) and the pause after each.
inline constexpr std::chrono::seconds recorder_ready_limit { 3 };
inline constexpr int countdown_steps = 3;
inline constexpr std::chrono::seconds countdown_step { 1 };

// What a start (a countdown's or the recording's own) that found the
// recorder never `Ready` within `limit` tells the user: the title, and the
// reason by the status the recorder has in `store` at the end.
inline constexpr char const* not_started_title = "Recording could not start";
asio::awaitable<std::string> not_ready_reason(store_manager::StoreManager store, std::chrono::seconds limit);

// "At most one countdown at a time", held by the countdown that runs.
class CountdownSlot {
public:
    class Held {
    public:
        Held(Held&& other) noexcept
            : m_busy(std::move(other.m_busy))
        {
        }
        Held& operator=(Held&&) = delete;
        ~Held()
        {
            if (m_busy)
                m_busy->store(false);
        }

    private:
        friend class CountdownSlot;
        explicit Held(std::shared_ptr<std::atomic<bool>> busy)
            : m_busy(std::move(busy))
        {
        }
        std::shared_ptr<std::atomic<bool>> m_busy;
    };

    // Nothing while a countdown holds the slot. Never waits.
    std::optional<Held> try_take() const
    {
        if (m_busy->exchange(true))
            return std::nullopt;
        return Held(m_busy);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
};

struct RecordingActorContext {
    rt::Executor executor;
    local_capture::LocalCaptureActorHandle local_capture;
    command::CommandSender commands;
    // Where the error dialog is shown; the native backend in the application.
    std::shared_ptr<dialog::DialogBackend> dialogs;
    store_manager::StoreManager store_manager;
    recovery::RecoveryActorHandle recovery;
    // One request per countdown beep.
    sound_effect::SoundEffectActorHandle sound_effects;
    rt::CancellationToken shutdown;
    // Whether the file a take ends with is its recording, as every reader
    // checks it (`tasks::check_recording`); run on the blocking pool at the
    // stop. Empty: a file where the take made it is taken as it is.
    std::function<Result<void>(std::filesystem::path const&, tasks::RecordingExpectation const&)> check_recording
        = [](std::filesystem::path const& path, tasks::RecordingExpectation const& expected) -> Result<void> {
        ZV_TRY_VOID(tasks::check_recording(path, expected));
        return {};
    };
};

class RecordingActor {
public:
    // Subscribes to the local capture actor's session events before it
    // returns, so every event sent afterwards reaches the actor, and starts
    // the detached loop. It ends when `shutdown` is cancelled or every handle
    // is gone (after the requests still queued). Never fails.
    static RecordingActorHandle spawn(RecordingActorContext context);
};

}
