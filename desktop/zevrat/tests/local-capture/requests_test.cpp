#include "service/services/local_capture/requests.hpp"

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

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

}
}
