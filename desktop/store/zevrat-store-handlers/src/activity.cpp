#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::activity(Activity const&, Root const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

}
