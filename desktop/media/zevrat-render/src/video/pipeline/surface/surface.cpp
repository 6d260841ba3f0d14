/*
 * Chooses between an accelerated surface and the CPU canvas, and reads the canvas back into
 * frames. Without a pool, an unchanged picture returns the previous frame again, which depends on
 * m_last matching the canvas's latest draw.
 */
#include "video/pipeline/surface/surface.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::render {

namespace {
    constexpr char const* surface_log_target = "zevrat_render::video::pipeline::surface";
}

Result<std::unique_ptr<SurfaceManager>> SurfaceManager::create(int width, int height)
{
    auto gpu = create_gpu_surface_manager(width, height);
    // There are three outcomes: a manager is used, an empty pointer means the platform has none,
    // and an error means it failed. The last two both continue to the CPU surface.
    if (gpu && *gpu) {
        ZV_INFO(surface_log_target, "using accelerated GPU surface manager");
        return std::move(gpu).value();
    }
    if (gpu) {
        // The expected path of a platform without an accelerated surface.
        ZV_DEBUG(surface_log_target, "no accelerated surface on this platform, the renderer composes on the processor");
    } else {
        ZV_ERROR(surface_log_target, "failed to initialize gpu surface manager: {}", gpu.error().to_string());
        ZV_WARN(surface_log_target, "falling back to cpu surface manager, this will result in slow rendering");
    }
    ZV_TRY(auto cpu, CpuSurfaceManager::create(width, height));
    return std::unique_ptr<SurfaceManager>(std::move(cpu));
}

Result<std::unique_ptr<CpuSurfaceManager>> CpuSurfaceManager::create(int width, int height)
{
    ZV_TRY(auto canvas, Canvas::create(width, height));
    return std::unique_ptr<CpuSurfaceManager>(new CpuSurfaceManager(std::move(canvas)));
}

Result<std::shared_ptr<RenderedFrame>> CpuSurfaceManager::read_pixels(ProducerPoolPtr const& pool)
{
    bool const same = m_canvas.draw();
    // A pooled read makes the kept frame stale. If A is read without a pool, B with one and B
    // again without, the last draw counts as unchanged, yet the kept frame would still be A.
    if (pool)
        m_last.reset();
    else if (same && m_last)
        return m_last;
    auto const width = static_cast<std::uint32_t>(m_canvas.width()), height = static_cast<std::uint32_t>(m_canvas.height());
    // Cleared before allocating, so that after a failure below, a later unchanged draw cannot
    // return an outdated frame.
    m_last.reset();
    ZV_TRY(auto frame, allocate_frame(pool, width, height));
    auto bytes = frame->bytes();
    std::size_t const size = std::size_t { width } * height * 4;
    if (bytes.size() < size)
        return Error("Unable to read pixels from image");
    m_canvas.copy_pixels(bytes.data());
    if (!pool)
        m_last = frame;
    return frame;
}

}
