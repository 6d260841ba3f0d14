#include "video/pipeline/surface/surface.hpp"

namespace zevrat::render {

// The accelerated surface is built on a graphics device interface this
// platform does not have: there is nothing to try, and the caller composes
// on the CPU canvas.
Result<std::unique_ptr<SurfaceManager>> create_gpu_surface_manager(int, int)
{
    return std::unique_ptr<SurfaceManager> {};
}

}
