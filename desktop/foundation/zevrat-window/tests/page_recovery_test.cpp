#include <zevrat/window/page_recovery.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace zevrat::window {
namespace {

    using namespace std::chrono_literals;
    using Ended = PageRecovery::Ended;

    // Ends at these offsets from a start give these answers: three reloads
    // within any minute, no fourth; an end a minute after the first of them
    // is reloaded again.
    TEST(PageRecovery, ReloadsThreeTimesWithinAMinuteAndNoMore)
    {
        struct Case {
            char const* name;
            std::vector<std::chrono::milliseconds> ends;
            std::vector<Ended> expected;
        };
        std::vector<Case> const cases {
            { "one", { 0ms }, { Ended::Reload } },
            { "four at once", { 0ms, 1ms, 2ms, 3ms }, { Ended::Reload, Ended::Reload, Ended::Reload, Ended::GiveUp } },
            { "the fourth 59.999 s after the first", { 0ms, 10s, 20s, 59'999ms },
                { Ended::Reload, Ended::Reload, Ended::Reload, Ended::GiveUp } },
            { "the fourth a minute after the first", { 0ms, 10s, 20s, 60s },
                { Ended::Reload, Ended::Reload, Ended::Reload, Ended::Reload } },
            { "one a minute", { 0ms, 60s, 120s, 180s, 240s },
                { Ended::Reload, Ended::Reload, Ended::Reload, Ended::Reload, Ended::Reload } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            PageRecovery recovery;
            auto const start = PageRecovery::Clock::now();
            std::vector<Ended> answers;
            for (auto offset : c.ends) {
                answers.push_back(recovery.ended(start + offset));
                if (answers.back() == Ended::Reload)
                    EXPECT_TRUE(recovery.committed());
            }
            EXPECT_EQ(answers, c.expected);
        }
    }

    // From an end to the next commit every send is dropped and counted; the
    // commit says the page is back once, and a later commit (a navigation
    // of the page's own) is not a return.
    TEST(PageRecovery, DropsAndCountsWhatIsSentWhileThePageIsGone)
    {
        PageRecovery recovery;
        EXPECT_FALSE(recovery.committed()) << "a first load is not a return";
        EXPECT_TRUE(recovery.deliverable());
        EXPECT_EQ(recovery.ended(PageRecovery::Clock::now()), Ended::Reload);
        for (int i = 0; i < 1000; ++i)
            EXPECT_FALSE(recovery.deliverable());
        EXPECT_EQ(recovery.dropped(), 1000u);
        EXPECT_TRUE(recovery.committed());
        EXPECT_EQ(recovery.take_dropped(), 1000u);
        EXPECT_EQ(recovery.dropped(), 0u);
        EXPECT_TRUE(recovery.deliverable());
        EXPECT_FALSE(recovery.committed());
        EXPECT_EQ(recovery.dropped(), 0u);
    }

    // Of a run of failed scripts the first is logged and the rest counted,
    // told as one once a script runs again; the failures of scripts that
    // were on their way when the page went are counted with what it was
    // sent while gone.
    TEST(PageRecovery, LogsTheFirstOfARunOfFailuresAndCountsTheRest)
    {
        PageRecovery recovery;
        EXPECT_EQ(recovery.ran(), 0u);
        EXPECT_TRUE(recovery.failed());
        EXPECT_FALSE(recovery.failed());
        EXPECT_FALSE(recovery.failed());
        EXPECT_EQ(recovery.ran(), 2u);
        EXPECT_EQ(recovery.ran(), 0u);
        EXPECT_TRUE(recovery.failed()) << "a new run";
        EXPECT_EQ(recovery.ended(PageRecovery::Clock::now()), Ended::Reload);
        EXPECT_FALSE(recovery.failed());
        EXPECT_FALSE(recovery.deliverable());
        EXPECT_TRUE(recovery.committed());
        EXPECT_EQ(recovery.take_dropped(), 2u);
        EXPECT_TRUE(recovery.failed()) << "the page back, a failure is news again";
    }

    // Each answer, a run or a failure, a failure of a page that is gone
    // among them, answers the oldest script unanswered: what is left says
    // since when the page has not answered.
    TEST(PageRecovery, KeepsWhenTheOldestUnansweredScriptWasSent)
    {
        PageRecovery recovery;
        auto const start = PageRecovery::Clock::now();
        EXPECT_EQ(recovery.oldest_unanswered(), std::nullopt);
        for (auto offset : { 0s, 1s, 2s, 3s })
            recovery.sent(start + offset);
        EXPECT_EQ(recovery.unanswered(), 4u);
        EXPECT_EQ(recovery.oldest_unanswered(), start);
        (void)recovery.ran();
        EXPECT_EQ(recovery.oldest_unanswered(), start + 1s);
        (void)recovery.failed();
        EXPECT_EQ(recovery.oldest_unanswered(), start + 2s);
        EXPECT_EQ(recovery.ended(start + 5s), Ended::Reload);
        EXPECT_EQ(recovery.oldest_unanswered(), start + 2s) << "an end leaves the scripts on their way unanswered";
        (void)recovery.failed();
        (void)recovery.failed();
        EXPECT_EQ(recovery.unanswered(), 0u);
        EXPECT_EQ(recovery.oldest_unanswered(), std::nullopt);
        (void)recovery.ran();
        EXPECT_EQ(recovery.unanswered(), 0u) << "an answer with none unanswered";
    }

}
}
