/*
 * Drives a SourceManager with listings from a fake machine and checks the batches of changes it
 * reports and the whole list it keeps. The manager's thread and the test both read the machine
 * through the callbacks that `options` builds, so its fields are guarded by one mutex. Two tests
 * use an hour-long interval and so decide themselves what is polled; the last one polls every few
 * milliseconds and watches the thread at work. The callbacks point back into the machine, so it is
 * declared before the manager and outlives it.
 */
#include "fakes.hpp"

#include <zevrat/capture/source_manager.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zevrat::capture {
namespace {

    using namespace testing;
    namespace ts = test_support;

    // What the fake machine offers, changed by the test between polls.
    struct Machine {
        std::mutex mutex;
        std::vector<CaptureSourcePtr> microphones;
        std::vector<CaptureSourcePtr> cameras;
        std::vector<CaptureSourcePtr> screens;
        bool microphone_allowed { false };
        std::optional<std::string> camera_failure;
        int camera_listings { 0 };

        // With the default of an hour the thread polls once at its start and then stays out of the
        // way for the length of a test.
        SourceManagerOptions options(std::chrono::milliseconds interval = std::chrono::hours(1))
        {
            // Builds a callback from a pointer to one of the lists. The list is read anew at each
            // call, so a later change to the machine shows in the next poll, and the caller gets a
            // copy made under the lock.
            auto list = [this](std::vector<CaptureSourcePtr> Machine::*sources) -> Enumerator {
                return [this, sources]() -> Result<std::vector<CaptureSourcePtr>> {
                    std::lock_guard lock(mutex);
                    // Counted ahead of the failure check, so a listing that fails counts as well.
                    if (sources == &Machine::cameras)
                        ++camera_listings;
                    if (sources == &Machine::cameras && camera_failure)
                        return Error(*camera_failure);
                    return this->*sources;
                };
            };
            SourceManagerOptions o;
            o.microphones = list(&Machine::microphones);
            o.cameras = list(&Machine::cameras);
            o.screens = list(&Machine::screens);
            o.microphone_permission = [this] {
                std::lock_guard lock(mutex);
                return microphone_allowed;
            };
            o.interval = interval;
            return o;
        }

