#include "service/services/local_capture/requests.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::service::services::local_capture {

namespace {
constexpr char const* requests_target = "zevrat::service::services::local_capture";
}

StartVerdict judge_start(StartRequest const& request, bool ready, std::uint64_t last_stop, record::Instant now,
    std::chrono::seconds ready_limit)
{
    if (request.sequence < last_stop) {
        ZV_WARN(requests_target, "Dropping start recording request, a stop recording request came after it");
        return StartVerdict::Superseded;
    }
    if (ready)
        return StartVerdict::Start;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - request.requested_at) < ready_limit) {
        ZV_WARN(requests_target, "Cannot start recording session, status is not ready. Trying to delay it...");
        return StartVerdict::Delay;
    }
    ZV_ERROR(requests_target, "{}", start_timed_out);
    return StartVerdict::TimedOut;
}

}
