/*
 * Decides whether an event is discarded before sending: true drops it and logs a warning, false
 * lets it through. Dropping needs both the service tag and the text in at least one exception of
 * the chain.
 */
#include <zevrat/error_reporting/filters.hpp>

#include <zevrat/base/log.hpp>

namespace zevrat::error_reporting::filters {

bool before_send(ReportEvent const& event)
{
    bool disconnected = false;
    for (auto const& exception : event.exception.values) {
        if (exception.value && exception.value->find("channel disconnected") != std::string::npos) {
            disconnected = true;
            break;
        }
    }
    auto service = event.tags.find("service");
    if (service == event.tags.end() || service->second != "playback")
        return false;
    if (!disconnected)
        return false;
    ZV_WARN("zevrat_error_reporting::filters", "Discarding error: playback channel disconnected");
    return true;
}

}
