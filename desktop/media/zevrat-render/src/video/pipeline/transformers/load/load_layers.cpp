/*
 * Builds fresh layer records for a frame by running one load_layer task for each id in the layout
 * and collecting the results in load_layers. Each task finds the clip, obtains its source, fetches
 * a picture and reads the cursor track. A missing clip or picture drops just that layer, while a
 * source failure fails the whole load. The shared context is written after all tasks are joined,
 * so the tasks never touch its layer list.
 */
#include "video/pipeline/transformers/load/load_layers.hpp"

#include "video/pipeline/state.hpp"

#include <zevrat/render/cursor.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/this_coro.hpp>

namespace zevrat::render::transformers::load {

namespace {

    constexpr char const* load_log_target = "zevrat_render::video::pipeline::transformers::load::load_layers";

    std::string path_text(std::optional<std::filesystem::path> const& path)
    {
        return path ? fmt::format("Some({:?})", path->string()) : "None";
    }

    // Any kind other than Video is read as Image, so a new alternative needs its own branch here
    // or std::get throws.
    std::string kind_text(VideoSegmentKind const& kind)
    {
        if (auto const* video = std::get_if<segment_kind::Video>(&kind))
            return fmt::format("Video {{ path: {}, cursor_path: {}, requires_synthetic_cursor: {} }}", path_text(video->path),
                path_text(video->cursor_path), video->requires_synthetic_cursor);
        return fmt::format("Image {{ path: {} }}", path_text(std::get<segment_kind::Image>(kind).path));
    }

    // The clip as the sample and cursor warnings name it.
    std::string clip_text(VideoSegment const& clip)
    {
        return fmt::format("VideoSegment {{ kind: {}, media_start_time: {}, segment_start_time: {}, segment_end_time: {} }}",
            kind_text(clip.kind), format_time(clip.media_start_time), format_time(clip.segment_start_time),
            format_time(clip.segment_end_time));
    }

    std::optional<CursorPoint> point(std::optional<cursor_analyzer::Point> p)
    {
        if (!p)
            return std::nullopt;
        return CursorPoint { p->x, p->y };
    }

}

// The id is taken by value because the coroutine keeps it across suspensions. The input is a plain
// pointer and must outlive the task.
asio::awaitable<Result<std::optional<RenderLayer>>> load_layer(FrameInput const* input, double time, std::string id)
{
    auto clip = cursor::clip_at(input->timeline, id, time);
    if (!clip) {
        ZV_WARN(load_log_target, "Unable to find clip at time {} for layer {}", format_time(time), id);
        co_return std::optional<RenderLayer> {};
    }
    auto source = co_await get_or_create_source(input->state, clip->kind);
    if (!source)
        co_return std::move(source).error();
    // Timeline time turned into media time. For a clip shown from 10 to 15 whose media starts at
    // 3, time 12 gives m = 5 and the clip ends at 8.
    double const m = time - clip->segment_start_time + clip->media_start_time;
    // A picture due within the reach is this frame's, unless the clip has
    // ended by then.
    double const clip_end = clip->segment_end_time - clip->segment_start_time + clip->media_start_time;
    // With a reach of 0.02 in that clip, m = 7.99 would ask for 8.01, which is past the end, so
    // 7.99 is used.
    double const shown = m + input->picture_reach < clip_end ? m + input->picture_reach : m;
    auto picture = co_await frame_at(*source, shown);
    if (!picture) {
        ZV_WARN(load_log_target, "Failed to get sample at time {} for clip {}. Error: {}", format_time(m), clip_text(*clip),
            picture.error().to_string());
        // An empty result leaves the id out of the list, which lets preserve_missing_layers put
        // the previous record back.
        co_return std::optional<RenderLayer> {};
    }

    RenderLayer layer;
    layer.id = id;
    layer.sample = *picture;
    layer.time = time;
    layer.crop_target = { 0, 0, static_cast<float>((*picture)->width()), static_cast<float>((*picture)->height()) };
    if (auto const* video = std::get_if<PipelineSource::Video>(&(*source)->kind)) {
        layer.requires_synthetic_cursor = video->requires_synthetic_cursor;
        if (video->cursor) {
            auto const& track = *video->cursor;
            CursorInfo info;
            // The cursor is read at three moments: 0.6 s ahead for the focus of apply_zoom, 0.06 s
            // ahead for its position, and at m itself for its press state and shape.
            info.lookahead_position = point(track.position_at(m + 0.6));
            info.position = point(track.position_at(m + 0.06));
            info.pressed = track.is_pressed_at(m);
            info.shape = track.shape_at(m).value_or(zevrat::cursor::CursorShape::Arrow);
            layer.cursor = info;
        }
    }
    // Records are built anew each frame, so the last zoom time has to be carried over by hand. A
    // layer the previous frame did not have starts at opacity 0, so it can fade in.
    if (input->previous) {
        auto const* before = input->previous->find(id);
        if (before)
            layer.zoomed = before->zoomed;
        else
            layer.opacity = AnimatedValue::at_rest(0.0f);
    }
    // zoom_layer needs this kind to recognise a screen layer; without a match the field is not set
    // here.
    for (auto const& video_layer : input->timeline.video)
        if (video_layer->id == id) {
            layer.content_kind = video_layer->content_kind;
            break;
        }
    co_return std::optional<RenderLayer> { std::move(layer) };
}

asio::awaitable<Result<void>> load_layers(FrameInput const* input, RenderContext* context)
{
    auto segment = layout_at(input->timeline, context->time);
    if (!segment) {
        ZV_WARN(load_log_target, "Unable to find layout at time {}", format_time(context->time));
        co_return Result<void> {};
    }
    if (!segment->kind) {
        ZV_WARN(load_log_target, "Unable to find layout kind at time {}", format_time(context->time));
        co_return Result<void> {};
    }
    auto executor = co_await asio::this_coro::executor;
    std::vector<rt::JoinHandle<Result<std::optional<RenderLayer>>>> loads;
    // All tasks are started before the first join, so they can overlap. The handles keep layout
    // order, whichever task ends first.
    for (auto const* id : layers(*segment->kind))
        loads.push_back(rt::spawn(executor, "load-layer", load_layer(input, context->time, *id)));
    // Every load is awaited, failed or not: they read the frame's input.
    std::optional<Error> failure;
    std::vector<RenderLayer> loaded;
    for (auto& load : loads) {
        auto joined = co_await load.join();
        // A task that could not be joined counts as a failed load.
        Result<std::optional<RenderLayer>> result = joined ? std::move(joined).value() : std::move(joined).error();
        if (!result) {
            if (!failure)
                failure = std::move(result).error();
            continue;
        }
        if (*result)
            loaded.push_back(std::move(**result));
    }
    if (failure)
        co_return std::move(*failure);
    // Reached when no load failed, so an error leaves the context's layer list as it was.
    for (auto& layer : loaded)
        context->layers.push_back(std::move(layer));
    co_return Result<void> {};
}

}
