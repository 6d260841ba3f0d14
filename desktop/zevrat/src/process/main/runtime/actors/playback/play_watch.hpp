#pragma once

// The watch over a playing session's files: the editor's playback and the
// take preview each read their recordings through a decoder that reads on
// from the file it opened, so neither would stop for a file deleted, moved
// out, replaced or made unreadable under the play. While a session plays, a
// task of its own checks its medias' files every `period`, as every reader
// of a recording checks one (`tasks::check_recording`, whose kept answer
// makes a look at an unchanged file a stat and an open), and hands the
// files that fail to the session's actor as a message. The check runs on
// the blocking pool and the actor never waits for it: a slow disk holds up
// the next look, never the actor's messages (frames included).
//
// The task is the `PlayWatch`'s: it ends when the watch is stopped or
// destroyed (the play paused, the session released, the actor gone), at
// once even while a check runs (that check's answer is dropped), and when
// the actor no longer takes its messages.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::process::main::runtime::actors::playback {

// Between two looks at a playing session's files.
inline constexpr rt::Duration play_watch_period = std::chrono::milliseconds(500);

// Whether a file is the recording the store knows.
using RecordingCheck = std::function<Result<void>(std::filesystem::path const&, tasks::RecordingExpectation const&)>;
// `tasks::check_recording`.
RecordingCheck recording_check();

// A media's file as the store names it.
struct WatchedFile {
    std::string media_id;
    std::string location;
    tasks::RecordingExpectation expected;
};

// A file that failed its check.
struct FailedFile {
    enum class Found {
        // No regular file where the store names it.
        Absent,
        // A regular file there that does not open any more (its mode).
        Unopenable,
        // A file that opens but is not the recording (cut, replaced).
        NotTheRecording,
    };
    std::string media_id;
    std::string location;
    Found found = Found::Absent;
    // The check's reason, naming the file.
    std::string why;
};

// The files of `files` that fail `check`, each with what is there instead.
// Blocking: for the blocking pool.
std::vector<FailedFile> failed_files(std::vector<WatchedFile> const& files, RecordingCheck const& check);

class PlayWatch {
public:
    // The files to look at now, read by the watch's task at each look.
    using Files = std::function<asio::awaitable<std::vector<WatchedFile>>()>;
    // Hands a look's failures to the actor without waiting; false once the
    // actor takes no more, which ends the task.
    using Post = std::function<bool(std::vector<FailedFile>)>;

    PlayWatch() = default;
    PlayWatch(PlayWatch&& other) noexcept
        : m_stop(std::exchange(other.m_stop, std::nullopt))
    {
    }
    PlayWatch& operator=(PlayWatch&& other) noexcept;
    PlayWatch(PlayWatch const&) = delete;
    PlayWatch& operator=(PlayWatch const&) = delete;
    ~PlayWatch() { stop(); }

    // What a session's watch looks at and where it hands what it found.
    struct Watched {
        Files files;
        Post post;
    };

    // Starts the task on `executor`: a look at once, then one every
    // `period` after the last ended.
    static PlayWatch start(
        rt::Executor const& executor, rt::Duration period, RecordingCheck check, Files files, Post post);

    // The step for each report of a session's state: one that says it
    // plays starts the watch, over what `watched` gives (asked only then),
    // unless it runs already; any other stops it.
    void follow(bool playing, rt::Executor const& executor, rt::Duration period, RecordingCheck const& check,
        std::function<Watched()> const& watched);

    bool running() const { return m_stop && !m_stop->is_cancelled(); }
    void stop();

private:
    std::optional<rt::CancellationToken> m_stop;
};

}
