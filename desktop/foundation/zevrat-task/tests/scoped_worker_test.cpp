#include "gates.hpp"

#include <zevrat/task/scoped_worker.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

using namespace zevrat;
using namespace zevrat::task;
using namespace zevrat::task::testing;
using namespace std::chrono_literals;

namespace {

struct World;

// A worker whose scope is its affinity; its runs wait on the world's gates.
struct FakeWorker : TaskWorker {
    World* world;
    int number;
    TaskAffinity scope;
    bool busy = false;
    rt::TimePoint stamp;

    FakeWorker(World* world, int number, TaskAffinity scope, rt::TimePoint now)
        : world(world)
        , number(number)
        , scope(std::move(scope))
        , stamp(now)
    {
    }
    std::string name() const override { return "[fake " + std::to_string(number) + "]"; }
    bool accepts(TaskRequest const& request) const override { return request.args->affinity() == scope; }
    asio::awaitable<bool> is_busy() override { co_return busy; }
    asio::awaitable<rt::TimePoint> last_active() override;
    asio::awaitable<TaskOutcome> execute(SharedTaskRequest request) override;
    asio::awaitable<Result<void>> cancel(TaskRequestId id) override;
};

struct World : TaskWorkerSpawner, TaskKindFilter {
    Gates gates;
    int spawned = 0;
    std::vector<std::pair<int, TaskRequestId>> runs; // (worker, request) in start order
    // How long ago an idle worker reports its last activity; none: its real stamp.
    std::optional<rt::Duration> idle_for;
    int failing_spawns = 0;
    // While set, a worker starts only once the token is cancelled.
    std::optional<rt::CancellationToken> start_gate;
    int starts_begun = 0;

    bool accepts(std::string_view kind) const override { return kind == "export_video"; }
    asio::awaitable<Result<std::shared_ptr<TaskWorker>>> spawn_worker(SharedTaskRequest request) override
    {
        ++starts_begun;
        if (start_gate) {
            auto gate = *start_gate;
            co_await gate.cancelled();
        }
        auto now = co_await rt::now();
        if (failing_spawns > 0) {
            --failing_spawns;
            co_return Error("no process today");
        }
        co_return std::shared_ptr<TaskWorker>(std::make_shared<FakeWorker>(this, ++spawned, request->args->affinity(), now));
    }
};

asio::awaitable<rt::TimePoint> FakeWorker::last_active()
{
    auto now = co_await rt::now();
    co_return world->idle_for ? now - *world->idle_for : stamp;
}

asio::awaitable<TaskOutcome> FakeWorker::execute(SharedTaskRequest request)
{
    busy = true;
    world->runs.emplace_back(number, request->id);
    auto outcome = co_await world->gates.wait(request->id);
    stamp = co_await rt::now();
    busy = false;
    co_return outcome;
}

asio::awaitable<Result<void>> FakeWorker::cancel(TaskRequestId id)
{
    world->gates.cancel(id);
    co_return Result<void> {};
}

SharedTaskRequest request(TaskRequestId id, std::string project, TaskPriority priority = TaskPriority::Normal,
    std::uint64_t max_concurrency = 1, bool poisonous = false)
{
    auto r = std::make_shared<TaskRequest>();
    r->id = id;
    r->kind = "export_video";
    r->args = std::make_unique<ProjectArgs>(std::move(project));
    r->priority = priority;
    r->max_concurrency = max_concurrency;
    r->poisonous = poisonous;
    return r;
}

using Outcome = rt::JoinHandle<TaskOutcome>;

Outcome submit(std::shared_ptr<ScopedWorker> pool, SharedTaskRequest r, rt::Executor ex)
{
    return rt::spawn(ex, "execute", pool->execute(std::move(r)));
}

int value_of(Result<TaskOutcome> const& outcome)
{
    return dynamic_cast<NumberResult const&>(*std::get<SharedTaskResult>(outcome.value())).value;
}

struct PoolTest : ::testing::Test {
    rt::Clock clock = rt::Clock::manual();
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(clock);
    std::shared_ptr<World> world = std::make_shared<World>();
    test_support::CapturedLog log;

    template<typename F> void run(F body)
    {
        runtime->block_on([](PoolTest* t, F body) -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto pool = ScopedWorker::create(ex, t->world, t->world);
            co_await body(t, std::move(pool), ex);
        }(this, std::move(body)));
    }
};

}

