#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::feedback_reporting(FeedbackReporting const&, commands::GenericCommand const&, PatchList&)
{
    return {};
}

}
