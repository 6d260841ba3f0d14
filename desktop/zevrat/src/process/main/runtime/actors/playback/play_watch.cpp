/*
 * Looks at a playing session's files in rounds, on a task of its own. Each round asks for the
 * current list, has a second coroutine check it on the blocking pool, posts the files that failed
 * and then waits one period. The task and its owner share a cancellation token, so a stop ends the
 * task at its next wait without waiting for a running check. `follow` turns a session's state
 * reports into starts and stops.
 */
#include "process/main/runtime/actors/playback/play_watch.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/select.hpp>

#include <system_error>
#include <utility>

namespace zevrat::process::main::runtime::actors::playback {

RecordingCheck recording_check()
{
    return [](std::filesystem::path const& path, tasks::RecordingExpectation const& expected) -> Result<void> {
        // Only success or failure is passed on; the value of a successful check is dropped.
        auto checked = tasks::check_recording(path, expected);
        return checked.is_error() ? Result<void>(std::move(checked).error()) : Result<void> {};
    };
}

std::vector<FailedFile> failed_files(std::vector<WatchedFile> const& files, RecordingCheck const& check)
{
    std::vector<FailedFile> failed;
    for (auto const& file : files) {
        std::filesystem::path const path(path_text_to_bytes(file.location));
        auto checked = check(path, file.expected);
        if (!checked.is_error())
            continue;
        // What is there instead, for a file that failed only: the play's
        // decoder stops by itself where a file that still opens ends.
        std::error_code code;
        // With the error code overload a failed stat gives false instead of throwing, so such a
        // file counts as `Absent`.
        auto found = !std::filesystem::is_regular_file(path, code) ? FailedFile::Found::Absent
            : tasks::open_media_file(path).is_error()              ? FailedFile::Found::Unopenable
                                                                   : FailedFile::Found::NotTheRecording;
        failed.push_back(FailedFile { file.media_id, file.location, found, checked.error().to_string() });
    }
    return failed;
}

namespace {

    asio::awaitable<void> check_off_the_path(
        RecordingCheck check, std::vector<WatchedFile> files, rt::OneshotSender<std::vector<FailedFile>> answer)
    {
        auto failed = co_await rt::spawn_blocking(
            [check = std::move(check), files = std::move(files)] { return failed_files(files, check); });
        // Dropped when the watch stopped meanwhile.
        (void)answer.send(std::move(failed));
    }

    asio::awaitable<void> watch(rt::CancellationToken stop, rt::Duration period, RecordingCheck check,
        PlayWatch::Files files, PlayWatch::Post post)
    {
        auto executor = co_await asio::this_coro::executor;
        for (;;) {
            auto listed = co_await files();
            // The stop may have come while the list was being read.
            if (stop.is_cancelled())
                co_return;
            if (!listed.empty()) {
                auto [sender, receiver] = rt::oneshot<std::vector<FailedFile>>();
                // Spawned rather than awaited here, so that the select below can leave while the
                // check still blocks. `check` is copied because later rounds need it.
                rt::spawn(executor, "play-watch-check", check_off_the_path(check, std::move(listed), std::move(sender)));
                auto event = co_await rt::select(stop, receiver);
                if (event.index() == 0)
                    co_return;
                // Holds nothing when the check ended without an answer; the round then posts
                // nothing and the next one looks again.
                auto& failed = std::get<1>(event);
                if (failed && !failed->empty() && !post(std::move(*failed)))
                    co_return;
            }
            auto waited = co_await rt::select(stop, rt::Timeout::after(period));
            if (waited.index() == 0)
                co_return;
        }
    }

}

PlayWatch& PlayWatch::operator=(PlayWatch&& other) noexcept
{
    if (this != &other) {
        stop();
        // The exchange leaves `other` without a token, so its destructor does not stop the task
        // that has moved here.
        m_stop = std::exchange(other.m_stop, std::nullopt);
    }
    return *this;
}

PlayWatch PlayWatch::start(rt::Executor const& executor, rt::Duration period, RecordingCheck check, Files files, Post post)
{
    PlayWatch started;
    started.m_stop.emplace();
    rt::spawn(executor, "play-watch", watch(*started.m_stop, period, std::move(check), std::move(files), std::move(post)));
    return started;
}

void PlayWatch::follow(bool playing, rt::Executor const& executor, rt::Duration period, RecordingCheck const& check,
    std::function<Watched()> const& watched)
{
    if (!playing) {
        stop();
        return;
    }
    // Reports keep coming during a play; starting anew on each would cause a look per report
    // instead of one per period.
    if (running())
        return;
    auto [files, post] = watched();
    *this = start(executor, period, check, std::move(files), std::move(post));
}

void PlayWatch::stop()
{
    // The cancelled token stays in place: `running` reads it as stopped, and the next start
    // replaces it.
    if (m_stop)
        m_stop->cancel();
}

}
