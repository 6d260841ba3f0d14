/*
 * Advances one property by one frame and stores the outcome in the value itself.
 */
#include "video/pipeline/animation.hpp"

namespace zevrat::render {

void AnimatedValue::step(AnimationSettings const& settings, float target, AnimatedValue const* start, float dt)
{
    float x = start ? start->current : previous;
    float v = start && start->moving ? start->velocity : 0.0f;
    switch (settings.mode) {
    case AnimationMode::Spring: {
        float const stiffness = settings.a, damping = settings.b, mass = settings.c;
        // The new velocity already moves the value in this step: from rest at 0 towards 1, with
        // stiffness 100, mass 1 and dt 0.01, v becomes 1 and x 0.01.
        v = v + dt * ((-damping * v - (x - target) * stiffness) / mass);
        moving = true;
        velocity = v;
        current = x + dt * v;
        return;
    }
    case AnimationMode::Linear: {
        float const s = settings.a * dt;
        float next = x < target ? x + s : x - s;
        // Stops at the target instead of overshooting.
        if ((x < target && next > target) || (x >= target && next < target))
            next = target;
        moving = false;
        current = next;
        return;
    }
    case AnimationMode::Instant:
        moving = false;
        current = target;
        return;
    }
}

}
