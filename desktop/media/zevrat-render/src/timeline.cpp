/*
 * Looks up what a timeline holds at a time or in a layer, measures its length and writes it as
 * indented JSON. Lookups scan the segments in order and skip null entries; a segment covers its
 * start time but not its end time. The duration and the range search also rely on each layer's
 * segments being in time order. Layers are found by id, and an unknown id logs a warning and gives
 * an empty result instead of an error.
 */
#include <zevrat/render/cursor.hpp>
#include <zevrat/render/timeline.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/json/json.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::render {

namespace {

// With segments [0, 2) and [2, 4), time 2 belongs to the second alone, so neighbours that touch
// never both match.
template<typename Segment> bool holds(Segment const& segment, double t)
{
    return segment.segment_start_time <= t && t < segment.segment_end_time;
}

// Where segments overlap, the earliest in the list wins. A null track gives the same null pointer
// as a time no segment covers.
template<typename Track> auto first_holding(std::shared_ptr<Track const> const& track, double t)
{
    using Pointer = typename decltype(Track::segments)::value_type;
    if (track)
        for (auto const& segment : track->segments)
            if (segment && holds(*segment, t))
                return segment;
    return Pointer {};
}

// The returned pointer is borrowed from the list and is valid only while the list keeps that
// layer.
template<typename Layer> Layer const* find_layer(std::vector<std::shared_ptr<Layer const>> const& list, std::string_view id)
{
    for (auto const& layer : list)
        if (layer && layer->id == id)
            return layer.get();
    ZV_WARN("zevrat_render::cursor", "Layer {} not found", id);
    return nullptr;
}

}

Timeline make_timeline()
{
    // The three tracks start empty rather than null.
    Timeline timeline;
    timeline.layout = std::make_shared<LayoutTrack const>();
    timeline.background = std::make_shared<BackgroundTrack const>();
    timeline.screen_zoom = std::make_shared<ScreenZoomTrack const>();
    return timeline;
}

LayoutSegmentPtr layout_at(Timeline const& timeline, double t) { return first_holding(timeline.layout, t); }
BackgroundSegmentPtr background_at(Timeline const& timeline, double t) { return first_holding(timeline.background, t); }
ScreenZoomSegmentPtr screen_zoom_at(Timeline const& timeline, double t) { return first_holding(timeline.screen_zoom, t); }

// The pointers lead into `kind` itself, so they are valid only while it lives unchanged. Unset
// optional layers are left out, so the result may be shorter than the number of layer fields.
std::vector<std::string const*> layers(TimelineLayoutKind const& kind)
{
    std::vector<std::string const*> ids;
    auto add = [&](std::optional<std::string> const& id) {
        if (id)
            ids.push_back(&*id);
    };
    std::visit(
        [&](auto const& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, layout_kind::Custom>) {
                for (auto const& source : v.sources)
                    ids.push_back(&source.id);
            } else if constexpr (std::is_same_v<V, layout_kind::CameraFullscreen>
                || std::is_same_v<V, layout_kind::ScreenFullscreen>) {
                add(v.layer);
            } else if constexpr (std::is_same_v<V, layout_kind::CornerOverlay>) {
                add(v.main_layer);
                add(v.overlay_layer);
            } else {
                // Every remaining kind must have these two fields; a new kind without them does
                // not compile until it gets a branch of its own.
                add(v.main_layer);
                add(v.side_layer);
            }
        },
        static_cast<TimelineLayoutKind::variant const&>(kind));
    return ids;
}

double duration(Timeline const& timeline)
{
    // Only the last segment of each layer is looked at. Video ending at 4 s and audio at 6.5 s
    // give 6.5; a timeline without segments gives 0.
    double end = 0.0;
    auto extend = [&](auto const& layers) {
        for (auto const& layer : layers)
            if (layer && !layer->segments.empty() && layer->segments.back())
                end = std::max(end, layer->segments.back()->segment_end_time);
    };
    extend(timeline.video);
    extend(timeline.audio);
    return end;
}

namespace {

    // Re-indents compact JSON text: every member and element on a line of its
    // own, two spaces deeper than its bracket; empty containers stay "[]" and
    // "{}". Number tokens pass through as the compact writer made them.
    void append_pretty(std::string& out, std::string_view text)
    {
        int depth = 0;
        bool in_string = false;
        auto newline = [&] {
            out.push_back('\n');
            out.append(static_cast<std::size_t>(depth) * 2, ' ');
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            char const c = text[i];
            if (in_string) {
                out.push_back(c);
                // The escaped character is copied along with its backslash, so the quote in \"
                // does not end the string.
                if (c == '\\')
                    out.push_back(text[++i]);
                else if (c == '"')
                    in_string = false;
                continue;
            }
            switch (c) {
            case '"':
                in_string = true;
                out.push_back(c);
                break;
            case '{':
            case '[':
                out.push_back(c);
                if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
                    out.push_back(text[++i]);
                    break;
                }
                // For {"a":[1]} the depth goes to 1 before "a" and to 2 before 1, which is
                // therefore indented by four spaces.
                ++depth;
                newline();
                break;
            case '}':
            case ']':
                // Lowered before the line break, so the closing bracket lines up with the line
                // that opened it.
                --depth;
                newline();
                out.push_back(c);
                break;
            case ',':
                out.push_back(c);
                newline();
                break;
            case ':':
                out.append(": ");
                break;
            default:
                out.push_back(c);
            }
        }
    }

}

Result<void> serialize(Timeline const& timeline, std::string& out)
{
    // A failure returns here, before anything is appended to `out`.
    ZV_TRY(auto compact, json::try_to_text(timeline));
    append_pretty(out, compact);
    return {};
}

std::string format_time(double t) { return fmt::format("{}", t); }

namespace cursor {

    // Null means either an unknown layer, which also logs a warning, or a gap between clips.
    VideoSegmentPtr clip_at(Timeline const& timeline, std::string_view id, double time)
    {
        auto const* layer = find_layer(timeline.video, id);
        if (!layer)
            return nullptr;
        for (auto const& clip : layer->segments)
            if (clip && holds(*clip, time))
                return clip;
        return nullptr;
    }

    std::vector<AudioSegmentPtr> clips_in_range(Timeline const& timeline, std::string_view id, double start, double end)
    {
        std::vector<AudioSegmentPtr> clips;
        auto const* layer = find_layer(timeline.audio, id);
        if (!layer)
            return clips;
        for (auto const& clip : layer->segments) {
            if (!clip)
                continue;
            // Stopping here is right only because clips are sorted by start time; an unsorted
            // layer would lose later matches.
            if (clip->segment_start_time >= end)
                break;
            // A clip that ends exactly at `start` is left out: [0, 2) is not in the range from 2
            // to 3.
            if (clip->segment_end_time > start)
                clips.push_back(clip);
        }
        return clips;
    }

}

}
