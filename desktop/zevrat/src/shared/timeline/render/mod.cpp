/*
 * Turns a store project into the renderer's timeline in two steps: the project is resolved into
 * ticks on one time line, then `map_resolution` writes layers, layouts, background and zooms in
 * seconds. Clip layers go through `walk_layer`, which looks up what each entry points at and hands
 * only complete entries to a builder; `timeline_medias` reuses that walk to collect medias.
 * `TimelineAdapter` takes a guard from its provider, generates while the guard lives, and replaces
 * its timeline and duration only after the generation succeeded. The result holds copies of what
 * it needs, so it outlives both the guard and the resolution.
 */
#include "shared/timeline/render/mod.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/store/json.hpp>
#include <zevrat/store/timeline_pieces.hpp>
#include <zevrat/store_core/collections.hpp>
#include <zevrat/store_handlers/values.hpp>
#include <zevrat/store_manager/resolve.hpp>

#include <algorithm>
#include <cstdint>

namespace zevrat::shared::timeline::render {

namespace r = ::zevrat::render;

namespace {

    // A tick is a ten-thousandth of a second: 15000 ticks give 1.5. The count is cast first
    // because an integer division would drop the fraction.
    double seconds(interval_utils::Ticks ticks) { return static_cast<double>(ticks.count()) / 10000.0; }

    // Layer ids and layout sources must be written by the same function, since a layout refers to
    // its layers by this text. Camera with index 0 gives "Camera:0", no kind with index 3 gives
    // "Unknown:3".
    std::string video_layer_id(std::optional<store::VideoContentKind> kind, std::size_t index)
    {
        return store_handlers::layout_source_text(store::LayoutSource { kind, static_cast<std::int32_t>(index) });
    }

    // No kind stays none. Whatever is not Camera becomes Screen, so a further store kind would
    // need its own branch here.
    std::optional<r::ContentKind> render_content_kind(std::optional<store::VideoContentKind> kind)
    {
        if (!kind)
            return std::nullopt;
        if (*kind == store::VideoContentKind::Camera)
            return r::ContentKind(r::content_kind::Camera {});
        return r::ContentKind(r::content_kind::Screen {});
    }

    // An unset mode counts as Auto. The Auto case leaves the switch for the return below it, which
    // also gives every other value a result.
    r::NoiseCancellingMode render_noise_mode(std::optional<store::NoiseCancellingMode> mode)
    {
        switch (mode.value_or(store::NoiseCancellingMode::Auto)) {
        case store::NoiseCancellingMode::Speed:
            return r::noise_mode::Speed {};
        case store::NoiseCancellingMode::Quality:
            return r::noise_mode::Quality {};
        case store::NoiseCancellingMode::Auto:
            break;
        }
        return r::noise_mode::Auto {};
    }

    // Only an absent location gives none; an empty text is not treated as absent. The text goes
    // through `path_text_to_bytes` before it becomes a path, so callers pass the stored form
    // unchanged.
    std::optional<std::filesystem::path> as_path(std::optional<std::string> const& location)
    {
        if (!location)
            return std::nullopt;
        return std::filesystem::path(path_text_to_bytes(*location));
    }

    // What a clip entry points at, once every id on its way was found.
    struct ClipTarget {
        // Both pointers are borrowed from the project and are set together: they must not be used
        // after the project changes or goes away.
        store::Clip const* clip;
        store::Media const* media;
    };

