/*
 * Keeps a project's numbers within fixed limits, in two ways. The check functions leave their
 * input alone and return an Error that quotes the first value they refuse. The bound functions
 * return nothing and repair values in place: what is too large or too small is clamped, and NaN is
 * replaced or cleared. Both families draw on the same limits, and bound_configuration asks
 * check_source_configuration to judge a camera. Repair starts at bound_stored_values and works
 * down through scenes, medias and sources.
 */
#include <zevrat/store/bounds.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zevrat::store::bounds {

namespace {

    bool within(double value, double low, double high)
    {
        // False for NaN too.
        return value >= low && value <= high;
    }

    Result<void> check_range(std::string_view what, double value, double low, double high)
    {
        if (within(value, low, high))
            return {};
        return Error(fmt::format("{} {} refused: it must be a number from {} to {}", what, value, low, high));
    }

    Result<void> check_side(std::string_view what, std::int32_t value)
    {
        if (value > 0 && value <= source_side_limit)
            return {};
        return Error(fmt::format("{} {} refused: it must be from 1 to {} pixels", what, value, source_side_limit));
    }

    // A missing focus passes, and so does one that holds something other than a Position. x is
    // checked before y, so with both out of range the message quotes x.
    Result<void> check_focus(std::optional<ScreenZoomFocusPoint> const& focus)
    {
        auto const* position = focus ? focus->get_if<ScreenZoomFocusPoint::Position>() : nullptr;
        if (!position)
            return {};
        ZV_TRY_VOID(check_range("Zoom focus ratio", position->x_ratio, 0, 1));
        return check_range("Zoom focus ratio", position->y_ratio, 0, 1);
    }

    // NaN gives `fallback`.
    double bounded(double value, double low, double high, double fallback)
    {
        // NaN has to be caught before the clamp: it compares false with both limits, so std::clamp
        // would hand it back unchanged. Infinities need no such care and end up at the nearer
        // limit.
        if (std::isnan(value))
            return fallback;
        return std::clamp(value, low, high);
    }

    // For optional values NaN turns into "not set" instead of a fallback number, and an empty
    // value stays empty. With limits 0 and 10, 12 becomes 10 and NaN becomes empty.
    void bound(std::optional<double>& value, double low, double high)
    {
        if (!value)
            return;
        if (std::isnan(*value))
            value.reset();
        else
            *value = std::clamp(*value, low, high);
    }

    // A screen region is repaired number by number, while a camera that fails its check loses its
    // whole configuration.
    void bound_configuration(std::optional<SourceConfiguration>& configuration)
    {
        if (!configuration)
            return;
        if (auto* screen = configuration->get_if<SourceConfiguration::Screen>()) {
            if (!screen->region)
                return;
            auto& region = *screen->region;
            // No clamp could give such a region a meaningful size, so the region is dropped and
            // the choice of the screen itself is kept.
            if (region.width <= 0 || region.height <= 0) {
                screen->region.reset();
                return;
            }
            region.width = std::min(region.width, source_side_limit);
            region.height = std::min(region.height, source_side_limit);
            // The corner may be negative, so it is held on both sides of zero, unlike the sizes,
            // which are known to be positive by now.
            region.x = std::clamp(region.x, -source_side_limit, source_side_limit);
            region.y = std::clamp(region.y, -source_side_limit, source_side_limit);
            return;
        }
        // A camera asked for a mode no camera has gets its default one.
        if (!check_source_configuration(*configuration))
            configuration.reset();
    }

    void bound_zoom(std::optional<ScreenZoom>& zoom)
    {
        if (!zoom)
            return;
        bound(zoom->zoom_factor, lowest_zoom_factor, highest_zoom_factor);
        if (auto* position = zoom->focus_point ? zoom->focus_point->get_if<ScreenZoomFocusPoint::Position>() : nullptr) {
            // The two ratios are repaired separately, and NaN falls back to the middle: (NaN, 1.4)
            // becomes (0.5, 1).
            position->x_ratio = bounded(position->x_ratio, 0, 1, 0.5);
            position->y_ratio = bounded(position->y_ratio, 0, 1, 0.5);
        }
    }

    void bound_segment(SceneTimelineSegment& segment)
    {
        // Start and duration are clamped independently of one another, so their sum can still
        // exceed longest_seconds.
        segment.start = bounded(segment.start, 0, longest_seconds, 0);
        segment.duration = bounded(segment.duration, 0, longest_seconds, 0);
        if (auto* video = segment.kind.get_if<SceneTimelineSegmentKind::VideoClip>())
            video->clip_start = bounded(video->clip_start, 0, longest_seconds, 0);
        // Volume has a range to be clamped to. The noise cancelling value has none here: a finite
        // one is kept as it is, and NaN or an infinity clears it.
        if (auto* audio = segment.kind.get_if<SceneTimelineSegmentKind::AudioClip>()) {
            audio->clip_start = bounded(audio->clip_start, 0, longest_seconds, 0);
            bound(audio->volume_filter, lowest_volume, highest_volume);
            if (audio->noise_cancelling_filter && !std::isfinite(*audio->noise_cancelling_filter))
                audio->noise_cancelling_filter.reset();
        }
        if (auto* zoom = segment.kind.get_if<SceneTimelineSegmentKind::ScreenZoom>())
            bound_zoom(zoom->screen_zoom);
    }

