#pragma once

// The files of a take, watched from its start to its end through handles of
// their own: a thread forces what their writers wrote to the disk every
// second, so a machine that goes off mid-take keeps all but the last second
// or so of each, and at the end each is synced once more and checked to be
// still reachable (a disk unmounted mid-take leaves the writers writing to a
// file nobody can reach; a folder renamed or moved on its disk takes the
// files with it, whole). Built in session.cpp, beside its one
// user.

#include "service/services/local_capture/record/worker.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/runtime.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::service::services::local_capture::record {

inline constexpr std::chrono::milliseconds take_sync_interval { 1000 };
// How often each file's size and holes are looked at. A cut that its writer
// writes past at its own offset leaves a hole only of whole disk blocks: one
// within a block (a small file's, a fragment's last block) is seen only as
// the file shrunk, between the cut and the writer's next write, so the look
// comes far more often than the writers write (a screen's fragment every
// half second).
inline constexpr std::chrono::milliseconds take_look_interval { 20 };

// What the end of a take tells of a file that can no longer be reached.
std::string disk_gone_text(std::filesystem::path const& path);

// What the end of a take tells of a file that was deleted under it.
std::string removed_text(std::filesystem::path const& path);

class TakeFiles {
public:
    struct File {
        std::string source;
        std::filesystem::path path;
        // The source's cursor track, written beside its media's file: it
        // moves with that file but is never that media's location.
        bool cursor_track = false;
    };

    // A file that `finish` found away from the path it was made at.
    struct Moved {
        std::string source;
        bool cursor_track = false;
        std::filesystem::path where;
    };

    // Watches each file that exists (one that cannot be opened is logged and
    // left out: its writer reports its own failures) and starts syncing them
    // every `interval`.
    static std::unique_ptr<TakeFiles> watch(std::vector<File> files, std::chrono::milliseconds interval);

    // Lets the syncing thread end by itself.
    ~TakeFiles();

    // A file that could not be synced or can no longer be reached.
    struct Failure {
        std::string source;
        bool cursor_track = false;
        Error error;
    };

    // Stops the syncing (waiting for the thread on the blocking pool), syncs
    // every file once more and gives, by source, each file that could not be
    // synced or can no longer be reached. Called once their writers have
    // finished them.
    asio::awaitable<std::vector<Failure>> finish();

    // Each file that `finish` found away from the path it was made at, and
    // where it is now (its folder renamed or moved on its disk under the
    // take).
    std::vector<Moved> const& moved() const;

    // By source, each media file that `finish` found holding less than its
    // writer wrote to it (cut shorter or emptied under the take), with why.
    std::vector<std::pair<std::string, std::string>> const& cut() const;

private:
    struct Shared;
    TakeFiles(std::shared_ptr<Shared> shared, std::optional<WorkerThread> thread);

    std::shared_ptr<Shared> m_shared;
    std::optional<WorkerThread> m_thread;
};

}
