// The analytics client until it sends: one start, events logged in dry-run
// mode, refused before the start.

#include <zevrat/analytics/analytics.hpp>

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

namespace zevrat::analytics {
namespace {

    TEST(Analytics, StartsOnceAndLogsInDryRun)
    {
        test_support::CapturedLog log;
        reset_for_tests();
        track({ "early", { { "k", "v" } } });
        EXPECT_EQ(log.count("Trying to send event before analytics was initialized: Event { name: \"early\", "
                            "properties: [(\"k\", \"v\")] }"),
            1u);

        ASSERT_TRUE(init({ std::chrono::seconds(1), "1.0", true }).has_value());
        auto again = init({ std::chrono::seconds(1), "1.0", true });
        ASSERT_TRUE(again.is_error());
        EXPECT_EQ(again.error().to_string(), "Analytics is already initialized");

        track({ "app.started", {} });
        EXPECT_EQ(log.count("Received event: 'desktop.app.started'"), 1u);
        reset_for_tests();
    }

}
}
