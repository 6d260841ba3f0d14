// The sound envelope of a media file for the page's waveform drawings: two
// bytes per hundredth of a second.

#include <zevrat/tasks/media_file.hpp>

#include <zevrat/tasks/generated/tasks.hpp>

#include <zevrat/rt/runtime.hpp>
#include <zevrat/waveform/waveform.hpp>

namespace zevrat::tasks::compute_waveform {

namespace {

    constexpr std::uint64_t points_per_second = 100;

    Result<std::vector<std::uint8_t>> envelope_of(std::filesystem::path const& path)
    {
        ZV_TRY_VOID(open_media_file(path));
        return waveform::compute_waveform(path, points_per_second);
    }

}

asio::awaitable<task::TaskBodyOutcome<ComputeWaveformTask::Result>> ComputeWaveformTask::run(
    Args const& args, task::SharedTaskContext)
{
    // Decoding blocks: it runs on the blocking pool so that the worker's one
    // runtime thread keeps taking messages meanwhile.
    auto job = [path = args.path] { return envelope_of(path); };
    auto envelope = co_await rt::spawn_blocking(std::move(job));
    if (envelope.is_error())
        co_return task::TaskError::other(envelope.error().to_string());
    forms::ComputeWaveformTaskResult result;
    result.waveform = std::move(envelope).value();
    co_return Result(std::move(result));
}

}
