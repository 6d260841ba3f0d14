#include <zevrat/store_manager/resolve.hpp>
#include <zevrat/store_manager/scene_spans.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/interval_utils/mask.hpp>
#include <zevrat/store/json.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <type_traits>

namespace zevrat::store_manager {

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
    // The span a layer's entries reach, so a clip wholly before or after all
    // of them (the usual case: scenes are laid out in order) is placed without
    // walking the layer.
    struct LayerReach {
        Ticks min_start = Ticks::max();
        Ticks max_end = Ticks::min();
    };

    bool busy(Layer const& layer, LayerReach const& reach, Ticks start, Ticks end)
    {
        if (start >= reach.max_end || end <= reach.min_start)
            return false;
        return std::any_of(layer.begin(), layer.end(),
            [&](ResolvedSegment const& entry) { return entry.start < end && entry.end > start; });
    }

    // Places the clips of kind `Clip` of every scene on the first free layer
    // of their content kind, clips of a scene by `order`, then by `start`.
    template<typename Clip, typename Layers> void place_clips(std::vector<ResolvedScene> const& scenes, Layers& layers)
    {
        std::map<typename Layers::key_type, std::vector<LayerReach>> reaches;
        for (auto const& resolved : scenes) {
            std::vector<SceneTimelineSegment const*> clips;
            for (auto const& [id, segment] : resolved.scene->timeline.segments) {
                if (std::holds_alternative<Clip>(segment.kind.value))
                    clips.push_back(&segment);
            }
            // The segments come in id order, and a new piece's id is fresh
            // at each edit: clips that tie on order and start are told
            // apart by length and by what they show, so that the same edits
            // always put the same clip on the same layer.
            std::stable_sort(clips.begin(), clips.end(), [](auto const* a, auto const* b) {
                if (a->order != b->order)
                    return a->order < b->order;
                if (auto by = std::strong_order(a->start, b->start); by != 0)
                    return by < 0;
                // The longer first.
                if (auto by = std::strong_order(b->duration, a->duration); by != 0)
                    return by < 0;
                auto const& x = std::get<Clip>(a->kind.value);
                auto const& y = std::get<Clip>(b->kind.value);
                return std::tie(x.take_id, x.clip_id, x.clip_start) < std::tie(y.take_id, y.clip_id, y.clip_start);
            });
            for (auto const* clip : clips) {
                Ticks start = resolved.start + quantize(clip->start);
                Ticks end = start + quantize(clip->duration);
                auto content_kind = content_kind_of<Clip>(*clip);
                auto& kind_layers = layers[content_kind];
                auto& kind_reaches = reaches[content_kind];
                bool placed = false;
                for (std::size_t i = 0; i < max_layers && !placed; ++i) {
                    if (i == kind_layers.size()) {
                        kind_layers.emplace_back();
                        kind_reaches.emplace_back();
                    }
                    auto& reach = kind_reaches[i];
                    if (!busy(kind_layers[i], reach, start, end)) {
                        kind_layers[i].push_back({ clip, resolved.scene, start, end });
                        reach.min_start = std::min(reach.min_start, start);
                        reach.max_end = std::max(reach.max_end, end);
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

    // The layout the clips at one moment call for: the screen and the camera
    // of the highest layers showing one (lists come in index order, so the
    // last of each kind wins); clips without a content kind do not count.
    std::optional<LayoutKind> automatic_kind(ChangeRegion<LayoutSource> const& region)
    {
        std::optional<LayoutSource> screen;
        std::optional<LayoutSource> camera;
        for (auto const* source : region.items) {
            if (source->content_kind == VideoContentKind::Screen)
                screen = *source;
            else if (source->content_kind == VideoContentKind::Camera)
                camera = *source;
        }
        if (screen && camera)
            return LayoutKind(LayoutKind::ScreenWithCameraCorner { screen, camera });
        if (screen)
            return LayoutKind(LayoutKind::ScreenFullscreen { screen });
        if (camera)
            return LayoutKind(LayoutKind::CameraFullscreen { camera });
        return std::nullopt;
    }

    std::vector<AbsoluteLayoutSegment> automatic_layouts(ResolvedTimeline const& timeline)
    {
        std::vector<std::vector<Interval<LayoutSource>>> lists;
        for (auto const& [content_kind, layers] : timeline.video_layers) {
            for (std::size_t index = 0; index < layers.size(); ++index) {
                auto& list = lists.emplace_back();
                list.reserve(layers[index].size());
                LayoutSource source { content_kind, static_cast<std::int32_t>(index) };
                for (auto const& entry : layers[index])
                    list.push_back({ source, entry.start, entry.end });
            }
        }
        std::vector<AbsoluteLayoutSegment> layouts;
        for (auto const& region : overlap_change_regions(lists))
            layouts.push_back({ nullptr, automatic_kind(region), region.start.count(), region.end.count() });
        return layouts;
    }

    std::vector<AbsoluteLayoutSegment> user_layouts(std::vector<ResolvedScene> const& scenes)
    {
        std::vector<AbsoluteLayoutSegment> layouts;
        for (auto const& resolved : scenes) {
            for (auto const& [id, segment] : resolved.scene->timeline.segments) {
                auto const* layout = std::get_if<SceneTimelineSegmentKind::Layout>(&segment.kind.value);
                if (!layout)
                    continue;
                Ticks start = resolved.start + quantize(segment.start);
                layouts.push_back(
                    { &segment, layout->layout_kind, start.count(), (start + quantize(segment.duration)).count() });
            }
        }
        // In id order before: layouts that start together are told apart by
        // their end, so a fresh id never decides which one wins.
        std::stable_sort(layouts.begin(), layouts.end(), [](auto const& a, auto const& b) {
            return std::tie(a.absolute_start_time, a.absolute_end_time) < std::tie(b.absolute_start_time, b.absolute_end_time);
        });
        return layouts;
    }

    struct LayoutChoice {
        SceneTimelineSegment const* model;
        std::optional<LayoutKind> kind;
    };
    using SpannedLayout = interval_utils::Spanned<LayoutChoice>;

    std::vector<SpannedLayout> spanned(std::vector<AbsoluteLayoutSegment> const& layouts)
    {
        std::vector<SpannedLayout> out;
        out.reserve(layouts.size());
        for (auto const& layout : layouts)
            out.push_back(
                { { layout.model, layout.kind }, Ticks(layout.absolute_start_time), Ticks(layout.absolute_end_time) });
        return out;
    }

    // The user's layouts whole, the automatic ones where no user layout lies,
    // then every layout of 0.2 s or less folded into the one before it.
    std::vector<AbsoluteLayoutSegment> combined_layouts(ResolvedTimeline const& timeline)
    {
        auto combined = interval_utils::overlap_segments(
            spanned(automatic_layouts(timeline)), spanned(user_layouts(timeline.scenes)));
        std::vector<AbsoluteLayoutSegment> kept;
        for (auto& piece : combined) {
            double seconds = (piece.end - piece.start).seconds();
            if (seconds > min_layout_seconds || kept.empty())
                kept.push_back(
                    { piece.value.model, std::move(piece.value.kind), piece.start.count(), piece.end.count() });
            else
                // A short layout inside a longer one (user layouts may
                // overlap) must not cut the longer one short.
                kept.back().absolute_end_time = std::max(kept.back().absolute_end_time, piece.end.count());
        }
        return kept;
    }

}

ResolvedTimeline resolve_project(Project const& project)
{
    return resolve(project);
}

std::vector<LayerRef> all_layers(ResolvedTimeline const& timeline)
{
    std::vector<LayerRef> refs;
    for (auto const& [kind, layers] : timeline.video_layers) {
        for (auto const& layer : layers)
            refs.push_back({ LayerTag::Video, &layer });
    }
    for (auto const& [kind, layers] : timeline.audio_layers) {
        for (auto const& layer : layers)
            refs.push_back({ LayerTag::Audio, &layer });
    }
    return refs;
}

ResolvedTimeline resolve_scenes(Project const& project)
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
    return timeline;
}

ResolvedTimeline resolve(Project const& project)
{
    ResolvedTimeline timeline = resolve_scenes(project);

    place_clips<SceneTimelineSegmentKind::VideoClip>(timeline.scenes, timeline.video_layers);
    place_clips<SceneTimelineSegmentKind::AudioClip>(timeline.scenes, timeline.audio_layers);

    for (auto& layout : combined_layouts(timeline)) {
        Ticks const start(layout.absolute_start_time);
        auto scene = std::find_if(timeline.scenes.begin(), timeline.scenes.end(),
            [&](ResolvedScene const& scene) { return scene.start <= start && start < scene.end; });
        if (scene == timeline.scenes.end()) {
            ZV_WARN(log_target, "Layout segment not associated with any scene: {}", store_debug_text(layout));
            continue;
        }
        timeline.layout_segments.push_back(
            { std::move(layout.kind), scene->scene, layout.model, start, Ticks(layout.absolute_end_time) });
    }

    for (auto const& resolved : timeline.scenes) {
        for (auto const& [id, segment] : resolved.scene->timeline.segments) {
            if (!std::holds_alternative<SceneTimelineSegmentKind::ScreenZoom>(segment.kind.value))
                continue;
            Ticks start = resolved.start + quantize(segment.start);
            timeline.screen_zoom_segments.push_back(
                { &segment, resolved.scene, start, start + quantize(segment.duration) });
        }
    }

    // Tracks: one per video layer, then one per audio layer; the user's
    // layouts share the track above the last layer's, the zooms the next.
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
    for (auto const& layout : timeline.layout_segments) {
        if (layout.model)
            timeline.segment_tracks[layout.model->id] = track + 1;
    }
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

Result<std::vector<ResolvedScene>> scenes_in_range(
    ResolvedTimeline const& timeline, std::vector<TimelineSelection> const& selection, TimelineRange const& range)
{
    ZV_TRY(auto ticks, range_to_ticks(timeline, range));
    auto [start, end] = ticks;
    std::vector<ResolvedScene> scenes;
    for (auto const& scene : timeline.scenes) {
        bool in_range = scene.start < end && start < scene.end;
        bool selected = std::any_of(selection.begin(), selection.end(),
            [&](TimelineSelection const& entry) { return entry.scene_id == scene.scene->id; });
        if (in_range || selected)
            scenes.push_back(scene);
    }
    return scenes;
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
