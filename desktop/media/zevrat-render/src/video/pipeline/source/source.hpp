#pragma once

// Where every composited picture comes from: a video file read by its decode
// worker, a still image file, a black picture for a clip without media, or a
// built-in cursor picture. A source is made once per distinct clip kind and
// shared by every layer and frame that needs it.

#include "video/pipeline/source/still.hpp"
#include "video/pipeline/source/video/video.hpp"

#include <zevrat/cursor_analyzer/analyzer.hpp>
#include <zevrat/render/timeline.hpp>

namespace zevrat::render {

struct PipelineSource {
    struct Black {
        StillImage image;
    };
    struct Image {
        StillImage image;
    };
    struct Video {
        // The clip's analysed cursor track: absent without a cursor path, and
        // when the track could not be read. Read-only once made.
        std::shared_ptr<cursor_analyzer::CursorAnalysis const> cursor;
        std::shared_ptr<rt::Mutex<std::unique_ptr<VideoSource>>> source;
        bool requires_synthetic_cursor = false;
    };
    struct CursorImage {
        StillImage image;
    };
    std::variant<Black, Image, Video, CursorImage> kind;
};
using PipelineSourcePtr = std::shared_ptr<PipelineSource const>;

// The source of a clip kind, with `decode_scale` dividing decoded video.
// A kind without a path is a 1 x 1 transparent black picture. A still image
// that cannot be loaded and a worker thread that cannot start fail. A cursor
// track that cannot be read leaves the source without cursor data, with a
// warning: one damaged track must not stop the whole project from playing.
Result<PipelineSourcePtr> create_source(VideoSegmentKind const& kind, float decode_scale);

// The picture at media time `m`: still sources give theirs whatever the
// time; a video source asks its worker, taking the source's lock.
asio::awaitable<Result<sample::VideoSamplePtr>> frame_at(PipelineSourcePtr source, double m);

// Equal kinds share a source: the same variant with equal paths (compared
// component by component) and flag.
bool same_kind(VideoSegmentKind const& a, VideoSegmentKind const& b);

}
