// Writers and readers at once: 8 tasks apply commands on a thread pool while
// 4 subscribers follow the broadcast into replicas. A subscriber sees every
// record in order, or `Lagged` and then resynchronises from a snapshot; in the
// end every replica equals the store.

#include "support.hpp"

#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::store_manager {
namespace {

    using namespace testing;

    constexpr int writers = 8;
    constexpr int commands_per_writer = 150;
    constexpr int subscribers = 4;

    struct QuietSink final : log::Sink {
        bool enabled(log::Level, std::string_view) const override { return false; }
        void write(log::Record const&) override { }
        void flush() override { }
    };

    asio::awaitable<Result<void>> write_commands(StoreManager manager, int writer)
    {
        std::string const project = "p" + std::to_string(writer % 2);
        for (int i = 0; i < commands_per_writer; ++i) {
            auto command = rename(project, fmt::format("{}-{}", writer, i), std::nullopt, writer);
            auto result = co_await manager.handle_command(std::move(command));
            if (!result)
                co_return result;
            if (i % 50 == 49) {
                auto undone = co_await manager.undo(project);
                if (!undone)
                    co_return undone;
            }
        }
        co_return Result<void> {};
    }

    // What one subscriber saw. `faults` names every record that broke the
    // order: after a snapshot at sequence S, records at or below S may still
    // come (they were sent before the snapshot was taken), then S + 1, S + 2
    // and so on without a gap, until the next `Lagged`.
    struct Follower {
        Store replica;
        std::uint32_t first_sequence = 0; // the sequence of the first snapshot
        std::size_t lags = 0;
        std::size_t applied = 0;
        std::vector<std::string> faults;
    };

    // Follows `receiver`, subscribed before any writer started, until its
    // replica reaches `target`, which stays at the maximum until the writers
    // are done and the last record is about to be sent. A late follower reads
    // nothing until `start` fires, so it surely falls behind the small channel.
    asio::awaitable<Follower> follow(StoreManager manager, rt::BroadcastReceiver<StoreUpdate> receiver,
        std::shared_ptr<std::atomic<std::uint32_t>> target, std::optional<rt::OneshotReceiver<bool>> start)
    {
        Follower follower;
        follower.replica = co_await manager.snapshot();
        follower.first_sequence = follower.replica.patch_sequence;
        // Until the first record past the snapshot, older ones may still come.
        bool after_snapshot = true;
        if (start)
            (void)co_await start->recv();
        while (follower.replica.patch_sequence < target->load()) {
            auto item = co_await receiver.recv();
            if (std::holds_alternative<rt::Lagged>(item)) {
                ++follower.lags;
                follower.replica = co_await manager.snapshot();
                after_snapshot = true;
                continue;
            }
            if (std::holds_alternative<rt::Closed>(item)) {
                follower.faults.push_back("closed before the last record");
                break;
            }
            auto const& update = std::get<StoreUpdate>(item);
            auto const* records = std::get_if<std::vector<GenericPatchRecord>>(&update);
            if (!records)
                continue;
            for (auto const& record : *records) {
                auto const current = follower.replica.patch_sequence;
                if (record.sequence <= current) {
                    if (!after_snapshot)
                        follower.faults.push_back(fmt::format("record {} again after {}", record.sequence, current));
                    continue;
                }
                after_snapshot = false;
                if (record.sequence != current + 1)
                    follower.faults.push_back(fmt::format("record {} after {}", record.sequence, current));
                if (!follower.replica.apply_records({ record }))
                    follower.faults.push_back(fmt::format("record {} failed to apply", record.sequence));
                ++follower.applied;
            }
        }
        co_return follower;
    }

    TEST(ConcurrencyTest, SubscribersFollowEveryRecordOrResynchronise)
    {
        auto previous = log::sink();
        log::set_sink(std::make_shared<QuietSink>());
        // A small channel, so that lagging and resynchronising really happen.
        StoreManager manager(64);
        auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::MultiThread, .worker_threads = 4 }).value();
        ASSERT_TRUE(runtime->block_on(manager.handle_command(create_project("p0"))));
        ASSERT_TRUE(runtime->block_on(manager.handle_command(create_project("p1"))));

        auto target = std::make_shared<std::atomic<std::uint32_t>>(std::numeric_limits<std::uint32_t>::max());
        auto body = [](StoreManager manager, rt::Executor executor,
                        std::shared_ptr<std::atomic<std::uint32_t>> target) -> asio::awaitable<std::vector<Follower>> {
            auto [start_late, late_start] = rt::oneshot<bool>();
            std::vector<rt::JoinHandle<Follower>> followers;
            followers.push_back(rt::spawn(
                executor, "late follower", follow(manager, manager.subscribe(), target, std::move(late_start))));
            for (int i = 1; i < subscribers; ++i) {
                followers.push_back(
                    rt::spawn(executor, "follower", follow(manager, manager.subscribe(), target, std::nullopt)));
            }
            std::vector<rt::JoinHandle<Result<void>>> tasks;
            for (int i = 0; i < writers; ++i)
                tasks.push_back(rt::spawn(executor, "writer", write_commands(manager, i)));
            for (auto& task : tasks) {
                auto joined = co_await task.join();
                EXPECT_TRUE(joined && *joined);
            }
            // The last record wakes every follower once the target is known.
            auto before = co_await manager.snapshot();
            target->store(before.patch_sequence + 1);
            (void)start_late.send(true);
            auto last = create_project("last");
            auto sent = co_await manager.handle_command(std::move(last));
            EXPECT_TRUE(sent);
            std::vector<Follower> out;
            for (auto& follower : followers) {
                auto joined = co_await follower.join();
                if (joined)
                    out.push_back(std::move(joined).value());
            }
            co_return out;
        };
        auto followers = runtime->block_on(body(manager, runtime->executor(), target));
        auto store = runtime->block_on(manager.snapshot());
        log::set_sink(previous);

        EXPECT_EQ(store.patch_sequence, target->load());
        EXPECT_GT(store.patch_sequence, 2u + writers * commands_per_writer);
        ASSERT_EQ(followers.size(), static_cast<std::size_t>(subscribers));
        // The late follower reads only after thousands of records went
        // through a channel of 64: it must have lagged and resynchronised.
        EXPECT_GT(followers[0].lags, 0u);
        for (std::size_t i = 0; i < followers.size(); ++i) {
            SCOPED_TRACE(fmt::format("follower {}, {} lags", i, followers[i].lags));
            auto const& follower = followers[i];
            EXPECT_EQ(follower.faults, std::vector<std::string> {});
            // One that never lagged applied every record after its snapshot,
            // one by one.
            if (follower.lags == 0) {
                EXPECT_EQ(follower.applied, store.patch_sequence - follower.first_sequence);
            }
            EXPECT_EQ(follower.replica, store);
        }
    }

}
}