// With one worker allowed for the scope, queued requests start by urgency,
// and in queue order among equals; a raised priority moves a request up.
TEST_F(PoolTest, UrgencyBeforeQueueOrder)
{
    run([](PoolTest* t, std::shared_ptr<ScopedWorker> pool, rt::Executor ex) -> asio::awaitable<void> {
        auto& w = *t->world;
        std::vector<Outcome> outcomes;
        outcomes.push_back(submit(pool, request(1, "p"), ex));
        co_await settle_until([&] { return w.runs.size() == 1; });
        outcomes.push_back(submit(pool, request(2, "p", TaskPriority::Low), ex));
        outcomes.push_back(submit(pool, request(3, "p", TaskPriority::High), ex));
        outcomes.push_back(submit(pool, request(4, "p", TaskPriority::High), ex));
        outcomes.push_back(submit(pool, request(5, "p", TaskPriority::Background), ex));
        co_await rt::sleep(10ms);
        EXPECT_FALSE(co_await pool->set_priority(5, TaskPriority::Critical));
        EXPECT_FALSE(co_await pool->set_priority(3, TaskPriority::Background)); // never lowers
        for (TaskRequestId id : { 1, 5, 3, 4, 2 }) {
            co_await settle_until([&] { return !w.runs.empty() && w.runs.back().second == id; });
            w.gates.open(id, int(id));
        }
        std::vector<TaskRequestId> order;
        for (auto const& run : w.runs)
            order.push_back(run.second);
        EXPECT_EQ(order, (std::vector<TaskRequestId> { 1, 5, 3, 4, 2 }));
        EXPECT_EQ(w.spawned, 1);
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            EXPECT_EQ(value_of(co_await outcomes[i].join()), int(i + 1));
    });
}

// A poisonous request gets a new worker even beside an idle one of its scope.
TEST_F(PoolTest, PoisonousRequestNeverReusesAWorker)
{
    run([](PoolTest* t, std::shared_ptr<ScopedWorker> pool, rt::Executor ex) -> asio::awaitable<void> {
        auto& w = *t->world;
        w.idle_for = 0s; // idle workers stay
        for (TaskRequestId id : { 1, 2, 3 }) {
            auto outcome = submit(pool, request(id, "p", TaskPriority::Normal, 4, id != 3), ex);
            co_await settle_until([&] { return w.runs.size() == id; });
            w.gates.open(id, 0);
            (void)co_await outcome.join();
        }
        // 1 and 2 each on a new worker; 3 (not poisonous) reuses worker 1.
        std::vector<std::pair<int, TaskRequestId>> const expected = { { 1, 1 }, { 2, 2 }, { 1, 3 } };
        EXPECT_EQ(w.runs, expected);
    });
}

// Eight busy workers block any new spawn, even for a request that nothing
// else holds up; a cancel reaches the running request through its worker.
TEST_F(PoolTest, EightWorkersBlockNewSpawns)
{
    run([](PoolTest* t, std::shared_ptr<ScopedWorker> pool, rt::Executor ex) -> asio::awaitable<void> {
        auto& w = *t->world;
        std::vector<Outcome> outcomes;
        for (TaskRequestId id = 1; id <= 9; ++id)
            outcomes.push_back(submit(pool, request(id, "p" + std::to_string(id)), ex));
        co_await settle_until([&] { return w.runs.size() == 8; });
        co_await rt::sleep(5s); // five more ticks change nothing
        EXPECT_EQ(w.spawned, 8);
        EXPECT_EQ(w.runs.size(), 8u);

        EXPECT_TRUE((co_await pool->cancel(1)).has_value());
        EXPECT_EQ(std::get<TaskError>((co_await outcomes[0].join()).value()), TaskError::cancelled());
        // Worker 1 is idle now but serves another project: the ninth request
        // waits until the collection drops it, then gets a new worker.
        co_await settle_until([&] { return w.runs.size() == 9; });
        EXPECT_EQ(w.spawned, 9);
        EXPECT_TRUE(t->log.contains("DEBUG zevrat_task::executor::scoped_worker: "
                                    "Dropping task worker after inactivity period [fake 1]"));
        for (TaskRequestId id = 2; id <= 9; ++id)
            w.gates.open(id, int(id));
        for (std::size_t i = 1; i < outcomes.size(); ++i)
            EXPECT_EQ(value_of(co_await outcomes[i].join()), int(i + 1));
    });
}

