#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::project(
    Project const&, Root const&, ProjectScope const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

}
