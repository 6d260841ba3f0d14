// Repairs one interrupted recording in place: its packets are copied into
// "recovery-<name>" beside it, the damaged file is set aside as
// "<stem>.zevrat-old", the copy takes the input's name and the set-aside file
// is deleted. A failure stops the sequence where it happens, so a repaired
// copy is never lost: after a failed move it stays under whichever name it
// had.

#include <zevrat/tasks/media_file.hpp>

#include <zevrat/tasks/generated/tasks.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/recovery/recovery.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/runtime.hpp>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zevrat::tasks::recover_media {

namespace {

    constexpr char const* log_target = "zevrat::tasks::recover_media";
    constexpr std::size_t progress_capacity = 8;
    constexpr std::string_view empty_recording = "Nothing of the recording was written before it was cut short";

    // Hands each fraction to the main process until the recovery drops its
    // sender. Values lost to a slow send are skipped: a later one says more.
    asio::awaitable<void> forward_progress(rt::BroadcastReceiver<float> receiver, task::SharedTaskContext context)
    {
        for (;;) {
            auto next = co_await receiver.recv();
            if (std::holds_alternative<rt::Closed>(next))
                co_return;
            auto const* fraction = std::get_if<float>(&next);
            if (!fraction)
                continue;
            auto update = std::make_shared<RecoverMediaTaskUpdate>(
                forms::RecoverMediaTaskUpdate(forms::recover_media_update::Progress { *fraction }));
            // A failed send means the service is going away; the run ends anyway.
            (void)co_await context->send_update(std::move(update));
        }
    }

    Result<double> recover_copy(
        std::filesystem::path input, std::filesystem::path output, rt::BroadcastSender<float> progress)
    {
        ZV_TRY_VOID(open_media_file(input));
        // A capture cut short before its first frames reached the file
        // leaves it empty: there is nothing to repair, ever.
        std::error_code size_error;
        if (std::filesystem::file_size(input, size_error) == 0 && !size_error)
            return Error(std::string(empty_recording));
        auto duration = recovery::recover({ input, output, std::move(progress) });
        if (duration.is_error() || duration.value() <= 0) {
            // An unfinished copy holds nothing the input does not: only the
            // input is kept for another try.
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
        }
        // Headers alone (a video cut short before its first fragment) hold
        // no recording either.
        if (duration && duration.value() <= 0)
            return Error(std::string(empty_recording));
        return duration;
    }

    Result<void> move_file(std::filesystem::path const& from, std::filesystem::path const& to)
    {
        std::error_code error;
        std::filesystem::rename(from, to, error);
        if (error)
            return Error(error.message());
        return {};
    }

}

asio::awaitable<task::TaskBodyOutcome<RecoverMediaTask::Result>> RecoverMediaTask::run(
    Args const& args, task::SharedTaskContext context)
{
    auto const path = args.path;
    if (!path.has_relative_path())
        co_return task::TaskError::other(std::string("Failed to get input file directory"));
    auto const name = path.filename();
    if (name.empty() || name == "." || name == "..")
        co_return task::TaskError::other(std::string("Failed to get input file name"));
    auto const temporary = path.parent_path() / ("recovery-" + name.string());

    auto channel = rt::broadcast<float>(progress_capacity);
    auto executor = co_await asio::this_coro::executor;
    auto forwarder
        = rt::spawn(executor, "recover media progress", forward_progress(std::move(channel.second), context));
    // The copy blocks for as long as the file takes: on the blocking pool the
    // forwarder sends its progress while it runs.
    auto job = [path, temporary, sender = std::move(channel.first)]() mutable {
        return recover_copy(path, temporary, std::move(sender));
    };
    auto duration = co_await rt::spawn_blocking(std::move(job));
    // The sender is gone with the copy; every update reaches the main process
    // before the result.
    (void)co_await forwarder.join();
    if (duration.is_error())
        co_return task::TaskError::other(duration.error().to_string());

    auto set_aside = path;
    set_aside.replace_extension("zevrat-old");
    if (auto moved = move_file(path, set_aside); moved.is_error())
        co_return task::TaskError::other(moved.error().to_string());
    if (auto moved = move_file(temporary, path); moved.is_error())
        co_return task::TaskError::other(moved.error().to_string());
    std::error_code error;
    std::filesystem::remove(set_aside, error);
    if (error)
        co_return task::TaskError::other(error.message());
    ZV_INFO(log_target, "Recovered {} ({:.3f} s)", path.string(), *duration);
    co_return Result(forms::RecoverMediaTaskResult { *duration });
}

}
