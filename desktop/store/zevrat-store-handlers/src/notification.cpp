#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::notification(Notification const&, NotificationScope const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

}
