#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::playback(Playback const&, PlaybackScope const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

Result<void> StateHandlers::media(Media const&, MediaScope const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

Result<void> StateHandlers::scene(
    Scene const&, Root const&, SceneScope const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

Result<void> StateHandlers::project_source(
    ProjectSource const&, Root const&, ProjectSourceScope const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

Result<void> StateHandlers::take(Take const&, TakeScope const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

}