        // The manager's thread polls once as it starts; a test that changes
        // the machine step by step waits for that poll, or the thread could
        // take a step's change before the test's own update does.
        void wait_for_listings(int count)
        {
            // Gives up after 2000 rounds of 5 ms, about 10 s. The lock is let go before each
            // sleep, or the listing waited for could not get in.
            for (int i = 0; i < 2000; ++i) {
                {
                    std::lock_guard lock(mutex);
                    if (camera_listings >= count)
                        return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // FAIL returns from this helper alone; the test that called it is marked as failed but
            // runs on.
            FAIL() << "the manager's thread never listed the cameras";
        }
    };

    // "id name status authorized" per entry, for comparing lists whole.
    std::vector<std::string> describe(SourceList const& list)
    {
        // Entries keep the order of the list, so a comparison checks the order too.
        std::vector<std::string> out;
        for (auto const& e : list)
            out.push_back(e.source->id() + " " + e.source->name() + " "
                + (std::holds_alternative<source_status::Connected>(e.status) ? "Connected" : "Disconnected")
                + (e.authorized ? " authorized" : " denied"));
        return out;
    }

    TEST(SourceManager, PollsReportWhatChanged)
    {
        Machine machine;
        machine.microphones = { microphone("m1"), microphone("m2") };
        machine.cameras = { camera("c1") };
        auto manager = SourceManager::create(machine.options()).value();
        EXPECT_EQ(describe(manager->sources()),
            (std::vector<std::string> { "c1 Camera Connected authorized", "m1 Microphone Connected denied",
                "m2 Microphone Connected denied" }));
        // One listing by `create`, one by the thread's first poll.
        machine.wait_for_listings(2);

        // The steps build on each other: each changes the machine as the one before left it, and
        // `batch` holds just the entries that this change should report.
        struct Step {
            char const* name;
            std::function<void()> change;
            std::vector<std::string> batch;
        };
        // The renamed camera has a known id and the same status, so nothing is reported. The
        // failing listing has to come last, since the failure is not cleared again.
        Step const steps[] = {
            { "nothing changed", [] {}, {} },
            { "camera unplugged", [&] { machine.cameras.clear(); }, { "c1 Camera Disconnected authorized" } },
            { "camera back", [&] { machine.cameras = { camera("c1") }; }, { "c1 Camera Connected authorized" } },
            { "microphones granted", [&] { machine.microphone_allowed = true; },
                { "m1 Microphone Connected authorized", "m2 Microphone Connected authorized" } },
            { "a renamed source keeps its old object", [&] { machine.cameras = { camera("c1", "Renamed") }; }, {} },
            { "a failing listing changes nothing", [&] { machine.camera_failure = "camera listing failed"; }, {} },
        };
        for (auto const& step : steps) {
            SCOPED_TRACE(step.name);
            {
                // The lock must end before `update_sources`, whose listings take the same mutex;
                // held any longer, it would block them for good.
                std::lock_guard lock(machine.mutex);
                step.change();
            }
            auto batch = manager->update_sources();
            if (machine.camera_failure) {
                EXPECT_EQ(batch.error().to_string(), "camera listing failed");
                continue;
            }
            ASSERT_TRUE(batch);
            EXPECT_EQ(describe(*batch), step.batch);
        }
        // After the failed listing the list is still whole, and the camera has its first name, not
        // "Renamed".
        EXPECT_EQ(describe(manager->sources()),
            (std::vector<std::string> { "c1 Camera Connected authorized", "m1 Microphone Connected authorized",
                "m2 Microphone Connected authorized" }));
    }

    TEST(SourceManager, TheLaterSourceOfAnIdWins)
    {
        Machine machine;
        // Both sources have the id "x" but come from different listings. Microphones are not
        // allowed here, so "authorized" in the result shows that nothing of the first entry is
        // left.
        machine.microphones = { microphone("x", "first") };
        machine.screens = { camera("x", "second") };
        auto manager = SourceManager::create(machine.options()).value();
        EXPECT_EQ(describe(manager->sources()), (std::vector<std::string> { "x second Connected authorized" }));

        machine.camera_failure = "no cameras";
        // `create` lists the sources itself before it returns, so a failing listing fails the
        // creation with the same error.
        EXPECT_EQ(SourceManager::create(machine.options()).error().to_string(), "no cameras");
    }

    TEST(SourceManager, ThePollingThreadSendsBatchesAndLogsUnsentOnes)
    {
        ts::CapturedLog log;
        Machine machine;
        // The machine is still empty at this point, so the camera added below is a change that the
        // polling thread has to find.
        auto manager = SourceManager::create(machine.options(std::chrono::milliseconds(5))).value();
        // Unsubscribed: the change is applied and the failed send only logged.
        {
            std::lock_guard lock(machine.mutex);
            machine.cameras = { camera("c1") };
        }
        // Waits up to about 2 s for the thread's poll; the test does not call `update_sources`
        // itself here.
        for (int i = 0; i < 2000 && manager->sources().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(manager->sources().size(), 1u);

        // Subscribed once the camera is in the list, so the batch awaited below is the one for its
        // removal.
        auto receiver = manager->subscribe();
        {
            std::lock_guard lock(machine.mutex);
            machine.cameras.clear();
        }
        auto batch = receiver.blocking_recv();
        // Index 0 is the alternative that carries a batch; `std::get<0>` below would throw on
        // another one.
        ASSERT_EQ(batch.index(), 0u);
        EXPECT_EQ(describe(std::get<0>(batch)), (std::vector<std::string> { "c1 Camera Disconnected authorized" }));
        manager.reset();
        EXPECT_GE(log.count("DEBUG zevrat_capture::source: Error sending source updates: channel closed"), 1u);
        EXPECT_EQ(receiver.blocking_recv().index(), 2u); // closed with the manager
    }

}
}
