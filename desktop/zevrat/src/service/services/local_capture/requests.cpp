/*
 * Judges a start request taken from the recording loop's channel and settles the instant from
 * which a stop counts. Neither function keeps state: sequence numbers, readiness and clock
 * readings come from the caller, so a delayed start can be judged afresh each time it returns.
 */
#include "service/services/local_capture/requests.hpp"

#include <zevrat/base/log.hpp>

#include <cmath>

namespace zevrat::service::services::local_capture {

namespace {
constexpr char const* requests_target = "zevrat::service::services::local_capture";
}

StartVerdict judge_start(StartRequest const& request, bool ready, std::uint64_t last_stop, record::Instant now,
    std::chrono::seconds ready_limit)
{
    // Tested before readiness, so start 4 is dropped after stop 5 even when the service is ready.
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

record::Instant stop_asked_at(double requested_at, record::Instant arrived)
{
    // Compared in seconds first: a stamp far outside the clock's range (1e300)
    // has no place on it, and converting it would overflow.
    double const arrived_at = std::chrono::duration<double>(arrived.time_since_epoch()).count();
    double const before = arrived_at - requested_at;
    // The negated tests turn away a stamp equal to the arrival as well as a later one.
    if (!std::isfinite(requested_at) || !(before > 0) || !(before < 600))
        return arrived;
    auto const asked = record::Instant(std::chrono::duration_cast<record::Instant::duration>(
        std::chrono::duration<double>(requested_at)));
    // Rounding in the double arithmetic can move a stamp just before the arrival past it, so the
    // order is settled again in clock ticks.
    return asked < arrived ? asked : arrived;
}

}
