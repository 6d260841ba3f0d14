/*
 * Translates store values into their persisted counterparts and back, through overloads of
 * to_persisted and from_persisted that share no mutable state. A compound value converts its parts
 * through the overloads for those parts, so one call on a timeline segment kind reaches down
 * through layout and layout source to the content kind. Enumerations go by name, variants through
 * std::visit, and small structs field by field. Information is lost where the target has no
 * counterpart, as with some encoder kinds and the layout geometry.
 */
#include <zevrat/store_persistence/persisted.hpp>

#include <algorithm>
#include <type_traits>

namespace zevrat::store_persistence {

namespace {

    using namespace store;

    // Field-less enumerations match by name: the two sides may list the same
    // names in another order.
    template<typename To, std::size_t N, std::size_t M>
    To by_name(
        std::size_t index, std::array<std::string_view, N> const& from, std::array<std::string_view, M> const& to)
    {
        // The position found becomes the enumerator, so each names array must list its enumeration
        // in order, counted from 0. With from {A, B, C} and to {C, A}, index 2 is "C" and gives 0.
        // A name missing from `to`, here "B", also gives 0, the first enumerator. The index itself
        // is not checked and must be below N.
        auto found = std::find(to.begin(), to.end(), from[index]);
        return static_cast<To>(found == to.end() ? 0 : found - to.begin());
    }

    // Absent stays absent and convert is not called. The dereference inside decltype is never
    // evaluated, so an empty optional is fine there.
    template<typename T, typename F> auto map_optional(std::optional<T> const& value, F&& convert)
    {
        using R = std::remove_cvref_t<decltype(convert(*value))>;
        return value ? std::optional<R>(convert(*value)) : std::optional<R>();
    }

    // Converts element by element and keeps the order; an empty list gives an empty vector, since
    // the `*values.begin()` above the loop only names a type.
    template<typename List, typename F> auto map_list(List const& values, F&& convert)
    {
        using R = std::remove_cvref_t<decltype(convert(*values.begin()))>;
        std::vector<R> out;
        out.reserve(values.size());
        for (auto const& value : values)
            out.push_back(convert(value));
        return out;
    }

    // An overload set cannot be passed as an argument, but these objects can: the overload is
    // chosen inside, by the type of the value each call receives.
    auto const to = [](auto const& value) { return to_persisted(value); };
    auto const from = [](auto const& value) { return from_persisted(value); };

