// The worker threads of service processes: what a failing worker reports,
// that only its own thread ends, and the encode workers' non-waiting put.

#include "fixture.hpp"

#include "service/services/local_capture/record/worker_queue.hpp"
#include "service/worker_thread.hpp"

#include <zevrat/platform/thread_name.hpp>

namespace zevrat::service {
namespace {

    using namespace services::local_capture::record;
    using zevrat::testing::IpcTest;

    class WorkerThreadTest : public IpcTest { };

    // A failing decoder and a throwing worker end as panics of their own
    // threads, named after their media; this process goes on.
    TEST_F(WorkerThreadTest, FailingDecoderOrThrowingWorkerEndsOnlyItsThread)
    {
        auto decoder = start_player_decoder("m1", [] { return Result<void>(Error("bad stream")); });
        ASSERT_TRUE(decoder.has_value());
        decoder.value().join();
        auto thrower = start_worker("thrower", [] { throw std::runtime_error("boom"); });
        ASSERT_TRUE(thrower.has_value());
        thrower.value().join();

        EXPECT_TRUE(m_sink->contains("panic: thread 'decoder-m1' panicked at 'Failed to run decoder: bad stream'"));
        EXPECT_TRUE(m_sink->contains("panic: thread 'thrower' panicked at 'boom'"));
    }

    // The system keeps 15 bytes of a name; a cut never splits a character.
    TEST_F(WorkerThreadTest, LongThreadNamesAreCutOnCharacterBoundaries)
    {
        struct Case {
            std::string_view name, kept;
        };
        constexpr Case cases[] = {
            { "runtime", "runtime" }, { "cursor-encode-worker-7", "cursor-encode-w" },
            { "decode-worker-\xC3\xA9t\xC3\xA9", "decode-worker-" }, // é would straddle the limit
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name));
            std::string seen;
            auto worker = start_worker(std::string(c.name), [&] {
                seen = platform::current_thread_name().value_or("");
            });
            ASSERT_TRUE(worker.has_value());
            worker.value().join();
            EXPECT_EQ(seen, c.kept);
        }
    }

    // The put never waits: a full queue drops the item, an ended worker is a
    // crash, and the texts are the kind's own.
    TEST(EncodeWorkerQueue, PutNeverWaits)
    {
        auto queue = worker_queue<int, EncodeWorkerError>(1);
        EXPECT_FALSE(queue.sender.put(1).has_value());
        auto full = queue.sender.put(2);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(full->to_string(), "Skipped sample");
        EXPECT_EQ(full->debug_name(), "SkippedSample");
        EXPECT_EQ(queue.receiver.try_recv(), 1);

        queue.receiver.close();
        auto crashed = queue.sender.put(3);
        ASSERT_TRUE(crashed.has_value());
        EXPECT_EQ(crashed->kind(), EncodeWorkerError::Kind::WorkerCrashed);
        EXPECT_EQ(crashed->to_string(), "Worker crashed");

        auto cursor = worker_queue<int, CursorEncodeWorkerError>(1);
        EXPECT_FALSE(cursor.sender.put(1).has_value());
        EXPECT_EQ(cursor.sender.put(2)->to_string(), "Skipped event");
        EXPECT_EQ(CursorEncodeWorkerError::finalization_error(Error("moov atom missing")).to_string(),
            "Finalization error moov atom missing");
        EXPECT_EQ(EncodeWorkerError::unexpected_termination().debug_name(), "UnexpectedTermination");
    }

}
}
