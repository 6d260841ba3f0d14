#include "video/pipeline/transformers/load/keep_layers.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::render::transformers::load {

void preserve_missing_layers(FrameInput const& input, RenderContext& context)
{
    if (!input.previous)
        return;
    constexpr char const* target = "zevrat_render::video::pipeline::transformers::load::preserve_missing_layers";
    auto segment = layout_at(input.timeline, context.time);
    if (!segment) {
        ZV_WARN(target, "Unable to find layout at time {}", format_time(context.time));
        return;
    }
    if (!segment->kind) {
        ZV_WARN(target, "Unable to find layout kind at time {}", format_time(context.time));
        return;
    }
    auto const ids = layers(*segment->kind);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        auto const& id = *ids[k];
        if (context.find(id))
            continue;
        auto const* before = input.previous->find(id);
        // A picture older than half a second is not shown again.
        if (!before || context.time - before->time > 0.5)
            continue;
        // Keep the layout's order: just before the next id's record when it is
        // there, else at the end.
        auto position = context.layers.end();
        if (k + 1 < ids.size()) {
            for (auto it = context.layers.begin(); it != context.layers.end(); ++it)
                if (it->id == *ids[k + 1]) {
                    position = it;
                    break;
                }
        }
        context.layers.insert(position, *before);
    }
}

void load_exiting_layers(FrameInput const& input, RenderContext& context)
{
    if (!input.previous)
        return;
    for (auto const& before : input.previous->layers) {
        if (context.find(before.id))
            continue;
        if (!(before.time <= context.time && context.time - before.time < 0.5))
            continue;
        RenderLayer exiting = before;
        exiting.opacity_target = 0.0f;
        // Under every other layer; several end up in reverse order.
        context.layers.insert(context.layers.begin(), std::move(exiting));
    }
}

}
