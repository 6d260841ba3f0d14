#pragma once

// The export actor: turns the user's four exports (video, recordings, XML
// timeline, and the development dump of the render timeline) into task runs
// followed in a notification, and cancels the first three by request id.
//
// Shape: no queue and no loop of its own. A handle is a set of shared handles
// (the store manager, the task actor, the command queue that notifications
// and analytics-free commands go through) copied into the tasks it spawns.
// A start operation runs in its caller's task: it logs, copies the project
// (and reads the encoder preference) under one read lock held for the copy
// only, builds and subscribes the request, creates the notification, and
// spawns the run task and, but for the development dump, the progress task.
// Those two outlive the caller; they share only the notification id and the
// handles and take no lock of their own. The progress task ends when the
// request's update channel has closed; the run task waits for that before
// its final update, so the notification's last state is the outcome.
// Nothing here holds state between exports but the kind each task
// request id was started as, which a cancel is checked against. Each start first removes, in the
// folder the export writes into, the partials of exports that did not end
// (a killed worker's, an earlier run's) and notes the folder in the journal
// (`left_behind.hpp`); a run that fails removes its worker's partial at once.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/store/generated/types.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zevrat::process::main::runtime::actors::exports {

struct StartedExports;

class ExportActor {
public:
    // `journal`: where the folders exports write into are noted
    // (`export_journal`); none notes nothing.
    ExportActor(store_manager::StoreManager store, task::TaskActorHandle tasks, command::CommandSender commands,
        notification::WallClock clock = notification::system_wall_clock(),
        std::optional<std::filesystem::path> journal = std::nullopt);

    // Each returns once the export's tasks are spawned; its outcome is only
    // shown in the notification. Fails before anything runs when the project
    // is gone, the request cannot be built, its id does not fit the page's
    // signed 32-bit task ids, or the notification cannot be created.
    asio::awaitable<Result<void>> begin_video_export(std::string project_id, std::filesystem::path output_path) const;
    asio::awaitable<Result<void>> begin_recordings_export(
        std::string project_id, std::filesystem::path output_dir, store::ExportRecordingsOptions options) const;
    asio::awaitable<Result<void>> begin_timeline_export(
        std::string project_id, std::filesystem::path output_dir, store::ExportTimelineOptions options) const;
    // No progress, no Cancel action, no analytics.
    asio::awaitable<Result<void>> start_dev_export(std::string project_id, std::filesystem::path output_path) const;

    // "unable to convert task id from command to TaskRequestId" for a
    // negative id; "Task not found: <id>" when no export of the kind named
    // was started under it (another kind's export runs on), and the task
    // manager's when nothing runs under it. The notification is left to the
    // run task.
    asio::awaitable<Result<void>> cancel_export_video(std::int32_t task_id) const;
    asio::awaitable<Result<void>> cancel_export_recordings(std::int32_t task_id) const;
    asio::awaitable<Result<void>> cancel_export_timeline(std::int32_t task_id) const;

    task::TaskActorHandle const& tasks() const { return m_tasks; }

private:
    store_manager::StoreManager m_store;
    task::TaskActorHandle m_tasks;
    command::CommandSender m_commands;
    notification::WallClock m_clock;
    std::optional<std::filesystem::path> m_journal;
    // The kind of each export started, by task request id, shared by the
    // copies of the handle: a cancel names its kind.
    std::shared_ptr<StartedExports> m_started;
};

}
