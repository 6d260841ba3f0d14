/*
 * Looks up sources and cursor pictures in the renderer's caches, creating them on first use, and
 * starts a frame's cursor from such a picture. Each lookup holds its cache's lock through the
 * creation, so concurrent loads of the same key cannot create it twice.
 */
#include "video/pipeline/state.hpp"

namespace zevrat::render {

asio::awaitable<Result<PipelineSourcePtr>> get_or_create_source(VideoRendererState* state, VideoSegmentKind kind)
{
    auto cache = co_await state->sources.lock();
    for (auto const& entry : *cache)
        if (same_kind(entry.first, kind))
            co_return entry.second;
    auto made = create_source(kind, state->decode_scale);
    if (!made)
        co_return std::move(made).error();
    // The kind is moved only now, after the search and create_source have used it.
    cache->emplace_back(std::move(kind), *made);
    co_return std::move(made).value();
}

asio::awaitable<Result<StillImage>> get_or_create_cursor_source(VideoRendererState* state, std::uint8_t index)
{
    auto cache = co_await state->cursor_images.lock();
    if (auto found = cache->find(index); found != cache->end())
        co_return found->second;
    auto picture = load_cursor_picture(index);
    if (!picture)
        co_return std::move(picture).error();
    // The cached picture and the returned one are separate StillImage values that share the same
    // pixel bytes.
    cache->emplace(index, *picture);
    co_return std::move(picture).value();
}

namespace transformers {

    asio::awaitable<Result<void>> load_cursor(FrameInput const* input, RenderContext* context)
    {
        RenderLayer const* owner = nullptr;
        for (auto const& layer : context->layers)
            if (layer.requires_synthetic_cursor && layer.cursor) {
                owner = &layer;
                break;
            }
        if (!owner)
            co_return Result<void> {};
        std::uint8_t const index = cursor_image_index(owner->cursor->shape);
        auto picture = co_await get_or_create_cursor_source(input->state, index);
        if (!picture)
            co_return std::move(picture).error();

        CursorState cursor;
        cursor.layer = owner->id;
        cursor.position_settings = CursorState::position_settings_for(owner->cursor->pressed);
        cursor.image = image_sample(*picture);
        cursor.information = *owner->cursor;
        cursor.image_index = index;
        // The context is changed only after the picture was obtained, so a failed load leaves it
        // as it was. The cursor's target is not set here; draw_cursor computes it from the layer.
        context->cursor = std::move(cursor);
        co_return Result<void> {};
    }

}

}
