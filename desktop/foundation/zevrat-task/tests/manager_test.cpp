/*
 * Drives a TaskManager with a fake executor and an in-memory cache, and checks sharing of equal
 * runs, priority raising, error texts and caching. A request is created, started in the
 * background, and held at its gate until the test opens or cancels it by id. The executor and the
 * cache record what reached them, so the tests can tell a real run from a joined or cached one.
 * The runtime is single-threaded with a manual clock, so the sleeps only give other coroutines a
 * turn.
 */
#include "gates.hpp"

#include <zevrat/task/manager.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

using namespace zevrat;
using namespace zevrat::task;
using namespace zevrat::task::testing;
using namespace std::chrono_literals;

namespace {

struct FakeExecutor : TaskExecutor {
    Gates gates;
    // Plain vectors without a lock, unlike the gates: the fixture's runtime runs everything on one
    // thread.
    std::vector<std::pair<TaskRequestId, TaskPriority>> raised;
    std::vector<TaskRequestId> cancels;
    // When set, `execute` runs the typed layer's erased run instead of a gate.
    bool run_typed = false;

    // The one refused kind is that of UnknownTask, which lets a test reach the case without an
    // executor.
    bool accepts(std::string_view kind) const override { return kind != "unknown"; }
    asio::awaitable<TaskOutcome> execute(SharedTaskRequest request) override
    {
        if (run_typed)
            co_return co_await run_erased<ExportTask>(nullptr, request);
        co_return co_await gates.wait(request->id);
    }
    asio::awaitable<std::optional<TaskError>> set_priority(TaskRequestId id, TaskPriority priority) override
    {
        // Only recorded; the run itself goes on waiting at its gate.
        raised.emplace_back(id, priority);
        co_return std::nullopt;
    }
    asio::awaitable<Result<void>> cancel(TaskRequestId id) override
    {
        cancels.push_back(id);
        // Makes the waiting execute() return TaskError::cancelled(), so the run ends as cancelled
        // by way of its own outcome.
        gates.cancel(id);
        co_return Result<void> {};
    }
};

struct MemoryCache : TaskResultCache {
    std::map<std::string, SharedTaskResult> entries;
    asio::awaitable<SharedTaskResult> get(std::string hash) override
    {
        auto found = entries.find(hash);
        // A null result stands for a miss.
        co_return found == entries.end() ? nullptr : found->second;
    }
    asio::awaitable<void> set(std::string hash, SharedTaskResult result) override
    {
        entries[hash] = std::move(result);
        co_return;
    }
    asio::awaitable<void> remove(std::string hash) override
    {
        entries.erase(hash);
        co_return;
    }
};

struct UnknownTask : ExportTask {
    static constexpr std::string_view kind = "unknown";
};

using RunHandle = rt::JoinHandle<Result<std::shared_ptr<NumberResult const>>>;

// Runs the request beside the test coroutine, so the test can go on to start joiners or open gates
// before it joins the handle.
template<typename T = ExportTask> RunHandle start(TaskManager& manager, SharedTaskRequest request, rt::Executor executor)
{
    return rt::spawn(executor, "run", [](TaskManager manager, SharedTaskRequest request) {
        return manager.run<T>(std::move(request));
    }(manager, std::move(request)));
}

asio::awaitable<Result<std::shared_ptr<NumberResult const>>> joined(RunHandle& run)
{
    auto outcome = co_await run.join();
    // There are two layers: the outer value says that the spawned coroutine finished, the inner
    // Result is what the manager's run returned.
    co_return std::move(outcome).value();
}

struct ManagerTest : ::testing::Test {
    // Declaration order matters: the manager is built from the runtime, the cache and the
    // executor, so it has to come last, and it is destroyed first.
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    std::shared_ptr<MemoryCache> cache = std::make_shared<MemoryCache>();
    TaskManager manager = TaskManager::spawn(runtime->executor(), cache, { executor });
};

}

