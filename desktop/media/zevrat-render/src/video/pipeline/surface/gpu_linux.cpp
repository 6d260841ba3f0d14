#include "video/pipeline/surface/surface.hpp"

namespace zevrat::render {

// The accelerated surface is built on Direct3D 12, which this platform does
// not have: the first step, the device factory, fails, and the caller falls
// back to the CPU canvas.
Result<std::unique_ptr<SurfaceManager>> create_gpu_surface_manager(int, int)
{
    return Error("Direct3D 12 is not available on this platform").context("Failed to create DXGI factory");
}

}