    void bound_take(Take& take)
    {
        // The start must be repaired first because it is the lower limit for the end. Once it is
        // at most latest_take_time, the clamp below has its limits in order, which std::clamp
        // requires.
        take.started_at = bounded(take.started_at, 0, latest_take_time, 0);
        // An end before the start moves up to it: a start of 50 and an end of 20 give an end of
        // 50, a take of no length. A take without an end stays without one.
        bound(take.ended_at, take.started_at, latest_take_time);
        for (auto& [id, clip] : take.clips) {
            clip.start_offset = bounded(clip.start_offset, 0, longest_seconds, 0);
            bound(clip.duration, 0, longest_seconds);
        }
    }

}

// Zero and the limit itself are accepted; NaN is refused because it fails the range test.
Result<void> check_seconds(std::string_view what, double value, double limit)
{
    if (within(value, 0, limit))
        return {};
    return Error(fmt::format("{} {} refused: it must be a number of seconds from 0 to {}", what, value, limit));
}

Result<void> check_render_target(std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height <= 0)
        return Error(
            fmt::format("Render target of {}x{} refused: its width and height must be positive", width, height));
    if (width > render_target_side_limit || height > render_target_side_limit)
        return Error(fmt::format("Render target of {}x{} refused: its width and height must be at most {} pixels",
            width, height, render_target_side_limit));
    return {};
}

// These are the limits bound_segment clamps to, so a volume accepted here is left unchanged by it.
Result<void> check_volume(double volume)
{
    return check_range("Volume", volume, lowest_volume, highest_volume);
}

// Both parts are optional and an absent one is not checked. The focus is looked at once the factor
// has passed.
Result<void> check_zoom(ScreenZoom const& zoom)
{
    if (zoom.zoom_factor)
        ZV_TRY_VOID(check_range("Zoom factor", *zoom.zoom_factor, lowest_zoom_factor, highest_zoom_factor));
    return check_focus(zoom.focus_point);
}

Result<void> check_zoom_update(ScreenZoomUpdate const& update)
{
    // The update is checked as if it were a whole zoom, so both follow one set of rules. The
    // initialiser is positional and depends on the order of ScreenZoom's members.
    return check_zoom(ScreenZoom { update.zoom_factor, update.focus_point });
}

Result<void> check_timeline_position(TimelinePosition const& position)
{
    if (auto const* absolute = position.get_if<TimelinePosition::Absolute>())
        return check_seconds("Timeline position", absolute->project_time);
    // A position that is not Absolute must be Relative; std::get throws for anything else.
    return check_seconds("Timeline position", std::get<TimelinePosition::Relative>(position.value).scene_time);
}

Result<void> check_source_configuration(SourceConfiguration const& configuration)
{
    if (auto const* screen = configuration.get_if<SourceConfiguration::Screen>()) {
        if (!screen->region)
            return {};
        auto const& region = *screen->region;
        auto refused = [&](std::string_view why) {
            return Error(fmt::format("Screen region {}x{} at ({}, {}) refused: {}", region.width, region.height,
                region.x, region.y, why));
        };
        if (region.width <= 0 || region.height <= 0)
            return refused("its width and height must be positive");
        if (region.width > source_side_limit || region.height > source_side_limit)
            return refused(fmt::format("its width and height must be at most {} pixels", source_side_limit));
        // Widened to 64 bits before std::abs, since the lowest 32-bit number, -2147483648, has no
        // positive counterpart in 32 bits.
        if (std::abs(std::int64_t { region.x }) > source_side_limit
            || std::abs(std::int64_t { region.y }) > source_side_limit)
            return refused(fmt::format("its corner must lie within {} pixels of the screen's", source_side_limit));
        return {};
    }
    auto const& camera = std::get<SourceConfiguration::Camera>(configuration.value);
    ZV_TRY_VOID(check_side("Camera width", camera.width));
    ZV_TRY_VOID(check_side("Camera height", camera.height));
    // The accepted range is written out and then negated, so a value that fails each comparison,
    // as NaN does, is refused and not let through.
    if (!(camera.framerate > 0 && camera.framerate <= highest_framerate))
        return Error(fmt::format("Camera framerate {} refused: it must be above 0 and at most {} pictures a second",
            camera.framerate, highest_framerate));
    return {};
}

// An end equal to the start is accepted. The start itself is not range-checked here; check_take
// does that before it calls this.
Result<void> check_take_end(double started_at, double ended_at)
{
    ZV_TRY_VOID(check_seconds("Take end", ended_at, latest_take_time));
    if (ended_at < started_at)
        return Error(fmt::format("Take end {} refused: it is before the take's start at {}", ended_at, started_at));
    return {};
}

Result<void> check_take(Take const& take)
{
    ZV_TRY_VOID(check_seconds("Take start", take.started_at, latest_take_time));
    if (take.ended_at)
        ZV_TRY_VOID(check_take_end(take.started_at, *take.ended_at));
    for (auto const& [id, clip] : take.clips) {
        ZV_TRY_VOID(check_seconds("Clip start offset", clip.start_offset));
        if (clip.duration)
            ZV_TRY_VOID(check_seconds("Clip duration", *clip.duration));
    }
    return {};
}

Result<void> check_media_duration(std::optional<double> const& duration)
{
    return duration ? check_seconds("Media duration", *duration) : Result<void> {};
}

// Works in place and reports nothing, so a caller cannot tell from it which values were changed.
void bound_stored_values(Project& project)
{
    for (auto& [scene_id, scene] : project.scenes) {
        for (auto& [take_id, take] : scene.takes)
            bound_take(take);
        for (auto& [segment_id, segment] : scene.timeline.segments)
            bound_segment(segment);
    }
    for (auto& [media_id, media] : project.medias)
        bound(media.duration, 0, longest_seconds);
    for (auto& [source_id, source] : project.sources)
        bound_configuration(source.preferred_source_configuration);
}

}
