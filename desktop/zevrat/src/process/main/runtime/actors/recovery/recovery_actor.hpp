#pragma once

// The recovery actor repairs the media files a recording left damaged (a
// crash of the capture service, a take cut short) and keeps the store told:
// per recovery, the media joins its project's recovery dialog, turns
// `Recovering` (progress 0), and ends `Ready` with the duration the
// `recover_media` task reports, or `Error` with the failure's message. The
// task rewrites the file in place, so the media keeps its location. A take
// left without an end (the main process ended mid-take) gets one from its
// medias once the last of them is recovered or failed: its start plus the
// longest recovered length, unless the recorder records it.
//
// One task on the main runtime with a request queue of 32 (a media and its
// project, no reply: `recover` returns once queued) and the shutdown token;
// it follows no broadcast and has no timer. Each accepted request becomes a
// detached recovery task, so a long repair never holds the queue back, and
// recoveries of different medias overlap. At most one recovery runs per
// media: a request for a media whose recovery is running is dropped with a
// warning. The set of running medias is the one thing the loop shares with
// its recovery tasks: the loop inserts before it spawns, a task removes its
// media as its very last step, each under a lock held for that alone.
//
// The file a recovery repairs is the media's in its project's folder as that
// folder is at that moment (the project actor follows it at once), not where
// the store last named it: a folder renamed or moved just before a take
// ended holds the take's files at its new place.
//
// A recovery that cannot start its task (project closed, media gone or
// without a location, arguments without a JSON form) logs "Failed to recover
// media (id=<id>): " with the error in full and ends; it sets `Error` only
// when it had already set `Recovering`. The store is read under a short read
// lock released before any send.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::recovery {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::recovery";
// The medias whose recovery is running.
class InProgress {
public:
    // False when the media is there already.
    bool insert(std::string const& media_id);
    void remove(std::string const& media_id);

private:
    std::mutex m_mutex;
    std::set<std::string> m_medias;
};

class RecoveryActor {
public:
    // Starts the detached loop on `executor`; it ends when `shutdown` is
    // cancelled or every handle is gone. Never fails. `projects` tells where
    // each project's folder is now; a handle that names no actor leaves the
    // medias where the store names them.
    static RecoveryActorHandle spawn(rt::Executor const& executor, store_manager::StoreManager store,
        task::TaskActorHandle tasks, command::CommandSender commands, rt::CancellationToken shutdown,
        project::ProjectActorHandle projects = {});

    // One recovery, as a detached task runs it: the commands in order, the
    // media out of `in_progress` at the end, whatever happened.
    static asio::awaitable<void> recover_media(std::string media_id, std::string project_id, bool told,
        store_manager::StoreManager store, task::TaskActorHandle tasks, command::CommandSender commands,
        std::shared_ptr<InProgress> in_progress, project::ProjectActorHandle projects = {});
};

}
