#include <zevrat/store_manager/resolve.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <algorithm>
#include <cmath>

namespace zevrat::store {

namespace {

    using interval_utils::quantize;

    constexpr std::string_view log_target = "zevrat_store::store::project::timeline::resolve";

    bool is_clip(SceneTimelineSegment const& segment)
    {
        return std::holds_alternative<SceneTimelineSegmentKind::VideoClip>(segment.kind.value)
            || std::holds_alternative<SceneTimelineSegmentKind::AudioClip>(segment.kind.value);
    }

    // The end of the scene's last clip in seconds; layouts and zooms never
    // count, and a scene without clips lasts 3 s.
    double scene_length(Scene const& scene)
    {
        bool any_clip = false;
        double length = 0.0;
        for (auto const& [id, segment] : scene.timeline.segments) {
            if (!is_clip(segment))
                continue;
            any_clip = true;
            double end = segment.start + segment.duration;
            if (end > length)
                length = end;
        }
        return any_clip ? length : 3.0;
    }

    template<typename Clip> auto content_kind_of(SceneTimelineSegment const& segment)
    {
        return std::get<Clip>(segment.kind.value).content_kind;
    }

    // Places the clips of kind `Clip` of every scene on the first free layer
    // of their content kind, clips of a scene by `order`, then by `start`.
    template<typename Clip, typename Layers> void place_clips(std::vector<ResolvedScene> const& scenes, Layers& layers)
    {
        for (auto const& resolved : scenes) {
            std::vector<SceneTimelineSegment const*> clips;
            for (auto const& [id, segment] : resolved.scene->timeline.segments) {
                if (std::holds_alternative<Clip>(segment.kind.value))
                    clips.push_back(&segment);
            }
            std::stable_sort(clips.begin(), clips.end(), [](auto const* a, auto const* b) {
                if (a->order != b->order)
                    return a->order < b->order;
                return std::strong_order(a->start, b->start) < 0;
            });
            for (auto const* clip : clips) {
                Ticks start = resolved.start + quantize(clip->start);
                Ticks end = start + quantize(clip->duration);
                auto& kind_layers = layers[content_kind_of<Clip>(*clip)];
                bool placed = false;
                for (std::size_t i = 0; i < max_layers && !placed; ++i) {
                    if (i == kind_layers.size())
                        kind_layers.emplace_back();
                    auto& layer = kind_layers[i];
                    bool busy = std::any_of(layer.begin(), layer.end(),
                        [&](ResolvedSegment const& entry) { return entry.start < end && entry.end > start; });
                    if (!busy) {
                        layer.push_back({ clip, resolved.scene, start, end });
                        placed = true;
                    }
                }
                // Leaving the clip out silently would hide it from playback and
                // export without a trace.
                if (!placed)
                    ZV_WARN(log_target, "Clip segment {} of scene {} found no free layer among {}; it is left out",
                        clip->id, resolved.scene->id, max_layers);
            }
        }
    }

}

ResolvedTimeline resolve(Project const& project)
{
    ResolvedTimeline timeline;
    double total = 0.0;
    for (auto const* scene : store_core::sorted_items(project.scenes)) {
        Ticks start = quantize(total);
        total += scene_length(*scene);
        timeline.scenes.push_back({ scene, start, quantize(total) });
    }
    if (!timeline.scenes.empty())
        timeline.duration = timeline.scenes.back().end;

    place_clips<SceneTimelineSegmentKind::VideoClip>(timeline.scenes, timeline.video_layers);
    place_clips<SceneTimelineSegmentKind::AudioClip>(timeline.scenes, timeline.audio_layers);

    for (auto const& resolved : timeline.scenes) {
        for (auto const& [id, segment] : resolved.scene->timeline.segments) {
            if (!std::holds_alternative<SceneTimelineSegmentKind::ScreenZoom>(segment.kind.value))
                continue;
            Ticks start = resolved.start + quantize(segment.start);
            timeline.screen_zoom_segments.push_back(
                { &segment, resolved.scene, start, start + quantize(segment.duration) });
        }
    }

    // Tracks: one per video layer, then one per audio layer; the zooms share
    // the track two above the last layer's.
    std::uint32_t track = 0;
    auto number = [&](auto const& layers_by_kind) {
        for (auto const& [kind, layers] : layers_by_kind) {
            for (auto const& layer : layers) {
                ++track;
                for (auto const& entry : layer)
                    timeline.segment_tracks[entry.segment->id] = track;
            }
        }
    };
    number(timeline.video_layers);
    number(timeline.audio_layers);
    for (auto const& zoom : timeline.screen_zoom_segments)
        timeline.segment_tracks[zoom.segment->id] = track + 2;
    return timeline;
}

std::optional<SceneAt> find_scene_at(ResolvedTimeline const& timeline, Ticks time, SceneBoundary boundary)
{
    for (auto const& scene : timeline.scenes) {
        bool after_start = boundary == SceneBoundary::StartInclusive || boundary == SceneBoundary::Inclusive
            ? scene.start <= time
            : scene.start < time;
        bool before_end = boundary == SceneBoundary::EndInclusive || boundary == SceneBoundary::Inclusive
            ? time <= scene.end
            : time < scene.end;
        if (after_start && before_end)
            return SceneAt { scene, time - scene.start };
    }
    return std::nullopt;
}

namespace {

    ResolvedScene const* scene_by_id(ResolvedTimeline const& timeline, std::string_view id)
    {
        for (auto const& scene : timeline.scenes) {
            if (scene.scene->id == id)
                return &scene;
        }
        return nullptr;
    }

}

Result<Ticks> position_to_ticks(ResolvedTimeline const& timeline, TimelinePosition const& position)
{
    Ticks ticks;
    if (auto const* absolute = std::get_if<TimelinePosition::Absolute>(&position.value)) {
        ticks = quantize(absolute->project_time);
    } else {
        auto const& relative = std::get<TimelinePosition::Relative>(position.value);
        auto const* scene = scene_by_id(timeline, relative.scene_id);
        if (!scene)
            return Error("Scene not found " + relative.scene_id);
        ticks = scene->start + quantize(relative.scene_time);
    }
    return std::min(ticks, timeline.duration);
}

Result<std::pair<Ticks, Ticks>> range_to_ticks(ResolvedTimeline const& timeline, TimelineRange const& range)
{
    ZV_TRY(auto start, position_to_ticks(timeline, range.start));
    ZV_TRY(auto end, position_to_ticks(timeline, range.end));
    return std::pair { start, end };
}

std::optional<SceneAt> find_scene_at(
    ResolvedTimeline const& timeline, TimelinePosition const& position, SceneBoundary boundary)
{
    if (auto const* absolute = std::get_if<TimelinePosition::Absolute>(&position.value))
        return find_scene_at(timeline, quantize(absolute->project_time), boundary);
    auto const& relative = std::get<TimelinePosition::Relative>(position.value);
    auto const* scene = scene_by_id(timeline, relative.scene_id);
    if (!scene)
        return std::nullopt;
    return SceneAt { *scene, quantize(relative.scene_time) };
}

}