    // A template because video and audio clips are separate types that share the three ids read
    // here. The search stops at the first id that is not found, so one broken entry logs one line
    // about the outermost missing step.
    template<typename ClipKind>
    std::optional<ClipTarget> find_target(store::Project const& project, ClipKind const& kind)
    {
        auto const* scene = store_core::map_get(project.scenes, kind.scene_id);
        if (!scene) {
            ZV_ERROR(log_target, "Scene '{}' not found. Skipping segment.", kind.scene_id);
            return std::nullopt;
        }
        auto const* take = store_core::map_get(scene->takes, kind.take_id);
        if (!take) {
            ZV_ERROR(log_target, "Take '{}' not found in scene '{}'. Skipping segment.", kind.take_id, kind.scene_id);
            return std::nullopt;
        }
        auto const* clip = store_core::map_get(take->clips, kind.clip_id);
        if (!clip) {
            ZV_ERROR(log_target, "Clip '{}' not found in take '{}'. Skipping segment.", kind.clip_id, kind.take_id);
            return std::nullopt;
        }
        // The media id comes from the clip and not from the timeline entry, so several entries of
        // one clip reach the same media.
        auto const* media = store_core::map_get(project.medias, clip->media);
        if (!media) {
            ZV_ERROR(log_target, "Media '{}' not found", clip->media);
            return std::nullopt;
        }
        return ClipTarget { clip, media };
    }

    // Walks one resolved layer: reports entries that start before the last
    // mapped one ends, skips entries of the wrong kind or with a missing
    // target, and hands the others to `build`.
    template<typename ClipKind, typename Build>
    void walk_layer(store::Project const& project, store_manager::Layer const& layer, Build build)
    {
        // Points into `layer`, which stays unchanged during the walk. It is null until an entry
        // was mapped, so the first one has nothing to be compared with.
        store_manager::ResolvedSegment const* previous = nullptr;
        for (auto const& entry : layer) {
            // An entry that starts exactly where the previous one ends is fine. An overlap is only
            // logged and the entry goes on; as this runs before the lookups, an entry that
            // overlaps and also lacks its take logs two lines.
            if (previous && entry.start < previous->end) {
                ZV_ERROR(log_target, "Segment {} has a start time {}s that is less than the previous segment's end time {}s",
                    entry.segment->id, r::format_time(seconds(entry.start)), r::format_time(seconds(previous->end)));
            }
            auto const* kind = entry.segment->kind.template get_if<ClipKind>();
            if (!kind) {
                ZV_ERROR(log_target, "Unexpected segment kind during video layer generation {}",
                    store::store_debug_text(entry.segment->kind));
                continue;
            }
            auto target = find_target(project, *kind);
            if (!target)
                continue;
            build(entry, *kind, *target);
            // Reached only by mapped entries, so a skipped one never becomes the reference. It is
            // the last mapped entry, not the one that ends latest: after entries ending at 3.5 s
            // and then 2 s, the next start is compared with 2 s.
            previous = &entry;
        }
    }

    // Returns a layer even when no entry could be mapped. Dropping an empty one would not rename
    // the others, but a layout naming its id would no longer find it.
    std::shared_ptr<r::VideoLayer const> video_layer(store::Project const& project,
        std::optional<store::VideoContentKind> group, std::size_t index, store_manager::Layer const& layer)
    {
        auto out = std::make_shared<r::VideoLayer>();
        out->id = video_layer_id(group, index);
        out->content_kind = render_content_kind(group);
        walk_layer<store::SceneTimelineSegmentKind::VideoClip>(
            project, layer, [&](auto const& entry, auto const& kind, ClipTarget const& target) {
                auto segment = std::make_shared<r::VideoSegment>();
                // A media without a location still gives a segment, one without a path, so its
                // time range stays on the layer. An unset hidden cursor counts as false.
                segment->kind = r::segment_kind::Video {
                    as_path(target.media->location),
                    as_path(target.media->cursor_tracking_location),
                    target.media->hidden_cursor.value_or(false),
                };
                // Where reading starts in the media: the clip's offset plus the entry's start
                // within the clip, 1.0 + 0.5 = 1.5. Both are added as stored, while the entry's
                // own times are ticks and need `seconds`.
                segment->media_start_time = target.clip->start_offset + kind.clip_start;
                segment->segment_start_time = seconds(entry.start);
                segment->segment_end_time = seconds(entry.end);
                out->segments.push_back(std::move(segment));
            });
        return out;
    }

