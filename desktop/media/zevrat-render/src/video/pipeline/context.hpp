#pragma once

// What the steps of one video frame share: the read-only `FrameInput` and the
// `RenderContext` they build up. A successful frame's context becomes the
// next frame's `previous`, which is how layout changes, zooms, fades and the
// cursor move smoothly from frame to frame.

#include "video/pipeline/animation.hpp"

#include <zevrat/cursor/track.hpp>
#include <zevrat/render/timeline.hpp>
#include <zevrat/sample/samples.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::render {

struct VideoRendererState;

// A point as fractions of the recorded picture.
struct CursorPoint {
    float x = 0, y = 0;
    bool operator==(CursorPoint const&) const = default;
};

// The recorded cursor of one layer at a frame's media time m.
struct CursorInfo {
    std::optional<CursorPoint> lookahead_position; // at m + 0.6 s: the zoom's focus
    std::optional<CursorPoint> position; // at m + 0.06 s: where it is drawn
    bool pressed = false;
    zevrat::cursor::CursorShape shape = zevrat::cursor::CursorShape::Arrow; // Arrow too when the track has none

    bool operator==(CursorInfo const&) const = default;
};

// One shown layer in one frame. Load gives the values; layout, zoom and the
// animations overwrite most of them (the steps say which).
struct RenderLayer {
    std::optional<double> zoomed; // time of the last frame in which the layer was zoomed
    std::string id;
    AnimatedValue crop_x, crop_y, crop_width, crop_height, x, y, width, height, radius;
    AnimatedValue opacity = AnimatedValue::at_rest(1.0f);
    AnimationSettings layout_settings = AnimationSettings::spring(30.0f, 3.8f, 0.2f);
    AnimationSettings opacity_settings = AnimationSettings::linear(10.0f / 3.0f);
    sample::VideoSamplePtr sample;
    double time = 0; // the frame time it was loaded at
    Rect crop_target;
    Rect layout_rect;
    Rect destination;
    std::optional<CursorInfo> cursor;
    float unzoomed_radius = 0;
    float opacity_target = 1.0f;
    float radius_target = 0;
    bool requires_synthetic_cursor = false;
    bool hide_on_cursor_overlap = false;
    std::optional<ContentKind> content_kind;
};

// The cursor drawn over the layer it was recorded with.
struct CursorState {
    std::string layer;
    AnimatedValue x, y, width, height, rotation;
    AnimatedValue opacity = AnimatedValue::at_rest(1.0f);
    AnimationSettings position_settings;
    AnimationSettings size_settings = AnimationSettings::spring(14.0f, 1.5f, 0.1f);
    AnimationSettings opacity_settings = AnimationSettings::linear(10.0f / 3.0f);
    AnimationSettings rotation_settings = AnimationSettings::spring(2.0f, 0.5f, 0.1f);
    sample::VideoSamplePtr image;
    Rect target;
    CursorInfo information;
    float rotation_target = 0;
    float opacity_target = 1.0f;
    std::uint8_t image_index = 0;

    // Position settings follow the button: stiffer while it is down.
    static AnimationSettings position_settings_for(bool pressed)
    {
        return pressed ? AnimationSettings::spring(35.0f, 2.2f, 0.1f) : AnimationSettings::spring(15.0f, 1.8f, 0.1f);
    }
};

struct RenderContext {
    std::vector<RenderLayer> layers; // drawing order, first drawn first
    std::optional<CursorState> cursor;
    double time = 0;

    RenderLayer* find(std::string_view id);
    RenderLayer const* find(std::string_view id) const;
};

struct Size {
    std::uint32_t width = 0, height = 0;
};

struct FrameInput {
    Timeline const& timeline;
    VideoRendererState* state = nullptr;
    double fps = 30;
    RenderContext const* previous = nullptr; // absent before the first frame and after a seek
    Size output;
    Size render; // the surface: output / scale
    float scale = 1;
    bool skip_transitions = false;
    // How far after the frame's time a picture of a video is still shown on
    // it, within its clip.
    double picture_reach = 0;

    float dt() const { return static_cast<float>(1.0 / fps); }
    // The previous frame's first layer with this id.
    RenderLayer const* previous_layer(std::string_view id) const { return previous ? previous->find(id) : nullptr; }
};

// The index of the built-in cursor picture for a recorded shape: the pointing
// hand (2), the text beam (1), or the arrow (0) for every other shape. The
// track's numbering and the pictures' order differ; this is the one place
// that maps between them.
inline std::uint8_t cursor_image_index(zevrat::cursor::CursorShape shape)
{
    switch (shape) {
    case zevrat::cursor::CursorShape::PointingHand:
        return 2;
    case zevrat::cursor::CursorShape::IBeam:
        return 1;
    default:
        return 0;
    }
}

}
