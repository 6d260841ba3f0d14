#pragma once

// What a video renderer keeps for its whole life besides the previous frame:
// the transparent black picture of the output size and the cache of cursor
// pictures, each made once. The cache is an asynchronous lock because the
// loads of one frame run concurrently; it is held for one lookup and at most
// one creation, never while a picture is fetched.

#include "video/pipeline/context.hpp"
#include "video/pipeline/source/source.hpp"
#include "video/pipeline/source/still.hpp"

#include <zevrat/rt/lock.hpp>

#include <asio/awaitable.hpp>

#include <unordered_map>

namespace zevrat::render {

struct VideoRendererState {
    StillImage black;
    rt::Mutex<std::unordered_map<std::uint8_t, StillImage>> cursor_images;
    // One source per distinct clip kind, kept for the state's life.
    rt::Mutex<std::vector<std::pair<VideoSegmentKind, PipelineSourcePtr>>> sources;
    float decode_scale = 1;

    VideoRendererState(std::uint32_t width, std::uint32_t height, float decode_scale)
        : black(black_image(width, height))
        , decode_scale(decode_scale)
    {
    }
};

// The source of a clip kind, made on first use under the cache's lock; a
// source that cannot be made is not cached, so the next frame tries again.
asio::awaitable<Result<PipelineSourcePtr>> get_or_create_source(VideoRendererState* state, VideoSegmentKind kind);

// The cursor picture of `index`, decoded on first use; a picture that cannot
// be decoded is not cached and fails the caller.
asio::awaitable<Result<StillImage>> get_or_create_cursor_source(VideoRendererState* state, std::uint8_t index);

namespace transformers {

    // Gives the context a cursor when a layer needs one drawn: the first layer,
    // in drawing order, that requires a synthetic cursor and has cursor data.
    // Logs nothing; a picture that cannot be had fails the frame.
    asio::awaitable<Result<void>> load_cursor(FrameInput const* input, RenderContext* context);

}

}