    // Merges several lambdas into one callable for std::visit. An alternative that no lambda
    // accepts fails to compile, so a kind added to a variant has to be handled in the conversions
    // that visit it.
    template<typename... F> struct Overload : F... {
        using F::operator()...;
    };
    // Lets the lambda types be deduced from the braces, as they cannot be written out.
    template<typename... F> Overload(F...) -> Overload<F...>;

}

// The enumerator's own value serves as its position in the names array, here and in the
// enumeration pairs that follow. Reordering an enumeration therefore means reordering its names
// too, while the order on the other side is free to differ.
PersistedMediaKind to_persisted(MediaKind v)
{
    return by_name<PersistedMediaKind>(std::size_t(v), MediaKind_names, PersistedMediaKind_names);
}
// Undoes the function above only for names present on both sides; a name that only the persisted
// list has reads back as the first MediaKind.
MediaKind from_persisted(PersistedMediaKind v)
{
    return by_name<MediaKind>(std::size_t(v), PersistedMediaKind_names, MediaKind_names);
}
PersistedVideoContentKind to_persisted(VideoContentKind v)
{
    return by_name<PersistedVideoContentKind>(std::size_t(v), VideoContentKind_names, PersistedVideoContentKind_names);
}
VideoContentKind from_persisted(PersistedVideoContentKind v)
{
    return by_name<VideoContentKind>(std::size_t(v), PersistedVideoContentKind_names, VideoContentKind_names);
}
PersistedAudioContentKind to_persisted(AudioContentKind v)
{
    return by_name<PersistedAudioContentKind>(std::size_t(v), AudioContentKind_names, PersistedAudioContentKind_names);
}
AudioContentKind from_persisted(PersistedAudioContentKind v)
{
    return by_name<AudioContentKind>(std::size_t(v), PersistedAudioContentKind_names, AudioContentKind_names);
}
PersistedNoiseCancellingMode to_persisted(NoiseCancellingMode v)
{
    return by_name<PersistedNoiseCancellingMode>(
        std::size_t(v), NoiseCancellingMode_names, PersistedNoiseCancellingMode_names);
}
NoiseCancellingMode from_persisted(PersistedNoiseCancellingMode v)
{
    return by_name<NoiseCancellingMode>(std::size_t(v), PersistedNoiseCancellingMode_names, NoiseCancellingMode_names);
}
PersistedPlaybackQuality to_persisted(PlaybackQuality v)
{
    return by_name<PersistedPlaybackQuality>(std::size_t(v), PlaybackQuality_names, PersistedPlaybackQuality_names);
}
PlaybackQuality from_persisted(PersistedPlaybackQuality v)
{
    return by_name<PlaybackQuality>(std::size_t(v), PersistedPlaybackQuality_names, PlaybackQuality_names);
}

// The store knows only the hardware encoders; `FFmpeg` and `Native` are never
// written, and read back as `Hardware`.
PersistedVideoEncoderKind to_persisted(VideoEncoderKind v)
{
    // The fallback is spelled out as Hardware. by_name would instead pick whichever enumerator
    // happens to stand first.
    return v == VideoEncoderKind::HardwareLegacy ? PersistedVideoEncoderKind::HardwareLegacy
                                                 : PersistedVideoEncoderKind::Hardware;
}
VideoEncoderKind from_persisted(PersistedVideoEncoderKind v)
{
    // Not an exact inverse: FFmpeg goes out as Hardware and so comes back as Hardware after one
    // save and load.
    return v == PersistedVideoEncoderKind::HardwareLegacy ? VideoEncoderKind::HardwareLegacy
                                                          : VideoEncoderKind::Hardware;
}

PersistedMediaStatus to_persisted(MediaStatus const& v)
{
    using P = PersistedMediaStatus;
    // std::visit needs one return type from all the lambdas, so each wraps its alternative in P.
    // The same pattern returns in the variant conversions below.
    return std::visit(Overload { [](MediaStatus::Recording) { return P(P::Recording {}); },
                          [](MediaStatus::Ready) { return P(P::Ready {}); },
                          [](MediaStatus::Recovering const& r) { return P(P::Recovering { r.progress }); },
                          [](MediaStatus::Error const& e) { return P(P::Error { e.error }); } },
        v.value);
}
MediaStatus from_persisted(PersistedMediaStatus const& v)
{
    using P = PersistedMediaStatus;
    // The alternatives are matched by type and not by index, so the two variants may list them in
    // different orders.
    return std::visit(Overload { [](P::Recording) { return MediaStatus(MediaStatus::Recording {}); },
                          [](P::Ready) { return MediaStatus(MediaStatus::Ready {}); },
                          [](P::Recovering const& r) { return MediaStatus(MediaStatus::Recovering { r.progress }); },
                          [](P::Error const& e) { return MediaStatus(MediaStatus::Error { e.error }); } },
        v.value);
}

PersistedSourceKind to_persisted(SourceKind const& v)
{
    using P = PersistedSourceKind;
    // Only Screen carries data, the is_window flag; Camera and Microphone are conveyed by the
    // alternative alone.
    return std::visit(Overload { [](SourceKind::Camera) { return P(P::Camera {}); },
                          [](SourceKind::Microphone) { return P(P::Microphone {}); },
                          [](SourceKind::Screen const& s) { return P(P::Screen { s.is_window }); } },
        v.value);
}
SourceKind from_persisted(PersistedSourceKind const& v)
{
    using P = PersistedSourceKind;
    return std::visit(Overload { [](P::Camera) { return SourceKind(SourceKind::Camera {}); },
                          [](P::Microphone) { return SourceKind(SourceKind::Microphone {}); },
                          [](P::Screen const& s) { return SourceKind(SourceKind::Screen { s.is_window }); } },
        v.value);
}

PersistedScreenRegion to_persisted(ScreenRegion const& v)
{
    // Values are matched by position, so this list must follow the field order of the target
    // struct. Swapping two fields of the same type there would still compile and would exchange
    // their values.
    return { v.x, v.y, v.width, v.height };
}
ScreenRegion from_persisted(PersistedScreenRegion const& v)
{
    return { v.x, v.y, v.width, v.height };
}

PersistedSourceConfiguration to_persisted(SourceConfiguration const& v)
{
    using P = PersistedSourceConfiguration;
    // A screen without a region stays without one; no default rectangle is filled in. Camera
    // values pass through unchanged.
    return std::visit(
        Overload { [](SourceConfiguration::Camera const& c) {
                      return P(P::Camera { c.width, c.height, c.framerate });
                  },
            [](SourceConfiguration::Screen const& s) { return P(P::Screen { map_optional(s.region, to) }); } },
        v.value);
}
SourceConfiguration from_persisted(PersistedSourceConfiguration const& v)
{
    using S = SourceConfiguration;
    // The lambdas name the persisted types in full because only the store side has a short alias
    // here.
    return std::visit(Overload { [](PersistedSourceConfiguration::Camera const& c) {
                                    return S(S::Camera { c.width, c.height, c.framerate });
                                },
                          [](PersistedSourceConfiguration::Screen const& s) {
                              return S(S::Screen { map_optional(s.region, from) });
                          } },
        v.value);
}

PersistedTranscriptionToken to_persisted(TranscriptionToken const& v)
{
    // Text and times are copied as they are; nothing checks that start comes before end.
    return { v.text, v.start, v.end };
}
TranscriptionToken from_persisted(PersistedTranscriptionToken const& v)
{
    return { v.text, v.start, v.end };
}
PersistedTranscriptionSegment to_persisted(TranscriptionSegment const& v)
{
    // Token order is the order of the spoken text, and map_list preserves it.
    return { map_list(v.tokens, to) };
}
TranscriptionSegment from_persisted(PersistedTranscriptionSegment const& v)
{
    // map_list would hand back a std::vector; this loop asks segment.tokens only for reserve and
    // push_back.
    TranscriptionSegment segment;
    segment.tokens.reserve(v.tokens.size());
    for (auto const& token : v.tokens)
        segment.tokens.push_back(from_persisted(token));
    return segment;
}
PersistedTranscription to_persisted(Transcription const& v)
{
    return { map_list(v.segments, to) };
}
Transcription from_persisted(PersistedTranscription const& v)
{
    return { map_list(v.segments, from) };
}

PersistedTranscriptionStatus to_persisted(TranscriptionStatus const& v)
{
    using P = PersistedTranscriptionStatus;
    using S = TranscriptionStatus;
    // Success converts the whole transcription, down through segments to tokens; the other
    // alternatives carry at most one plain value.
    return std::visit(Overload { [](S::Pending const& p) { return P(P::Pending { p.progress }); },
                          [](S::Success const& s) { return P(P::Success { to_persisted(s.transcription) }); },
                          [](S::Failed const& f) { return P(P::Failed { f.error }); },
                          [](S::Cancelled) { return P(P::Cancelled {}); } },
        v.value);
}
TranscriptionStatus from_persisted(PersistedTranscriptionStatus const& v)
{
    using P = PersistedTranscriptionStatus;
    using S = TranscriptionStatus;
    // Mirrors the function above alternative by alternative, so a field added to one of them has
    // to be added in both.
    return std::visit(Overload { [](P::Pending const& p) { return S(S::Pending { p.progress }); },
                          [](P::Success const& s) { return S(S::Success { from_persisted(s.transcription) }); },
                          [](P::Failed const& f) { return S(S::Failed { f.error }); },
                          [](P::Cancelled) { return S(S::Cancelled {}); } },
        v.value);
}

PersistedLayoutSource to_persisted(LayoutSource const& v)
{
    // An absent content kind stays absent and does not turn into the first enumerator, because
    // by_name runs only on a present value. The layer index is copied.
    return { map_optional(v.content_kind, to), v.layer_index };
}
LayoutSource from_persisted(PersistedLayoutSource const& v)
{
    return { map_optional(v.content_kind, from), v.layer_index };
}

PersistedCustomLayoutSource to_persisted(CustomLayoutSource const& v)
{
    // Seven values by position, several of them neighbouring measures; a field inserted in the
    // middle of either struct shifts all that follow, so check both directions together.
    return { v.id, v.x, v.y, v.width, v.height, v.border_radius, v.hide_on_cursor_overlap };
}
CustomLayoutSource from_persisted(PersistedCustomLayoutSource const& v)
{
    return { v.id, v.x, v.y, v.width, v.height, v.border_radius, v.hide_on_cursor_overlap };
}

// Only the sources travel; the stored geometry fields are written as null and
// dropped on the way back.
PersistedLayoutKind to_persisted(LayoutKind const& v)
{
    using P = PersistedLayoutKind;
    // Except for Custom, each alternative is default-constructed and then filled by field name.
    // That leaves the geometry fields at their defaults, which a positional list could not do
    // without naming them.
    return std::visit(Overload {
                          [](LayoutKind::Custom const& c) { return P(P::Custom { map_list(c.sources, to) }); },
                          [](LayoutKind::CameraFullscreen const& c) {
                              P::CameraFullscreen out;
                              out.camera_source = map_optional(c.camera_source, to);
                              return P(std::move(out));
                          },
                          [](LayoutKind::ScreenFullscreen const& s) {
                              P::ScreenFullscreen out;
                              out.screen_source = map_optional(s.screen_source, to);
                              return P(std::move(out));
                          },
                          [](LayoutKind::ScreenWithCameraCorner const& s) {
                              P::ScreenWithCameraCorner out;
                              out.screen_source = map_optional(s.screen_source, to);
                              out.camera_source = map_optional(s.camera_source, to);
                              return P(std::move(out));
                          },
                          [](LayoutKind::ScreenWithCameraSide const& s) {
                              P::ScreenWithCameraSide out;
                              out.screen_source = map_optional(s.screen_source, to);
                              out.camera_source = map_optional(s.camera_source, to);
                              return P(std::move(out));
                          },
                      },
        v.value);
}
LayoutKind from_persisted(PersistedLayoutKind const& v)
{
    using P = PersistedLayoutKind;
    using L = LayoutKind;
    // Here the store alternatives are filled by position, the screen source before the camera
    // source, and the persisted geometry is simply not read.
    return std::visit(
        Overload {
            [](P::Custom const& c) { return L(L::Custom { map_list(c.sources, from) }); },
            [](P::CameraFullscreen const& c) { return L(L::CameraFullscreen { map_optional(c.camera_source, from) }); },
            [](P::ScreenFullscreen const& s) { return L(L::ScreenFullscreen { map_optional(s.screen_source, from) }); },
            [](P::ScreenWithCameraCorner const& s) {
                return L(L::ScreenWithCameraCorner {
                    map_optional(s.screen_source, from), map_optional(s.camera_source, from) });
            },
            [](P::ScreenWithCameraSide const& s) {
                return L(L::ScreenWithCameraSide {
                    map_optional(s.screen_source, from), map_optional(s.camera_source, from) });
            },
        },
        v.value);
}

PersistedScreenZoomFocusPoint to_persisted(ScreenZoomFocusPoint const& v)
{
    using P = PersistedScreenZoomFocusPoint;
    // Cursor has no data of its own; Position carries the two ratios, unchanged and without a
    // range check.
    return std::visit(Overload { [](ScreenZoomFocusPoint::Cursor) { return P(P::Cursor {}); },
                          [](ScreenZoomFocusPoint::Position const& p) {
                              return P(P::Position { p.x_ratio, p.y_ratio });
                          } },
        v.value);
}
ScreenZoomFocusPoint from_persisted(PersistedScreenZoomFocusPoint const& v)
{
    using S = ScreenZoomFocusPoint;
    return std::visit(Overload { [](PersistedScreenZoomFocusPoint::Cursor) { return S(S::Cursor {}); },
                          [](PersistedScreenZoomFocusPoint::Position const& p) {
                              return S(S::Position { p.x_ratio, p.y_ratio });
                          } },
        v.value);
}

PersistedScreenZoom to_persisted(ScreenZoom const& v)
{
    // An absent focus point and the Cursor focus point remain two distinct values across the
    // conversion.
    return { v.zoom_factor, map_optional(v.focus_point, to) };
}
ScreenZoom from_persisted(PersistedScreenZoom const& v)
{
    return { v.zoom_factor, map_optional(v.focus_point, from) };
}

namespace {

