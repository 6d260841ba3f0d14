#include "persisted_json.hpp"

#include <zevrat/store_persistence/persisted.hpp>

#include <cmath>
#include <limits>
#include <span>

namespace zevrat::persistence {

namespace detail {

    namespace {

        // A field that matters to the repair: a required f64 (`child` None),
        // or a value (or a list of values, `list`) of another node.
        struct NanField {
            std::string_view name;
            std::size_t position;
            NanNode child;
            bool list;
        };

        struct NanVariant {
            std::string_view name;
            std::span<NanField const> fields;
        };

        constexpr NanField recovering[] = { { "progress", 0, NanNode::None, false } };
        constexpr NanField camera[] = { { "framerate", 2, NanNode::None, false } };
        constexpr NanField success[] = { { "transcription", 0, NanNode::Transcription, false } };
        constexpr NanField transcription[] = { { "segments", 0, NanNode::TranscriptionSegment, true } };
        constexpr NanField segment[] = { { "tokens", 0, NanNode::TranscriptionToken, true } };
        constexpr NanField token[] = { { "start", 1, NanNode::None, false }, { "end", 2, NanNode::None, false } };
        constexpr NanField clip[] = { { "clip_start", 3, NanNode::None, false } };
        constexpr NanField layout[] = { { "layout_kind", 0, NanNode::LayoutKind, false } };
        constexpr NanField zoom_segment[] = { { "screen_zoom", 0, NanNode::ScreenZoom, false } };
        constexpr NanField camera_fullscreen[] = { { "camera_position", 1, NanNode::LayoutPosition, false },
            { "camera_size", 2, NanNode::LayoutSize, false } };
        constexpr NanField screen_fullscreen[] = { { "screen_position", 1, NanNode::LayoutPosition, false },
            { "screen_size", 2, NanNode::LayoutSize, false } };
        constexpr NanField screen_with_camera[] = { { "screen_position", 2, NanNode::LayoutPosition, false },
            { "screen_size", 3, NanNode::LayoutSize, false }, { "camera_position", 6, NanNode::LayoutPosition, false },
            { "camera_size", 7, NanNode::LayoutSize, false } };
        constexpr NanField position[] = { { "x", 1, NanNode::None, false }, { "y", 2, NanNode::None, false } };
        constexpr NanField size[] = { { "width", 0, NanNode::None, false }, { "height", 1, NanNode::None, false } };
        constexpr NanField screen_zoom[] = { { "focus_point", 1, NanNode::FocusPoint, false } };
        constexpr NanField focus_position[]
            = { { "x_ratio", 0, NanNode::None, false }, { "y_ratio", 1, NanNode::None, false } };

        constexpr NanVariant media_status[]
            = { { "Recording", {} }, { "Ready", {} }, { "Recovering", recovering }, { "Error", {} } };
        constexpr NanVariant source_configuration[] = { { "Camera", camera }, { "Screen", {} } };
        constexpr NanVariant transcription_status[]
            = { { "Pending", {} }, { "Success", success }, { "Failed", {} }, { "Cancelled", {} } };
        constexpr NanVariant segment_kind[]
            = { { "VideoClip", clip }, { "AudioClip", clip }, { "Layout", layout }, { "ScreenZoom", zoom_segment } };
        constexpr NanVariant layout_kind[] = { { "CameraFullscreen", camera_fullscreen },
            { "ScreenFullscreen", screen_fullscreen }, { "ScreenWithCameraCorner", screen_with_camera },
            { "ScreenWithCameraSide", screen_with_camera }, { "Custom", {} } };
        constexpr NanVariant focus_point[] = { { "Cursor", {} }, { "Position", focus_position } };

        std::span<NanVariant const> variants_of(NanNode node)
        {
            switch (node) {
            case NanNode::MediaStatus:
                return media_status;
            case NanNode::SourceConfiguration:
                return source_configuration;
            case NanNode::TranscriptionStatus:
                return transcription_status;
            case NanNode::SegmentKind:
                return segment_kind;
            case NanNode::LayoutKind:
                return layout_kind;
            case NanNode::FocusPoint:
                return focus_point;
            default:
                return {};
            }
        }

        std::span<NanField const> record_fields(NanNode node)
        {
            switch (node) {
            case NanNode::Transcription:
                return transcription;
            case NanNode::TranscriptionSegment:
                return segment;
            case NanNode::TranscriptionToken:
                return token;
            case NanNode::LayoutPosition:
                return position;
            case NanNode::LayoutSize:
                return size;
            case NanNode::ScreenZoom:
                return screen_zoom;
            default:
                return {};
            }
        }

        bool repair_field(json::Value& value, NanField const& field)
        {
            if (field.child == NanNode::None) {
                if (!value.is_null())
                    return false;
                value = json::Value(std::numeric_limits<double>::quiet_NaN());
                return true;
            }
            if (!field.list)
                return repair_null_numbers(value, field.child);
            if (value.kind() != json::Kind::Array)
                return false;
            bool repaired = false;
            for (auto& element : value.as_array())
                repaired |= repair_null_numbers(element, field.child);
            return repaired;
        }