// Equal requests share one run; once the running one is cancelled, each
// joiner learns that the shared run failed.
TEST_F(ManagerTest, EqualRequestsRunOnceAndJoinersOfACancelledRunFail)
{
    // The fixture comes in as a parameter, since a coroutine does not keep its lambda's captures
    // alive. The pointer stays valid because block_on returns only when the coroutine is done.
    runtime->block_on([](ManagerTest* t) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto first = (co_await t->manager.create_request<ExportTask>(ProjectArgs("p1"), TaskPriority::High)).value();
        auto second = (co_await t->manager.create_request<ExportTask>(ProjectArgs("p1"), TaskPriority::High)).value();
        EXPECT_EQ(first->id, 1u);
        EXPECT_EQ(second->id, 2u);
        EXPECT_EQ(first->hash, second->hash);

        auto a = start(t->manager, first, ex);
        // The first run must have reached the executor before the second starts, or there would be
        // nothing in flight to join.
        co_await settle_until([&] { return t->executor->gates.started().size() == 1; });
        auto b = start(t->manager, second, ex);
        // A joiner never shows up in started(), so there is no condition to wait for; the sleep
        // gives it time to join before the gate opens.
        co_await rt::sleep(10ms);
        t->executor->gates.open(first->id, 7);
        EXPECT_EQ((co_await joined(a)).value()->value, 7);
        EXPECT_EQ((co_await joined(b)).value()->value, 7);
        // Both callers got 7, yet only id 1 was executed.
        EXPECT_EQ(t->executor->gates.started(), (std::vector<TaskRequestId> { 1 }));
        // The joiner's id was never in flight.
        EXPECT_EQ((co_await t->manager.cancel(second->id)).error().to_string(), "Task not found: 2");

        // A later equal request of a non-cacheable kind runs again.
        auto third = (co_await t->manager.create_request<ExportTask>(ProjectArgs("p1"), TaskPriority::High)).value();
        auto fourth = (co_await t->manager.create_request<ExportTask>(ProjectArgs("p1"), TaskPriority::High)).value();
        auto c = start(t->manager, third, ex);
        // Two entries now, ids 1 and 3: the finished run was not reused.
        co_await settle_until([&] { return t->executor->gates.started().size() == 2; });
        auto d = start(t->manager, fourth, ex);
        co_await rt::sleep(10ms);
        EXPECT_TRUE((co_await t->manager.cancel(third->id)).has_value());
        auto cancelled = co_await joined(c);
        EXPECT_EQ(task_error_of(cancelled.error()), TaskError::cancelled());
        // The joiner does not see the cancellation itself, only that the run it shared has failed.
        EXPECT_EQ((co_await joined(d)).error().to_string(), "Deduplicated task result failed export_video");
        // Cancelling id 2 was refused by the manager and never reached the executor.
        EXPECT_EQ(t->executor->cancels, (std::vector<TaskRequestId> { 3 }));
    }(this));
}

// Each joiner more urgent than the priority the run started with raises it
// again; an equally or less urgent one does not.
TEST_F(ManagerTest, EachMoreUrgentJoinerRaisesThePriority)
{
    runtime->block_on([](ManagerTest* t) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<RunHandle> runs;
        // The requests get ids 1 to 6 in this order, and the first one starts the run at Low.
        for (auto priority : { TaskPriority::Low, TaskPriority::High, TaskPriority::High, TaskPriority::Low,
                 TaskPriority::Background, TaskPriority::Critical }) {
            auto request = (co_await t->manager.create_request<ExportTask>(ProjectArgs("p1"), priority)).value();
            runs.push_back(start(t->manager, request, ex));
            // Waits only in the first round, until id 1 is running. After that the condition
            // already holds and the loop moves on at once.
            co_await settle_until([&] { return !t->executor->gates.started().empty(); });
        }
        // Lets the last joiners arrive before the raises are compared.
        co_await rt::sleep(10ms);
        using P = TaskPriority;
        // High appears twice because each joiner is compared with the starting Low, not with the
        // priority already raised. The second Low is equal and Background less urgent, so neither
        // adds an entry.
        std::vector<std::pair<TaskRequestId, TaskPriority>> const expected = { { 1, P::High }, { 1, P::High }, { 1, P::Critical } };
        EXPECT_EQ(t->executor->raised, expected);
        // One gate ends the single run, and all six callers receive its value.
        t->executor->gates.open(1, 3);
        for (auto& run : runs)
            EXPECT_EQ((co_await joined(run)).value()->value, 3);
    }(this));
}