    // A clip segment carries the same fields on both sides (the stored
    // AudioClip in another order), so conversion is by name, either way.
    template<typename Out, typename In, typename F> Out convert_clip(In const& c, F const& convert)
    {
        // Fields are assigned one by one, so a field added to both clip types compiles without
        // being mentioned here and would be lost on saving. Add it below as well.
        Out out;
        out.scene_id = c.scene_id;
        out.take_id = c.take_id;
        out.clip_id = c.clip_id;
        out.clip_start = c.clip_start;
        out.collapse_group_id = c.collapse_group_id;
        // The convert argument gives the direction: `to` when writing, `from` when reading. The
        // overload follows from the content kind's type, so video and audio clips share this line.
        out.content_kind = map_optional(c.content_kind, convert);
        // Noise cancelling exists only on audio clips, and its presence in the input type selects
        // the block at compile time. The two filters are copied under the same test, so Out must
        // have all three fields whenever In has the mode.
        if constexpr (requires { c.noise_cancelling_mode; }) {
            out.volume_filter = c.volume_filter;
            out.noise_cancelling_filter = c.noise_cancelling_filter;
            out.noise_cancelling_mode = map_optional(c.noise_cancelling_mode, convert);
        }
        return out;
    }

}

PersistedSceneTimelineSegmentKind to_persisted(SceneTimelineSegmentKind const& v)
{
    using P = PersistedSceneTimelineSegmentKind;
    using S = SceneTimelineSegmentKind;
    // The explicit template argument names the target clip type, and `to` converts the parts. A
    // layout or zoom segment whose value is absent keeps its alternative and holds an empty
    // optional.
    return std::visit(Overload {
                          [](S::VideoClip const& c) { return P(convert_clip<P::VideoClip>(c, to)); },
                          [](S::AudioClip const& c) { return P(convert_clip<P::AudioClip>(c, to)); },
                          [](S::Layout const& l) { return P(P::Layout { map_optional(l.layout_kind, to) }); },
                          [](S::ScreenZoom const& z) { return P(P::ScreenZoom { map_optional(z.screen_zoom, to) }); },
                      },
        v.value);
}
SceneTimelineSegmentKind from_persisted(PersistedSceneTimelineSegmentKind const& v)
{
    using P = PersistedSceneTimelineSegmentKind;
    using S = SceneTimelineSegmentKind;
    // Reads through the same convert_clip with the types exchanged and `from` as converter, so
    // both directions cover the same clip fields.
    return std::visit(Overload {
                          [](P::VideoClip const& c) { return S(convert_clip<S::VideoClip>(c, from)); },
                          [](P::AudioClip const& c) { return S(convert_clip<S::AudioClip>(c, from)); },
                          [](P::Layout const& l) { return S(S::Layout { map_optional(l.layout_kind, from) }); },
                          [](P::ScreenZoom const& z) { return S(S::ScreenZoom { map_optional(z.screen_zoom, from) }); },
                      },
        v.value);
}

PersistedLatestProjectSourceConfig to_persisted(LatestProjectSourceConfig const& v)
{
    // Only the kind needs converting; the affinities are handed over as they are.
    return { to_persisted(v.project_source_kind), v.preferred_source_affinities };
}
LatestProjectSourceConfig from_persisted(PersistedLatestProjectSourceConfig const& v)
{
    return { from_persisted(v.project_source_kind), v.preferred_source_affinities };
}

}
