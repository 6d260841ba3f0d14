#include <zevrat/log/logger.hpp>
#include <zevrat/log/terminal.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

namespace zevrat::log::logger {
namespace {

    // Records every call so the order and the dropped records show.
    class ListOutput : public LogOutput {
    public:
        explicit ListOutput(std::vector<std::string>& seen, std::string name)
            : m_seen(seen)
            , m_name(std::move(name))
        {
        }
        // Accepts every level, so whatever is missing from the list was dropped by the Logger and
        // not by this output.
        bool enabled(Level) const override { return true; }
        void log(Record const& record) override { m_seen.push_back(m_name + ":" + std::string(record.message)); }
        void flush() override { m_seen.push_back(m_name + ":flush"); }

    private:
        // Shared by the outputs of a test, which is what makes their relative order visible. It is
        // a reference, so the list must be declared before the Logger and outlive it.
        std::vector<std::string>& m_seen;
        std::string m_name;
    };

    TEST(Logger, QuietedTargetsAreDroppedAtEveryLevel)
    {
        // Uses the real quieted_targets list, so a change to that list can change the expected
        // results below.
        std::vector<Filter> filters(quieted_targets.begin(), quieted_targets.end());
        struct Case {
            std::string_view target;
            Level level;
            bool dropped;
        };
        // A target is quieted when it begins with a listed name, which is why "orthography" falls
        // under "ort". "zevrat::transcribe" differs from "zevrat_transcribe" at the seventh byte
        // and is kept.
        Case const cases[] = {
            { "zevrat_transcribe::whisper", Level::Error, true }, { "zevrat_whisper_sys", Level::Debug, true },
            { "ort", Level::Warn, true }, { "orthography", Level::Info, true }, // byte prefix, not module boundary
            { "zevrat::transcribe", Level::Error, false }, { "zevrat_log::logger::gc", Level::Error, false },
            { "zevrat_transcribe", Level::Trace, false }, // above the filter's level
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.target);
            EXPECT_EQ(is_filtered(filters, c.level, c.target), c.dropped);
        }
    }

    TEST(Logger, LevelTestFiltersThenOutputsInOrder)
    {
        std::vector<std::string> seen;
        std::vector<std::unique_ptr<LogOutput>> outputs;
        outputs.push_back(std::make_unique<ListOutput>(seen, "a"));
        outputs.push_back(std::make_unique<ListOutput>(seen, "b"));
        LoggerConfig config;
        config.max_level = Level::Info;
        Logger logger(config, std::move(outputs));

        EXPECT_TRUE(logger.enabled(Level::Info, "zevrat_transcribe")); // filters are not asked here
        EXPECT_FALSE(logger.enabled(Level::Debug, "x"));
        // Of these three records the first fails the Info limit and the second passes it but has a
        // quieted target. Only the third reaches the outputs.
        logger.write(Record { Level::Debug, "x", "debug", __FILE__, __LINE__ });
        logger.write(Record { Level::Error, "zevrat_transcribe::x", "quiet", __FILE__, __LINE__ });
        logger.write(Record { Level::Warn, "x", "kept", __FILE__, __LINE__ });
        logger.flush();
        // Each call goes through all outputs before the next one starts, so both "kept" entries
        // come before the first flush.
        EXPECT_EQ(seen, (std::vector<std::string> { "a:kept", "b:kept", "a:flush", "b:flush" }));
    }

    // Crash reporting learns of panic records (target exactly "panic") only,
    // after the outputs have written them.
    TEST(Logger, PanicRecordsReachThePanicReceiver)
    {
        std::vector<std::string> seen;
        std::vector<std::unique_ptr<LogOutput>> outputs;
        outputs.push_back(std::make_unique<ListOutput>(seen, "a"));
        LoggerConfig config;
        // Writes into the same list as the output, so the list shows that the receiver runs after
        // the output has logged the record.
        config.panic_receiver = [&](std::string_view message) { seen.push_back("panic:" + std::string(message)); };
        Logger logger(config, std::move(outputs));
        logger.write(Record { Level::Error, "x", "plain error", __FILE__, __LINE__ });
        logger.write(Record { Level::Error, "panic", "thread 'a' panicked", __FILE__, __LINE__ });
        logger.write(Record { Level::Error, "panicky", "not one", __FILE__, __LINE__ });
        // Four entries from three records: only the exact target "panic" adds a second one, while
        // "panicky" and a plain error do not.
        EXPECT_EQ(seen,
            (std::vector<std::string> {
                "a:plain error", "a:thread 'a' panicked", "panic:thread 'a' panicked", "a:not one" }));
    }

    TEST(Logger, BreadcrumbsUpToInfo)
    {
        std::vector<std::pair<std::string, BreadcrumbLevel>> crumbs;
        // The crumbs are read after the callback has returned, so the message is copied out of its
        // view.
        BreadcrumbOutput output([&](std::string_view type, std::string_view message, BreadcrumbLevel level) {
            EXPECT_EQ(type, "log");
            crumbs.emplace_back(std::string(message), level);
        });
        // Calls the output directly, with no Logger in front, so it is the output itself that
        // leaves out Debug and Trace.
        for (auto level : { Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace })
            output.log(Record { level, "t", std::string(zevrat::log::level_name(level)), __FILE__, __LINE__ });
        ASSERT_EQ(crumbs.size(), 3u);
        EXPECT_EQ(crumbs[0], std::make_pair(std::string("ERROR"), BreadcrumbLevel::Error));
        EXPECT_EQ(crumbs[1], std::make_pair(std::string("WARN"), BreadcrumbLevel::Warning));
        EXPECT_EQ(crumbs[2], std::make_pair(std::string("INFO"), BreadcrumbLevel::Info));
    }

    TEST(Logger, PanicRecordNamesTheThread)
    {
        // Has to be in place before the threads report, since the records are read from it
        // afterwards.
        test_support::CapturedLog capture;
        // Runs on a thread of its own so that the test's main thread keeps its name. The join
        // makes sure that the record is there before the next report starts, which fixes the order
        // of the two.
        std::thread([] {
            platform::set_current_thread_name("worker");
            report_panic("boom", "src/x.cpp", 12);
        }).join();
        // Sets no name, so the report has to fall back to "<unnamed>".
        std::thread([] { report_panic("boom", "src/x.cpp", 13); }).join();
        auto records = capture.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, Level::Error);
        EXPECT_EQ(records[0].target, "panic");
        // Compares only the first line, up to and including its newline; what follows in the
        // message is left open.
        EXPECT_TRUE(records[0].message.starts_with("thread 'worker' panicked at 'boom': src/x.cpp:12\n"))
            << records[0].message;
        EXPECT_TRUE(records[1].message.starts_with("thread '<unnamed>' panicked at 'boom': src/x.cpp:13\n"));
    }

}
}