        // The fields of a record or variant, from an object (every member of
        // a field's name) or from an array whose fields start at `first`.
        bool repair_fields(json::Value& value, std::span<NanField const> fields, std::size_t first)
        {
            bool repaired = false;
            if (value.kind() == json::Kind::Object) {
                for (auto& member : value.as_object()) {
                    for (auto const& field : fields) {
                        if (member.key == field.name)
                            repaired |= repair_field(member.value, field);
                    }
                }
            } else if (value.kind() == json::Kind::Array) {
                auto& elements = value.as_array();
                for (auto const& field : fields) {
                    if (first + field.position < elements.size())
                        repaired |= repair_field(elements[first + field.position], field);
                }
            }
            return repaired;
        }

        // The variant a tag names, by name or by index; none for anything else.
        NanVariant const* variant_of(json::Value const& tag, std::span<NanVariant const> variants)
        {
            if (tag.kind() == json::Kind::String) {
                for (auto const& variant : variants) {
                    if (variant.name == tag.as_string())
                        return &variant;
                }
            } else if (tag.kind() == json::Kind::U64 && tag.as_u64() < variants.size()) {
                return &variants[tag.as_u64()];
            }
            return nullptr;
        }

    }

    bool repair_null_numbers(json::Value& value, NanNode node)
    {
        auto variants = variants_of(node);
        if (variants.empty())
            return repair_fields(value, record_fields(node), 0);
        if (value.kind() == json::Kind::Object) {
            for (auto const& member : value.as_object()) {
                if (member.key == "kind") {
                    auto const* variant = variant_of(member.value, variants);
                    return variant && repair_fields(value, variant->fields, 0);
                }
            }
        } else if (value.kind() == json::Kind::Array && !value.as_array().empty()) {
            auto const* variant = variant_of(value.as_array().front(), variants);
            return variant && repair_fields(value, variant->fields, 1);
        }
        return false;
    }

}

namespace {

    template<typename T> constexpr detail::NanNode nan_node = detail::NanNode::None;
    template<> constexpr detail::NanNode nan_node<store::PersistedMediaStatus> = detail::NanNode::MediaStatus;
    template<>
    constexpr detail::NanNode nan_node<store::PersistedSourceConfiguration> = detail::NanNode::SourceConfiguration;
    template<>
    constexpr detail::NanNode nan_node<store::PersistedTranscriptionStatus> = detail::NanNode::TranscriptionStatus;
    template<>
    constexpr detail::NanNode nan_node<store::PersistedSceneTimelineSegmentKind> = detail::NanNode::SegmentKind;

    // Whether the outermost value is tagged by a name, which is all a stored
    // text may use (an index counts only for nested tags).
    bool tagged_by_name(json::Value const& value)
    {
        if (value.kind() == json::Kind::Object) {
            for (auto const& member : value.as_object()) {
                if (member.key == "kind")
                    return member.value.kind() == json::Kind::String;
            }
            return false;
        }
        return value.kind() == json::Kind::Array && !value.as_array().empty()
            && value.as_array().front().kind() == json::Kind::String;
    }

}

template<typename T> void write_persisted(std::string& out, T const& value)
{
    if constexpr (std::is_same_v<T, store::PersistedSceneTimelineSegmentKind>) {
        // The zoom of a zoom segment carries its own tag ahead of its fields.
        auto const* zoom = value.template get_if<store::PersistedSceneTimelineSegmentKind::ScreenZoom>();
        if (zoom && zoom->screen_zoom) {
            std::string fields;
            json::write_text(fields, *zoom->screen_zoom);
            out += R"({"kind":"ScreenZoom","screen_zoom":{"kind":"PersistedScreenZoom",)";
            out.append(fields, 1);
            out += '}';
            return;
        }
    }
    json::write_text(out, value);
}

template<typename T> std::string write_persisted(T const& value)
{
    std::string out;
    write_persisted(out, value);
    return out;
}

template<typename T> Result<T> read_persisted(std::string_view text)
{
    auto value = json::from_text<T>(text);
    if constexpr (nan_node<T> != detail::NanNode::None) {
        if (!value && value.error().message().starts_with("invalid type: null, expected f64")) {
            auto tree = json::parse_buffered(text);
            if (tree && tagged_by_name(*tree) && detail::repair_null_numbers(*tree, nan_node<T>))
                return json::from_buffered<T>(std::move(*tree));
        }
    }
    return value;
}

Result<std::optional<store::PersistedVideoEncoderKind>> read_preferred_video_encoder(std::string_view text)
{
    return json::from_text<std::optional<store::PersistedVideoEncoderKind>>(text);
}

#define ZV_PERSISTED_FORM(T)                                                                                           \
    template void write_persisted<T>(std::string&, T const&);                                                          \
    template std::string write_persisted<T>(T const&);                                                                 \
    template Result<T> read_persisted<T>(std::string_view);

ZV_PERSISTED_FORM(store::PersistedMediaKind)
ZV_PERSISTED_FORM(store::PersistedMediaStatus)
ZV_PERSISTED_FORM(store::PersistedSourceKind)
ZV_PERSISTED_FORM(store::PersistedSourceConfiguration)
ZV_PERSISTED_FORM(store::PersistedTranscriptionStatus)
ZV_PERSISTED_FORM(store::PersistedSceneTimelineSegmentKind)
ZV_PERSISTED_FORM(store::PersistedPlaybackQuality)
ZV_PERSISTED_FORM(store::PersistedVideoEncoderKind)
ZV_PERSISTED_FORM(std::vector<store::PersistedLatestProjectSourceConfig>)
ZV_PERSISTED_FORM(std::vector<std::string>)
#undef ZV_PERSISTED_FORM

}
