#pragma once

// The JSON descriptions of the persisted forms, declared on the generated
// `Persisted*` types for the JSON runtime. Beyond the plain declarations they
// carry the two rules the stored forms add:
// - A required f64 reads JSON null as not-a-number. The writer writes a value
//   that is not finite as null, so without this one such value (a recovery
//   progress computed as NaN) would make the whole project unloadable.
// - `PersistedScreenZoom` writes its own `kind` key before its fields; readers
//   ignore that key like any other unknown one, and its array form holds the
//   two fields only.
// Private to this library: the rest of the system sees the persisted forms
// only through persisted.hpp.

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/types.hpp>

#include <cmath>
#include <limits>
#include <utility>
#include <variant>

namespace zevrat::persistence::detail {

// The field type of a required f64 that reads null as NaN.
struct NullAsNan { };

template<typename C> struct NanField {
    using Class = C;
    using Type = NullAsNan;
    std::string_view name;
    double C::*member;
    json::Presence presence;
};

template<typename C> constexpr NanField<C> f64_field(std::string_view name, double C::*member)
{
    return { name, member, json::Presence::Required };
}

// A field-less enumeration is generated as an `enum class`; it reads and
// writes through a variant of empty alternatives, one per enumerator.
template<std::size_t I> struct UnitAlt {
    bool operator==(UnitAlt const&) const = default;
};

template<typename E> struct UnitEnumInfo;

template<typename E, typename = std::make_index_sequence<UnitEnumInfo<E>::names.size()>> struct UnitForm;
template<typename E, std::size_t... I> struct UnitForm<E, std::index_sequence<I...>> : std::variant<UnitAlt<I>...> {
    using std::variant<UnitAlt<I>...>::variant;
};

template<typename E, std::size_t... I> constexpr auto unit_form_def(std::index_sequence<I...>)
{
    return json::tagged(UnitEnumInfo<E>::name, "kind", json::unit<UnitAlt<I>>(UnitEnumInfo<E>::names[I])...);
}

template<typename E> struct UnitEnumCodec {
    using Form = UnitForm<E>;

    template<std::size_t... I> static Form to_form(E value, std::index_sequence<I...>)
    {
        static constexpr Form forms[] = { Form(UnitAlt<I> {})... };
        return forms[static_cast<std::size_t>(value)];
    }
    static Form to_form(E value) { return to_form(value, std::make_index_sequence<UnitEnumInfo<E>::names.size()>()); }

    template<typename Src> static bool read(Src& s, E& out)
    {
        Form form;
        if (!json::Codec<Form>::read(s, form))
            return false;
        out = static_cast<E>(form.index());
        return true;
    }
    template<typename Sink> static void write(Sink& k, E value) { json::Codec<Form>::write(k, to_form(value)); }
    static void debug(json::DebugWriter& d, E value)
    {
        d.out.append(UnitEnumInfo<E>::names[static_cast<std::size_t>(value)]);
    }
};

#define ZV_PERSISTED_UNIT_ENUM(Type)                                                                                   \
    template<> struct UnitEnumInfo<store::Type> {                                                                      \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto const& names = store::Type##_names;                                                      \
    };

ZV_PERSISTED_UNIT_ENUM(PersistedMediaKind)
ZV_PERSISTED_UNIT_ENUM(PersistedVideoContentKind)
ZV_PERSISTED_UNIT_ENUM(PersistedAudioContentKind)
ZV_PERSISTED_UNIT_ENUM(PersistedNoiseCancellingMode)
ZV_PERSISTED_UNIT_ENUM(PersistedLayoutCorner)
ZV_PERSISTED_UNIT_ENUM(PersistedLayoutPositionAnchor)
ZV_PERSISTED_UNIT_ENUM(PersistedLayoutSidePosition)
ZV_PERSISTED_UNIT_ENUM(PersistedPlaybackQuality)
ZV_PERSISTED_UNIT_ENUM(PersistedVideoEncoderKind)
#undef ZV_PERSISTED_UNIT_ENUM

// The fields of `PersistedScreenZoom` as a plain record, read and written
// inside the hand-made form that adds the tag.
struct ScreenZoomFields : store::PersistedScreenZoom { };

}

