#pragma once

// The surface every frame is painted on, and its read-back into a frame. An
// accelerated surface is tried first; where it cannot be had the CPU canvas
// serves, with a warning that rendering will be slow.

#include "allocator.hpp"
#include "video/pipeline/canvas.hpp"

#include <memory>

namespace zevrat::render {

class SurfaceManager {
public:
    virtual ~SurfaceManager() = default;
    // The same canvas every frame; not cleared between frames.
    virtual Canvas& canvas() = 0;
    // The surface's pixels as a new BGRA frame: "Unable to read pixels from
    // image" when they do not fit; a pool's error passes through unchanged.
    // Without a pool, a frame drawn again as it was is the frame read last:
    // frames are never written once handed out.
    virtual Result<std::shared_ptr<RenderedFrame>> read_pixels(ProducerPoolPtr const& pool) = 0;

    // Logs the accelerated surface's failure and falls back to the CPU one;
    // fails only when the CPU surface cannot be made either.
    static Result<std::unique_ptr<SurfaceManager>> create(int width, int height);
};

class CpuSurfaceManager final : public SurfaceManager {
public:
    static Result<std::unique_ptr<CpuSurfaceManager>> create(int width, int height);
    Canvas& canvas() override { return m_canvas; }
    Result<std::shared_ptr<RenderedFrame>> read_pixels(ProducerPoolPtr const& pool) override;

private:
    explicit CpuSurfaceManager(Canvas canvas)
        : m_canvas(std::move(canvas))
    {
    }
    Canvas m_canvas;
    // The last frame read without a pool.
    std::shared_ptr<RenderedFrame> m_last;
};

// The accelerated surface of the platform; none where the platform has no
// accelerated path at all (Linux), an error where it has one that failed.
Result<std::unique_ptr<SurfaceManager>> create_gpu_surface_manager(int width, int height);

}
