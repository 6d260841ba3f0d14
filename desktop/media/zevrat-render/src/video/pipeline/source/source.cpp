/*
 * Builds the shared source behind a clip kind and fetches pictures from it. Creation picks by
 * kind: a video starts a decode worker and, if it has a cursor path, analyses that track up front;
 * an image is loaded whole; a missing path gives a black still. Fetching then either awaits the
 * worker or wraps the stored still, so just videos depend on the requested time.
 */
#include "video/pipeline/source/source.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::render {

namespace {

    constexpr char const* source_log_target = "zevrat_render::video::pipeline::source";

    Result<PipelineSourcePtr> create_video(segment_kind::Video const& kind, float decode_scale)
    {
        decode::DecoderOptions options;
        options.path = *kind.path;
        options.video.formats = { sample::video_format::BGRA {}, sample::video_format::RGBA {} };
        options.video.scale = decode_scale;
        options.audio.channel_layout = sample::channel_layout::Mono {};
        options.audio.sample_rate = 44100;
        options.audio.keep_source_timestamps = false;
        ZV_TRY(auto worker, VideoSource::start(std::move(options)));

        PipelineSource::Video video;
        // The source is const once published, but constness does not pass through the shared_ptr,
        // so frame_at can still lock the mutex and use the worker.
        video.source = std::make_shared<rt::Mutex<std::unique_ptr<VideoSource>>>(std::move(worker));
        video.requires_synthetic_cursor = kind.requires_synthetic_cursor;
        if (kind.cursor_path) {
            auto analysis = cursor_analyzer::analyze(*kind.cursor_path);
            if (analysis)
                video.cursor = std::make_shared<cursor_analyzer::CursorAnalysis const>(std::move(analysis).value());
            else
                ZV_WARN(source_log_target, "Unable to read the cursor track {}, the clip is shown without its cursor: {}",
                    kind.cursor_path->string(), analysis.error().to_string());
        }
        return std::make_shared<PipelineSource const>(PipelineSource { std::move(video) });
    }

    PipelineSourcePtr black() { return std::make_shared<PipelineSource const>(PipelineSource { PipelineSource::Black { black_image(1, 1) } }); }

}

bool same_kind(VideoSegmentKind const& a, VideoSegmentKind const& b)
{
    using Base = VideoSegmentKind::variant;
    // Cast to the underlying variant so that std::variant's own comparison runs: the alternatives
    // must match first, then their values.
    return static_cast<Base const&>(a) == static_cast<Base const&>(b);
}

Result<PipelineSourcePtr> create_source(VideoSegmentKind const& kind, float decode_scale)
{
    if (auto const* video = std::get_if<segment_kind::Video>(&kind)) {
        if (!video->path)
            return black();
        return create_video(*video, decode_scale);
    }
    // Stills are loaded at full size; decode_scale affects just videos.
    auto const& image = std::get<segment_kind::Image>(kind);
    if (!image.path)
        return black();
    ZV_TRY(auto picture, load_image_file(*image.path));
    return std::make_shared<PipelineSource const>(PipelineSource { PipelineSource::Image { std::move(picture) } });
}

// Takes the pointer by value so that the coroutine frame keeps the source, and the mutex it refers
// to, alive while suspended.
asio::awaitable<Result<sample::VideoSamplePtr>> frame_at(PipelineSourcePtr source, double m)
{
    if (auto const* video = std::get_if<PipelineSource::Video>(&source->kind))
        co_return co_await frame_at(*video->source, m);
    auto const& still = std::visit(
        [](auto const& kind) -> StillImage const& {
            // The visitor must compile for each alternative, and Video has no image member, so the
            // branch is chosen at compile time.
            if constexpr (requires { kind.image; })
                return kind.image;
            else
                std::abort(); // the video variant is handled above
        },
        source->kind);
    co_return image_sample(still);
}

}