    // Works like `video_layer`, but the id comes from the store's audio label and the media's
    // cursor data is not read.
    std::shared_ptr<r::AudioLayer const> audio_layer(store::Project const& project,
        std::optional<store::AudioContentKind> group, std::size_t index, store_manager::Layer const& layer)
    {
        auto out = std::make_shared<r::AudioLayer>();
        out->id = store::audio_layer_label(group, static_cast<std::int32_t>(index));
        walk_layer<store::SceneTimelineSegmentKind::AudioClip>(
            project, layer, [&](auto const& entry, auto const& kind, ClipTarget const& target) {
                auto segment = std::make_shared<r::AudioSegment>();
                segment->path = as_path(target.media->location);
                segment->media_start_time = target.clip->start_offset + kind.clip_start;
                segment->segment_start_time = seconds(entry.start);
                segment->segment_end_time = seconds(entry.end);
                // An unset volume becomes 0.0, which leaves the level unchanged and does not mean
                // silence; a stored -6.0 passes through as it is. An unset strength also becomes
                // 0.0.
                segment->filters.volume = static_cast<float>(kind.volume_filter.value_or(0.0));
                segment->filters.noise_cancelling_strength = static_cast<float>(kind.noise_cancelling_filter.value_or(0.0));
                segment->filters.noise_cancelling_mode = render_noise_mode(kind.noise_cancelling_mode);
                out->segments.push_back(std::move(segment));
            });
        return out;
    }

    // The fallback is the kind the slot is meant for. A given source is taken even if its kind
    // differs: one without a kind and with index 3 in a screen slot gives "Unknown:3".
    std::string source_or(std::optional<store::LayoutSource> const& source, store::VideoContentKind fallback)
    {
        if (source)
            return store_handlers::layout_source_text(*source);
        return video_layer_id(fallback, 0);
    }