// An idle worker last active exactly 1 s ago is kept (and reused); a moment
// older, it is dropped.
TEST_F(PoolTest, IdleWorkerKeptAtOneSecondDroppedAfter)
{
    run([](PoolTest* t, std::shared_ptr<ScopedWorker> pool, rt::Executor ex) -> asio::awaitable<void> {
        auto& w = *t->world;
        w.idle_for = 1s;
        auto first = submit(pool, request(1, "p"), ex);
        co_await settle_until([&] { return w.runs.size() == 1; });
        w.gates.open(1, 1);
        (void)co_await first.join();
        co_await rt::sleep(3s);
        auto second = submit(pool, request(2, "p"), ex);
        co_await settle_until([&] { return w.runs.size() == 2; });
        w.gates.open(2, 2);
        (void)co_await second.join();
        EXPECT_EQ(w.spawned, 1);
        EXPECT_FALSE(t->log.contains("Dropping task worker"));

        w.idle_for = 1s + 1ns;
        co_await rt::sleep(1s);
        EXPECT_EQ(t->log.count("Dropping task worker after inactivity period [fake 1]"), 1u);
        auto third = submit(pool, request(3, "p"), ex);
        co_await settle_until([&] { return w.runs.size() == 3; });
        EXPECT_EQ(w.runs.back(), std::make_pair(2, TaskRequestId(3)));
        w.gates.open(3, 3);
        (void)co_await third.join();
    });
}

// A failed spawn leaves the request queued for the next tick; dropping the
// pool ends its loop, and a request still running is answered all the same.
TEST_F(PoolTest, FailedSpawnIsRetriedAndADroppedPoolStillAnswers)
{
    run([](PoolTest* t, std::shared_ptr<ScopedWorker> pool, rt::Executor ex) -> asio::awaitable<void> {
        auto& w = *t->world;
        w.failing_spawns = 1;
        auto outcome = submit(pool, request(1, "p"), ex);
        co_await settle_until([&] { return w.runs.size() == 1; });
        EXPECT_EQ(w.spawned, 1);
        EXPECT_TRUE(t->log.contains("ERROR zevrat_task::executor::scoped_worker: "
                                    "Failed to handle scoped worker request: no process today"));
        pool.reset();
        co_await rt::sleep(10ms);
        w.gates.open(1, 1);
        EXPECT_EQ(value_of(co_await outcome.join()), 1);
        co_await rt::sleep(10ms);
        EXPECT_TRUE(t->log.contains("ERROR zevrat_task::executor::scoped_worker: Failed to notify worker: export_video"));
    });
}

// A worker that is slow to start (a process) holds up nobody: the pool takes
// requests, raises and cancels meanwhile, and the dispatch passes asked for
// in the meantime run once the worker is in, most urgent first.
TEST_F(PoolTest, AStartingWorkerHoldsUpNoOne)
{
    run([](PoolTest* t, std::shared_ptr<ScopedWorker> pool, rt::Executor ex) -> asio::awaitable<void> {
        auto& w = *t->world;
        rt::CancellationToken gate;
        w.start_gate = gate;
        auto first = submit(pool, request(1, "p1"), ex);
        co_await settle_until([&] { return w.starts_begun == 1; });
        auto second = submit(pool, request(2, "p2", TaskPriority::Low), ex);
        auto third = submit(pool, request(3, "p3", TaskPriority::Low), ex);
        EXPECT_FALSE(co_await pool->set_priority(3, TaskPriority::High));
        EXPECT_TRUE((co_await pool->cancel(2)).has_value());
        EXPECT_EQ(w.starts_begun, 1);
        EXPECT_EQ(w.spawned, 0);

        gate.cancel();
        co_await settle_until([&] { return w.runs.size() == 3; });
        std::vector<std::pair<int, TaskRequestId>> const expected = { { 1, 1 }, { 2, 3 }, { 3, 2 } };
        EXPECT_EQ(w.runs, expected);
        // Cancelled while queued: its worker is asked to cancel once it runs.
        EXPECT_EQ(std::get<TaskError>((co_await second.join()).value()), TaskError::cancelled());
        w.gates.open(1, 1);
        w.gates.open(3, 3);
        EXPECT_EQ(value_of(co_await first.join()), 1);
        EXPECT_EQ(value_of(co_await third.join()), 3);
    });
}