// The generated enumerations with fields keep their alternatives in `value`;
// the JSON runtime finds them through these overloads.
namespace zevrat::store {

#define ZV_PERSISTED_VARIANT_ACCESS(Type)                                                                              \
    inline Type::Value& as_variant(Type& v)                                                                            \
    {                                                                                                                  \
        return v.value;                                                                                                \
    }                                                                                                                  \
    inline Type::Value const& as_variant(Type const& v)                                                                \
    {                                                                                                                  \
        return v.value;                                                                                                \
    }

ZV_PERSISTED_VARIANT_ACCESS(PersistedMediaStatus)
ZV_PERSISTED_VARIANT_ACCESS(PersistedSourceKind)
ZV_PERSISTED_VARIANT_ACCESS(PersistedSourceConfiguration)
ZV_PERSISTED_VARIANT_ACCESS(PersistedTranscriptionStatus)
ZV_PERSISTED_VARIANT_ACCESS(PersistedSceneTimelineSegmentKind)
ZV_PERSISTED_VARIANT_ACCESS(PersistedLayoutKind)
ZV_PERSISTED_VARIANT_ACCESS(PersistedScreenZoomFocusPoint)
#undef ZV_PERSISTED_VARIANT_ACCESS

}

namespace zevrat::json {

template<> struct Codec<persistence::detail::NullAsNan> {
    template<typename Src> static bool read(Src& s, double& out)
    {
        int null = s.take_null();
        if (null < 0)
            return false;
        if (null > 0) {
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        return s.read_f64(out, texts::e_f64);
    }
    template<typename Sink> static void write(Sink& k, double v) { k.f64(v); }
    static void debug(DebugWriter& d, double v) { Codec<double>::debug(d, v); }
};

template<typename E>
requires requires
{
    persistence::detail::UnitEnumInfo<E>::names;
}
struct Codec<E> : persistence::detail::UnitEnumCodec<E> { };

template<typename E> struct Describe<persistence::detail::UnitForm<E>> {
    static constexpr auto def = persistence::detail::unit_form_def<E>(
        std::make_index_sequence<persistence::detail::UnitEnumInfo<E>::names.size()>());
};

using persistence::detail::f64_field;

template<> struct Describe<store::PersistedMediaStatus> {
    using V = store::PersistedMediaStatus;
    static constexpr auto def
        = tagged("PersistedMediaStatus", "kind", unit<V::Recording>("Recording"), unit<V::Ready>("Ready"),
            with_fields<V::Recovering>("Recovering", "", f64_field("progress", &V::Recovering::progress)),
            with_fields<V::Error>("Error", "", field("error", &V::Error::error)));
};

template<> struct Describe<store::PersistedSourceKind> {
    using V = store::PersistedSourceKind;
    static constexpr auto def
        = tagged("PersistedSourceKind", "kind", unit<V::Camera>("Camera"), unit<V::Microphone>("Microphone"),
            with_fields<V::Screen>("Screen", "", field("is_window", &V::Screen::is_window)));
};

template<> struct Describe<store::PersistedScreenRegion> {
    using T = store::PersistedScreenRegion;
    static constexpr auto def = record("PersistedScreenRegion", field("x", &T::x), field("y", &T::y),
        field("width", &T::width), field("height", &T::height));
};

template<> struct Describe<store::PersistedSourceConfiguration> {
    using V = store::PersistedSourceConfiguration;
    static constexpr auto def = tagged("PersistedSourceConfiguration", "kind",
        with_fields<V::Camera>("Camera", "", field("width", &V::Camera::width), field("height", &V::Camera::height),
            f64_field("framerate", &V::Camera::framerate)),
        with_fields<V::Screen>("Screen", "", field("region", &V::Screen::region)));
};

template<> struct Describe<store::PersistedTranscriptionToken> {
    using T = store::PersistedTranscriptionToken;
    static constexpr auto def = record("PersistedTranscriptionToken", field("text", &T::text),
        f64_field("start", &T::start), f64_field("end", &T::end));
};

template<> struct Describe<store::PersistedTranscriptionSegment> {
    static constexpr auto def
        = record("PersistedTranscriptionSegment", field("tokens", &store::PersistedTranscriptionSegment::tokens));
};

template<> struct Describe<store::PersistedTranscription> {
    static constexpr auto def
        = record("PersistedTranscription", field("segments", &store::PersistedTranscription::segments));
};

template<> struct Describe<store::PersistedTranscriptionStatus> {
    using V = store::PersistedTranscriptionStatus;
    static constexpr auto def = tagged("PersistedTranscriptionStatus", "kind",
        with_fields<V::Pending>("Pending", "", field("progress", &V::Pending::progress)),
        with_fields<V::Success>("Success", "", field("transcription", &V::Success::transcription)),
        with_fields<V::Failed>("Failed", "", field("error", &V::Failed::error)), unit<V::Cancelled>("Cancelled"));
};

template<> struct Describe<store::PersistedLayoutSource> {
    using T = store::PersistedLayoutSource;
    static constexpr auto def = record(
        "PersistedLayoutSource", field("content_kind", &T::content_kind), field("layer_index", &T::layer_index));
};

template<> struct Describe<store::PersistedLayoutPosition> {
    using T = store::PersistedLayoutPosition;
    static constexpr auto def
        = record("PersistedLayoutPosition", field("anchor", &T::anchor), f64_field("x", &T::x), f64_field("y", &T::y));
};

template<> struct Describe<store::PersistedLayoutSize> {
    using T = store::PersistedLayoutSize;
    static constexpr auto def
        = record("PersistedLayoutSize", f64_field("width", &T::width), f64_field("height", &T::height));
};

template<> struct Describe<store::PersistedCustomLayoutSource> {
    using T = store::PersistedCustomLayoutSource;
    static constexpr auto def = record("PersistedCustomLayoutSource", field("id", &T::id), field("x", &T::x),
        field("y", &T::y), field("width", &T::width), field("height", &T::height),
        field("border_radius", &T::border_radius), field("hide_on_cursor_overlap", &T::hide_on_cursor_overlap));
};

template<> struct Describe<store::PersistedLayoutKind> {
    using V = store::PersistedLayoutKind;
    static constexpr auto def = tagged("PersistedLayoutKind", "kind",
        with_fields<V::CameraFullscreen>("CameraFullscreen", "",
            field("camera_source", &V::CameraFullscreen::camera_source),
            field("camera_position", &V::CameraFullscreen::camera_position),
            field("camera_size", &V::CameraFullscreen::camera_size),
            field("camera_radius", &V::CameraFullscreen::camera_radius)),
        with_fields<V::ScreenFullscreen>("ScreenFullscreen", "",
            field("screen_source", &V::ScreenFullscreen::screen_source),
            field("screen_position", &V::ScreenFullscreen::screen_position),
            field("screen_size", &V::ScreenFullscreen::screen_size),
            field("screen_radius", &V::ScreenFullscreen::screen_radius)),
        with_fields<V::ScreenWithCameraCorner>("ScreenWithCameraCorner", "",
            field("screen_source", &V::ScreenWithCameraCorner::screen_source),
            field("camera_source", &V::ScreenWithCameraCorner::camera_source),
            field("screen_position", &V::ScreenWithCameraCorner::screen_position),
            field("screen_size", &V::ScreenWithCameraCorner::screen_size),
            field("screen_radius", &V::ScreenWithCameraCorner::screen_radius),
            field("camera_corner", &V::ScreenWithCameraCorner::camera_corner),
            field("camera_position", &V::ScreenWithCameraCorner::camera_position),
            field("camera_size", &V::ScreenWithCameraCorner::camera_size),
            field("camera_radius", &V::ScreenWithCameraCorner::camera_radius)),
        with_fields<V::ScreenWithCameraSide>("ScreenWithCameraSide", "",
            field("screen_source", &V::ScreenWithCameraSide::screen_source),
            field("camera_source", &V::ScreenWithCameraSide::camera_source),
            field("screen_position", &V::ScreenWithCameraSide::screen_position),
            field("screen_size", &V::ScreenWithCameraSide::screen_size),
            field("screen_radius", &V::ScreenWithCameraSide::screen_radius),
            field("camera_side", &V::ScreenWithCameraSide::camera_side),
            field("camera_position", &V::ScreenWithCameraSide::camera_position),
            field("camera_size", &V::ScreenWithCameraSide::camera_size),
            field("camera_radius", &V::ScreenWithCameraSide::camera_radius)),
        with_fields<V::Custom>("Custom", "", field("sources", &V::Custom::sources)));
};

template<> struct Describe<store::PersistedScreenZoomFocusPoint> {
    using V = store::PersistedScreenZoomFocusPoint;
    static constexpr auto def = tagged("PersistedScreenZoomFocusPoint", "kind", unit<V::Cursor>("Cursor"),
        with_fields<V::Position>(
            "Position", "", f64_field("x_ratio", &V::Position::x_ratio), f64_field("y_ratio", &V::Position::y_ratio)));
};

template<> struct Describe<persistence::detail::ScreenZoomFields> {
    using T = store::PersistedScreenZoom;
    static constexpr auto def
        = record("PersistedScreenZoom", field("zoom_factor", &T::zoom_factor), field("focus_point", &T::focus_point));
};

template<> struct Codec<store::PersistedScreenZoom> {
    using Fields = persistence::detail::ScreenZoomFields;

    template<typename Src> static bool read(Src& s, store::PersistedScreenZoom& out)
    {
        Fields fields;
        if (!Codec<Fields>::read(s, fields))
            return false;
        out = std::move(fields);
        return true;
    }
    template<typename Sink> static void write(Sink& k, store::PersistedScreenZoom const& v)
    {
        k.begin_object();
        k.key("kind");
        k.string("PersistedScreenZoom");
        k.key("zoom_factor");
        Codec<std::optional<double>>::write(k, v.zoom_factor);
        k.key("focus_point");
        Codec<std::optional<store::PersistedScreenZoomFocusPoint>>::write(k, v.focus_point);
        k.end_object();
    }
    static void debug(DebugWriter& d, store::PersistedScreenZoom const& v)
    {
        Codec<Fields>::debug(d, static_cast<Fields const&>(v));
    }
};

template<> struct Describe<store::PersistedSceneTimelineSegmentKind> {
    using V = store::PersistedSceneTimelineSegmentKind;
    static constexpr auto def = tagged("PersistedSceneTimelineSegmentKind", "kind",
        with_fields<V::VideoClip>("VideoClip", "", field("scene_id", &V::VideoClip::scene_id),
            field("take_id", &V::VideoClip::take_id), field("clip_id", &V::VideoClip::clip_id),
            f64_field("clip_start", &V::VideoClip::clip_start),
            field("collapse_group_id", &V::VideoClip::collapse_group_id),
            field("content_kind", &V::VideoClip::content_kind)),
        with_fields<V::AudioClip>("AudioClip", "", field("scene_id", &V::AudioClip::scene_id),
            field("take_id", &V::AudioClip::take_id), field("clip_id", &V::AudioClip::clip_id),
            f64_field("clip_start", &V::AudioClip::clip_start), field("volume_filter", &V::AudioClip::volume_filter),
            field("noise_cancelling_filter", &V::AudioClip::noise_cancelling_filter),
            field("noise_cancelling_mode", &V::AudioClip::noise_cancelling_mode),
            field("collapse_group_id", &V::AudioClip::collapse_group_id),
            field("content_kind", &V::AudioClip::content_kind)),
        with_fields<V::Layout>("Layout", "", field("layout_kind", &V::Layout::layout_kind)),
        with_fields<V::ScreenZoom>("ScreenZoom", "", field("screen_zoom", &V::ScreenZoom::screen_zoom)));
};

template<> struct Describe<store::PersistedLatestProjectSourceConfig> {
    using T = store::PersistedLatestProjectSourceConfig;
    static constexpr auto def
        = record("PersistedLatestProjectSourceConfig", field("project_source_kind", &T::project_source_kind),
            field("preferred_source_affinities", &T::preferred_source_affinities));
};

}