    // The renderer's sizes are unsigned. Cast without the clamp, -20 would become 4294967276.
    std::uint32_t unsigned_or_zero(std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

    // Compares segment ids alone, so a selection entry that names another scene still matches a
    // segment with the same id.
    bool is_selected(store::Project const& project, store::SceneTimelineSegment const& model)
    {
        return std::any_of(project.timeline_selection.begin(), project.timeline_selection.end(),
            [&](auto const& selection) { return selection.segment_id == model.id; });
    }

}

// Dereferencing the error relies on the class's two factories: `other` always stores one, and only
// the kind without an error returns early.
std::string ProjectProviderError::to_string() const
{
    if (m_kind == Kind::ProjectNotFound)
        return "Project not found";
    return m_error->to_string();
}

std::string ProjectProviderError::debug() const
{
    if (m_kind == Kind::ProjectNotFound)
        return "ProjectNotFound";
    return "Other(" + m_error->to_string() + ")";
}

// Tries the alternatives one after another and takes the last by `std::get`, which throws
// `std::bad_variant_access` for a kind without a branch. A new store kind therefore needs one
// before that line.
r::TimelineLayoutKind convert_layout_kind(store::LayoutKind const& kind)
{
    using Kind = store::LayoutKind;
    auto constexpr camera = store::VideoContentKind::Camera;
    auto constexpr screen = store::VideoContentKind::Screen;
    if (auto const* custom = kind.get_if<Kind::Custom>()) {
        r::layout_kind::Custom out;
        for (auto const& source : custom->sources) {
            // Positions may be negative, sizes may not: x -5 stays -5, while width -20 and radius
            // -1 become 0. The source id is copied without checking that such a layer exists.
            out.sources.push_back(r::CustomLayoutSource {
                source.id,
                source.x,
                source.y,
                unsigned_or_zero(source.width),
                unsigned_or_zero(source.height),
                unsigned_or_zero(source.border_radius),
                source.hide_on_cursor_overlap.value_or(false),
            });
        }
        return out;
    }
    if (auto const* fullscreen = kind.get_if<Kind::CameraFullscreen>())
        return r::layout_kind::CameraFullscreen { source_or(fullscreen->camera_source, camera) };
    if (auto const* fullscreen = kind.get_if<Kind::ScreenFullscreen>())
        return r::layout_kind::ScreenFullscreen { source_or(fullscreen->screen_source, screen) };
    if (auto const* corner = kind.get_if<Kind::ScreenWithCameraCorner>()) {
        return r::layout_kind::CornerOverlay {
            source_or(corner->screen_source, screen),
            source_or(corner->camera_source, camera),
            r::corner::BottomRight {},
        };
    }
    // The store kind gives no side, so the renderer's position is fixed to After, just as the
    // corner above is fixed to BottomRight.
    auto const& side = std::get<Kind::ScreenWithCameraSide>(kind.value);
    return r::layout_kind::Side {
        source_or(side.screen_source, screen),
        source_or(side.camera_source, camera),
        r::side_position::After {},
    };
}

// Problems with single entries are logged and not returned as errors. The resolution points into
// `project`, so the project must stay unchanged until the mapping is done.
Result<GeneratedTimeline> generate_video_layers(store::Project const& project, bool disable_selected_transitions)
{
    auto resolved = store_manager::resolve_project(project);
    return map_resolution(project, resolved, disable_selected_transitions);
}

GeneratedTimeline map_resolution(
    store::Project const& project, store_manager::ResolvedTimeline const& resolved, bool disable_selected_transitions)
{
    GeneratedTimeline out { r::make_timeline(), seconds(resolved.duration) };

    // Groups in the resolution's key order: no kind first, then Camera and
    // Screen (Microphone for audio). Consumers find layers by id.
    for (auto const& [group, layers] : resolved.video_layers) {
        // The index counts within its group and starts again at 0 for the next one, for example
        // "Camera:0", "Screen:0", "Screen:1".
        for (std::size_t index = 0; index < layers.size(); ++index)
            out.timeline.video.push_back(video_layer(project, group, index, layers[index]));
    }
    for (auto const& [group, layers] : resolved.audio_layers) {
        for (std::size_t index = 0; index < layers.size(); ++index)
            out.timeline.audio.push_back(audio_layer(project, group, index, layers[index]));
    }

    auto layout = std::make_shared<r::LayoutTrack>();
    for (auto const& entry : resolved.layout_segments) {
        auto segment = std::make_shared<r::LayoutSegment>();
        // Without a kind the segment keeps the renderer's default one and still covers its time in
        // the track.
        if (entry.kind)
            segment->kind = convert_layout_kind(*entry.kind);
        // Automatic layouts (no model) always animate into place.
        segment->transition = !(disable_selected_transitions && entry.model && is_selected(project, *entry.model));
        segment->segment_start_time = seconds(entry.absolute_start_time);
        segment->segment_end_time = seconds(entry.absolute_end_time);
        layout->segments.push_back(std::move(segment));
    }
    out.timeline.layout = std::move(layout);

    // One gradient spans the whole project. It is added for a project of length 0 too, then from 0
    // to 0.
    auto background = std::make_shared<r::BackgroundTrack>();
    background->segments.push_back(std::make_shared<r::BackgroundSegment const>(r::BackgroundSegment {
        r::background::Gradient { r::Color { 117, 58, 136 }, r::Color { 204, 43, 90 } },
        0.0,
        out.duration,
    }));
    out.timeline.background = std::move(background);

    auto zooms = std::make_shared<r::ScreenZoomTrack>();
    for (auto const& entry : resolved.screen_zoom_segments) {
        auto const* kind = entry.segment->kind.get_if<store::SceneTimelineSegmentKind::ScreenZoom>();
        // A zoom entry without a zoom is left out silently, unlike the clip entries, whose skips
        // are logged.
        if (!kind || !kind->screen_zoom)
            continue;
        auto const& zoom = *kind->screen_zoom;
        auto segment = std::make_shared<r::ScreenZoomSegment>();
        segment->segment_start_time = seconds(entry.start);
        segment->segment_end_time = seconds(entry.end);
        segment->zoom_factor = static_cast<float>(zoom.zoom_factor.value_or(1.0));
        // Only a fixed position sets the manual focus point. Following the cursor, or having no
        // focus point, leaves it unset.
        if (zoom.focus_point) {
            if (auto const* position = zoom.focus_point->get_if<store::ScreenZoomFocusPoint::Position>())
                segment->manual_focus_point
                    = r::FocusPoint { static_cast<float>(position->x_ratio), static_cast<float>(position->y_ratio) };
        }
        zooms->segments.push_back(std::move(segment));
    }
    out.timeline.screen_zoom = std::move(zooms);
    return out;
}

// The provider is taken by value so that the coroutine's frame owns a share of it across the wait;
// a reference could dangle by then.
asio::awaitable<Result<TimelineAdapter>> TimelineAdapter::render_timeline(
    std::shared_ptr<ProjectProvider> provider, bool disable_selected_transitions)
{
    auto access = co_await provider->get_project();
    if (!access)
        co_return std::move(access).error();
    // Stays as it is when the guard has no project, which makes that a successful, empty result
    // here. The project pointer is confined to the branch below because it is dead once the guard
    // is reset.
    GeneratedTimeline generated { r::make_timeline(), 0.0 };
    if (auto const* project = (*access)->project()) {
        ZV_CO_TRY(generated, generate_video_layers(*project, disable_selected_transitions));
    }
    // The guard goes only now: a store replica's lock covers the generation.
    access->reset();
    co_return TimelineAdapter(
        std::move(generated.timeline), std::move(provider), generated.duration, disable_selected_transitions);
}

// Unlike the first build, a missing project is an error here. The coroutine uses the adapter after
// its wait, so the adapter must not be moved or destroyed until it has finished.
asio::awaitable<std::optional<ProjectProviderError>> TimelineAdapter::refresh()
{
    auto access = co_await m_provider->get_project();
    if (!access)
        co_return ProjectProviderError::other(std::move(access).error());
    auto const* project = (*access)->project();
    if (!project)
        co_return ProjectProviderError::project_not_found();
    auto generated = generate_video_layers(*project, m_disable_selected_transitions);
    if (!generated)
        co_return ProjectProviderError::other(std::move(generated).error());
    // Timeline and duration change together, after the last step that can fail and with no wait
    // between them, so they belong to the same generation.
    m_timeline = std::move(generated->timeline);
    m_duration = generated->duration;
    co_return std::nullopt;
}

// The returned pointers lead into `project`, not into the local resolution, and are valid as long
// as the project is unchanged. Broken entries are logged again by this walk.
std::vector<store::Media const*> timeline_medias(store::Project const& project)
{
    auto const resolved = store_manager::resolve_project(project);
    std::vector<store::Media const*> medias;
    auto add = [&](ClipTarget const& target) {
        // Compares addresses, which works because each media is one object in the project. The
        // first use decides the place in the list.
        if (std::find(medias.begin(), medias.end(), target.media) == medias.end())
            medias.push_back(target.media);
    };
    for (auto const& [group, layers] : resolved.video_layers)
        for (auto const& layer : layers)
            walk_layer<store::SceneTimelineSegmentKind::VideoClip>(
                project, layer, [&](auto const&, auto const&, ClipTarget const& target) { add(target); });
    for (auto const& [group, layers] : resolved.audio_layers)
        for (auto const& layer : layers)
            walk_layer<store::SceneTimelineSegmentKind::AudioClip>(
                project, layer, [&](auto const&, auto const&, ClipTarget const& target) { add(target); });
    return medias;
}

// Reads the stored segments without resolving them, so a clip is listed even if its take or media
// is missing.
std::vector<std::string> clips_asking_for_noise_cancelling(store::Project const& project)
{
    std::vector<std::string> clips;
    for (auto const& [scene_id, scene] : project.scenes) {
        for (auto const& [segment_id, segment] : scene.timeline.segments) {
            auto const* audio = segment.kind.get_if<store::SceneTimelineSegmentKind::AudioClip>();
            // An unset strength counts as 0 and is skipped. Written as "not above 0" the test also
            // skips NaN, which `<= 0.0` would let through.
            if (!audio || !(audio->noise_cancelling_filter.value_or(0.0) > 0.0))
                continue;
            if (std::find(clips.begin(), clips.end(), audio->clip_id) == clips.end())
                clips.push_back(audio->clip_id);
        }
    }
    return clips;
}

}
