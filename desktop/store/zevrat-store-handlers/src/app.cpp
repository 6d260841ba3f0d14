#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::app(App const&, Root const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

}