TEST_F(ManagerTest, FailuresKeepTheirTexts)
{
    runtime->block_on([](ManagerTest* t) -> asio::awaitable<void> {
        EXPECT_EQ((co_await t->manager.cancel(7)).error().to_string(), "Task not found: 7");

        // Arguments of another type under the kind: the body is never entered.
        auto request = std::make_shared<TaskRequest>();
        // Filled in by hand because create_request would pair the kind with its proper arguments;
        // the hash is therefore a placeholder too.
        request->id = 9;
        request->kind = "export_video";
        request->args = std::make_unique<OtherArgs>();
        request->hash = "h";
        // With the typed run the executor checks the arguments and answers at once, so no gate has
        // to be opened.
        t->executor->run_typed = true;
        auto wrong = co_await t->manager.run<ExportTask>(request);
        // The typed error survives the way through the manager and can still be recognised in the
        // returned Error.
        EXPECT_EQ(task_error_of(wrong.error()), TaskError::other("Invalid task arguments for task 'export_video'"));
        EXPECT_EQ(wrong.error().message(), "other Invalid task arguments for task 'export_video'");

        auto unknown = (co_await t->manager.create_request<UnknownTask>(ProjectArgs("p"), TaskPriority::Low)).value();
        // The executor refuses this kind, so the run fails without waiting at a gate.
        EXPECT_EQ((co_await t->manager.run<UnknownTask>(unknown)).error().to_string(), "No executor found for task unknown");
    }(this));
}

// A cacheable kind is served from the cache without an executor; a cached
// value of the wrong type is dropped with a warning and the request runs.
TEST_F(ManagerTest, CacheableKindsUseTheCache)
{
    test_support::CapturedLog log;
    runtime->block_on([](ManagerTest* t) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto request = (co_await t->manager.create_request<CachedTask>(ProjectArgs("p1"), TaskPriority::Normal)).value();
        // Plants a result of the wrong type under the request's hash, the key the cache is asked
        // for.
        t->cache->entries[request->hash] = std::make_shared<OtherResult>();
        auto first = start<CachedTask>(t->manager, request, ex);
        // A started run shows that the planted value was not served.
        co_await settle_until([&] { return t->executor->gates.started().size() == 1; });
        t->executor->gates.open(request->id, 4);
        EXPECT_EQ((co_await joined(first)).value()->value, 4);
        // The new result has replaced the planted one under the same key.
        EXPECT_EQ(dynamic_cast<NumberResult const&>(*t->cache->entries.at(request->hash)).value, 4);

        auto again = (co_await t->manager.create_request<CachedTask>(ProjectArgs("p1"), TaskPriority::Normal)).value();
        // Awaited directly with no gate opened: if the request reached the executor, it would wait
        // there for a gate that nobody opens.
        EXPECT_EQ((co_await t->manager.run<CachedTask>(again)).value()->value, 4);
        EXPECT_EQ(t->executor->gates.started().size(), 1u);
        // The id is given out at creation, so a request served from the cache uses one up as well.
        EXPECT_EQ(again->id, 2u);
    }(this));
    // The text names compute_waveform, the kind of CachedTask, although the result type belongs to
    // ExportTask.
    EXPECT_TRUE(log.contains("WARN zevrat_task::manager: Cached task result is of unexpected type: "
                             "Executor returned a result of unexpected type for task compute_waveform"));
}
