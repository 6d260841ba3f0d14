#include "service/services/local_capture/requests.hpp"

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::service::services::local_capture {
namespace {

using namespace std::chrono_literals;

// A start waits for readiness until 5 whole seconds have passed since it was
// taken in; a stop taken in after it drops it, retried or not.
TEST(RequestsTest, StartVerdicts)
{
    record::Instant const taken {};
    RequestIntake intake;
    auto start = intake.start({ "screen" }, {}, taken);
    auto stop = intake.stop(taken);
    auto later_start = intake.start({ "screen" }, {}, taken);
    struct Case {
        char const* name;
        StartRequest const& request;
        bool ready;
        std::uint64_t last_stop;
        std::chrono::milliseconds waited;
        StartVerdict expected;
    };
    Case const cases[] = {
        { "ready starts", start, true, 0, 0ms, StartVerdict::Start },
        { "not ready waits", start, false, 0, 10ms, StartVerdict::Delay },
        { "4.999 s is still 4 whole seconds", start, false, 0, 4999ms, StartVerdict::Delay },
        { "5 s is too long", start, false, 0, 5000ms, StartVerdict::TimedOut },
        { "a later stop drops a waiting start", start, false, stop.sequence, 10ms, StartVerdict::Superseded },
        { "a later stop drops even a ready start", start, true, stop.sequence, 10ms, StartVerdict::Superseded },
        { "a start after the stop stands", later_start, true, stop.sequence, 0ms, StartVerdict::Start },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::CapturedLog log;
        EXPECT_EQ(judge_start(c.request, c.ready, c.last_stop, taken + c.waited, 5s), c.expected);
        if (c.expected == StartVerdict::Delay) {
            EXPECT_EQ(log.count("Cannot start recording session, status is not ready. Trying to delay it..."), 1u);
        }
        if (c.expected == StartVerdict::TimedOut) {
            EXPECT_EQ(log.count("Cannot start recording session, status is not ready. Timeout reached"), 1u);
        }
    }
}


// A stop stamped by the main process takes effect when it was asked, if that
// was before it reached the service and less than 10 minutes so; any other
// stamp (not a number, later, from another clock, past the clock's range)
// leaves the arrival.
TEST(RequestsTest, StopStampsTakenOrLeft)
{
    record::Instant const arrived { 1000s };
    struct Case {
        char const* name;
        double requested_at;
        record::Instant expected;
    };
    Case const cases[] = {
        { "a second before the arrival", 999.0, record::Instant { 999s } },
        { "three quarters of a second before", 999.25, record::Instant { 999250ms } },
        { "9 min 59 s before", 401.0, record::Instant { 401s } },
        { "10 minutes before", 400.0, arrived },
        { "an hour before", -2600.0, arrived },
        { "at the arrival", 1000.0, arrived },
        { "later than the arrival", 1000.5, arrived },
        { "not a number", std::nan(""), arrived },
        { "infinite", HUGE_VAL, arrived },
        { "minus infinite", -HUGE_VAL, arrived },
        { "far past the clock's range", 1e300, arrived },
        { "far before the clock's range", -1e300, arrived },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stop_asked_at(c.requested_at, arrived).time_since_epoch().count(),
            c.expected.time_since_epoch().count());
    }
}

}
}
