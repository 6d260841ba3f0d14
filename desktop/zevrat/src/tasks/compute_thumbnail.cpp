// The still of a media file for the page's media and take thumbnails,
// fitted into a 200 x 200 box.

#include <zevrat/tasks/media_file.hpp>

#include <zevrat/tasks/generated/tasks.hpp>

#include <zevrat/rt/runtime.hpp>
#include <zevrat/thumbnail/thumbnail.hpp>

namespace zevrat::tasks::compute_thumbnail {

namespace {

    constexpr std::uint32_t box_side = 200;

    Result<thumbnail::Thumbnail> still_of(std::filesystem::path const& path, double time)
    {
        ZV_TRY_VOID(open_media_file(path));
        return thumbnail::thumbnail_from_file(path, time, box_side, box_side);
    }

}

asio::awaitable<task::TaskBodyOutcome<ComputeThumbnailTask::Result>> ComputeThumbnailTask::run(
    Args const& args, task::SharedTaskContext)
{
    // Decoding blocks: it runs on the blocking pool so that the worker's one
    // runtime thread keeps taking messages meanwhile.
    auto job = [path = args.path, time = args.time] { return still_of(path, time); };
    auto still = co_await rt::spawn_blocking(std::move(job));
    if (still.is_error())
        co_return task::TaskError::other(still.error().to_string());
    forms::ComputeThumbnailTaskResult result;
    result.thumbnail = std::move(still).value();
    co_return Result(std::move(result));
}

}
