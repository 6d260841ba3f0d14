// A source thumbnail takes the machine's source list anew for every run, so a
// window opened a moment ago is found; nothing is kept between runs.

#include <zevrat/tasks/source_thumbnail.hpp>

#include <zevrat/tasks/generated/tasks.hpp>

#include <zevrat/capture/screenshot.hpp>
#include <zevrat/capture/source_manager.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/thumbnail/thumbnail.hpp>

#include <fmt/format.h>

namespace zevrat::tasks::source_thumbnail {

namespace {

    // Half the source's width and height, fractions dropped.
    constexpr float downscale = 2.0f;

    Result<std::vector<std::uint8_t>> thumbnail_of_machine_source(std::string source_id)
    {
        ZV_TRY(auto manager, capture::create_source_manager());
        std::vector<capture::CaptureSourcePtr> sources;
        for (auto const& entry : manager->sources())
            sources.push_back(entry.source);
        return thumbnail_png(sources, source_id);
    }

}

Result<std::vector<std::uint8_t>> thumbnail_png(
    std::vector<capture::CaptureSourcePtr> const& sources, std::string_view source_id)
{
    capture::CaptureSourcePtr source;
    for (auto const& candidate : sources) {
        if (candidate->id() == source_id) {
            source = candidate;
            break;
        }
    }
    if (!source)
        return Error("Source not found");
    // X11 reports physical pixels: there is no display-scaling mode to set.
    ZV_TRY(auto shots, capture::take_screenshot({ source }, downscale));
    auto shot = shots.find(std::string(source_id));
    if (shot == shots.end())
        return Error(fmt::format("Unable to generate thumbnail for source {}", source_id));
    auto const& picture = *shot->second;
    ZV_TRY(auto rgb, thumbnail::rgb_pixels(picture));
    return thumbnail::encode_png(rgb, picture.width(), picture.height());
}

asio::awaitable<task::TaskBodyOutcome<SourceThumbnailTask::Result>> SourceThumbnailTask::run(
    Args const& args, task::SharedTaskContext)
{
    // Enumerating and copying block: on the blocking pool, so the worker's one
    // runtime thread keeps taking messages.
    auto job = [source_id = args.source_id] { return thumbnail_of_machine_source(source_id); };
    auto png = co_await rt::spawn_blocking(std::move(job));
    if (png.is_error())
        co_return task::TaskError::other(png.error().to_string());
    forms::SourceThumbnailTaskResult result;
    result.data = std::move(png).value();
    co_return Result(std::move(result));
}

}
