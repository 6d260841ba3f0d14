#pragma once

// The animation model every frame step shares: a property moves from where it
// was in the previous frame towards a target, by a spring, at a linear speed,
// or at once.

#include <cstdint>

namespace zevrat::render {

// left, top, width, height; in surface pixels unless a field says otherwise.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    float right() const { return x + width; }
    float bottom() const { return y + height; }
    bool operator==(Rect const&) const = default;
};

enum class AnimationMode : std::uint32_t { Spring = 0, Linear = 1, Instant = 2 };

// For a spring the parameters are stiffness, damping and mass; for linear the
// first is the speed in units per second.
struct AnimationSettings {
    AnimationMode mode = AnimationMode::Instant;
    float a = 0, b = 0, c = 0;

    static constexpr AnimationSettings spring(float stiffness, float damping, float mass)
    {
        return { AnimationMode::Spring, stiffness, damping, mass };
    }
    static constexpr AnimationSettings linear(float speed) { return { AnimationMode::Linear, speed, 0, 0 }; }
    bool operator==(AnimationSettings const&) const = default;
};

// One animated property. `previous` is where a step starts when the previous
// frame offers no value; steps never change it. `velocity` means something
// only while `moving`.
struct AnimatedValue {
    bool moving = false;
    float velocity = 0;
    float previous = 0;
    float current = 0;

    static AnimatedValue at_rest(float value) { return { false, 0, value, value }; }
    // Keeps the velocity, as placing a layer at a new target does.
    void rest_at(float value)
    {
        moving = false;
        previous = current = value;
    }

    // One step of `dt` seconds towards `target`, starting from `start` (the
    // same property in the previous frame: its value, and its velocity while
    // it moved) or, without one, from this value's `previous` at rest.
    void step(AnimationSettings const&, float target, AnimatedValue const* start, float dt);
};

}
