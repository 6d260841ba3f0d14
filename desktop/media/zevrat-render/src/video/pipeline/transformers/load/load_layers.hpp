#pragma once

// The first step of every frame: one record per layer the layout shows at the
// frame time, with the picture of the clip that covers it and that clip's
// cursor. The loads of one frame run as concurrent tasks; their records are
// taken in layout order once all have ended.

#include "video/pipeline/context.hpp"

#include <asio/awaitable.hpp>

namespace zevrat::render::transformers::load {

// One layer's record, or none (logged) when the layer has no clip at the
// time or its picture cannot be had. A source that cannot be made fails.
asio::awaitable<Result<std::optional<RenderLayer>>> load_layer(FrameInput const* input, double time, std::string id);

// Fills `context->layers`. Without a layout (or its kind) at the time the list
// stays empty, with a warning. The first failed load in layout order fails
// the frame, after every load has ended.
asio::awaitable<Result<void>> load_layers(FrameInput const* input, RenderContext* context);

}
