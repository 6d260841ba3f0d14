// Writers and readers at once: 8 tasks apply commands on a thread pool while
// 4 subscribers follow the broadcast into replicas. A subscriber sees every
// record in order, or `Lagged` and then resynchronises from a snapshot; in the
// end every replica equals the store.

#include "support.hpp"

#include <zevrat/rt/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

namespace zevrat::store {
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

    struct Follower {
        Store replica;
        std::size_t lags = 0;
        std::size_t records = 0;
        bool in_order = true;
    };

    // Follows until its replica reaches `target`, which stays at the maximum
    // until the writers are done and the last record is about to be sent.
    asio::awaitable<Follower> follow(StoreManager manager, std::shared_ptr<std::atomic<std::uint32_t>> target)
    {
        Follower follower;
        auto receiver = manager.subscribe();
        follower.replica = co_await manager.snapshot();
        while (follower.replica.patch_sequence < target->load()) {
            auto item = co_await receiver.recv();
            if (std::holds_alternative<rt::Lagged>(item)) {
                ++follower.lags;
                follower.replica = co_await manager.snapshot();
                continue;
            }
            if (std::holds_alternative<rt::Closed>(item))
                break;
            auto const& update = std::get<StoreUpdate>(item);
            auto const* records = std::get_if<std::vector<GenericPatchRecord>>(&update);
            if (!records)
                continue;
            for (std::size_t i = 1; i < records->size(); ++i)
                follower.in_order = follower.in_order && (*records)[i].sequence == (*records)[i - 1].sequence + 1;
            follower.records += records->size();
            if (!follower.replica.apply_records(*records))
                follower.in_order = false;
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
            std::vector<rt::JoinHandle<Follower>> followers;
            for (int i = 0; i < subscribers; ++i)
                followers.push_back(rt::spawn(executor, "follower", follow(manager, target)));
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
        for (auto const& follower : followers) {
            EXPECT_TRUE(follower.in_order);
            EXPECT_EQ(follower.replica, store);
        }
    }

}
}
