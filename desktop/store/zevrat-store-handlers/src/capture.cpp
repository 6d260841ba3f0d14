#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::capture(Capture const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

}
