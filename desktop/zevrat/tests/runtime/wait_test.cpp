// The store-condition wait and the first-take preview on a manual clock.

#include "process/main/runtime/run.hpp"
#include "util/wait.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime {
namespace {

    using namespace std::chrono_literals;

    // Nothing in these tests advances the clock by hand, so it has to move on by itself while
    // tasks sleep, and a limit of 3 s costs no real time. A single thread keeps the test and its
    // spawned task from running in parallel, which makes exact evaluation counts possible.
    std::unique_ptr<rt::Runtime> manual_runtime()
    {
        rt::RuntimeOptions options;
        options.flavor = rt::Flavor::CurrentThread;
        options.blocking_threads = 1;
        options.clock = rt::Clock::manual();
        return rt::Runtime::create(std::move(options)).value();
    }

    // Evaluated at once and after each burst of store updates, never by
    // polling; an error ends the wait at once, and none starts once the
    // limit has passed. The updates come from a task on the manual clock, at
    // the given seconds (equal seconds: one burst).
    TEST(StoreWait, FollowsTheUpdatesUntilValueErrorOrLimit)
    {
        // The evaluation numbers count from 1, the one made before any update, so "ready after the
        // second update" is evaluation 3.
        struct Case {
            std::string_view name;
            std::vector<int> updates;
            int ready_at; // the evaluation that yields a value; 0: none
            int fails_at; // the evaluation that yields an error; 0: none
            int evaluations;
            int elapsed; // seconds on the manual clock
            std::string_view outcome; // the value as text, or the error
        };
        // For the burst { 1, 1, 1 }, one evaluation comes at the start and one at second 1 for all
        // three updates, then the limit ends the wait at second 3: 2 evaluations, 3 seconds. For {
        // 1, 5 } the counts are the same, as second 5 lies beyond the limit.
        Case const cases[] = {
            { "ready at once", {}, 1, 0, 1, 0, "7" },
            { "failing at once", {}, 0, 1, 1, 0, "boom" },
            { "ready after the second update", { 1, 2 }, 3, 0, 3, 2, "7" },
            { "failing after an update", { 1, 2 }, 0, 2, 2, 1, "boom" },
            { "a burst costs one evaluation", { 1, 1, 1 }, 0, 0, 2, 3, "Unable to wait for condition, timed out" },
            { "never ready: no evaluation without a change", {}, 0, 0, 1, 3,
                "Unable to wait for condition, timed out" },
            { "an update after the limit is not waited for", { 1, 5 }, 0, 0, 2, 3,
                "Unable to wait for condition, timed out" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new runtime and store manager for each case, so no pending update or elapsed time
            // carries over from the case before.
            auto runtime = manual_runtime();
            store_manager::StoreManager store_manager;
            int evaluations = 0;
            // The counter is captured by reference, so the copies of this function made on the way
            // into the wait all count in the same variable, which is read after block_on returns.
            std::function<util::wait::Step<int>(store::Store const&)> condition
                = [&](store::Store const&) -> util::wait::Step<int> {
                // Counted before the comparisons, so the number is at least 1 there and a 0 in the
                // table never matches.
                ++evaluations;
                if (evaluations == c.fails_at)
                    return Error("boom");
                if (evaluations == c.ready_at)
                    return std::optional<int>(7);
                // An empty optional means not yet: the wait goes on to the next update or to the
                // limit.
                return std::optional<int>();
            };
            auto [outcome, elapsed] = runtime->block_on(
                [](store_manager::StoreManager store_manager, std::vector<int> updates,
                    std::function<util::wait::Step<int>(store::Store const&)> condition)
                    -> asio::awaitable<std::pair<std::string, rt::Duration>> {
                    auto start = co_await rt::now();
                    // Takes its arguments by value and captures nothing, because the spawned task
                    // may still be asleep when the wait has returned, as with the update at second
                    // 5.
                    auto send_updates = [](store_manager::StoreManager store_manager, std::vector<int> updates,
                                            rt::TimePoint start) -> asio::awaitable<void> {
                        for (int second : updates) {
                            // Sleeps until a point counted from the common start. Sleeping for
                            // each number in turn would put the updates { 1, 2 } at seconds 1 and
                            // 3, while equal seconds are due together and form a burst.
                            co_await rt::sleep_until(start + std::chrono::seconds(second));
                            // The content does not matter, as the condition ignores the store; the
                            // broadcast serves as the change that wakes the wait. It reaches the
                            // wait through another copy of the manager, so the copies share their
                            // state.
                            store_manager.broadcast_history("p", store_manager::ProjectHistory {});
                        }
                    };
                    auto executor = co_await asio::this_coro::executor;
                    rt::spawn(executor, "updates", send_updates(store_manager, std::move(updates), start));
                    auto result = co_await util::wait::wait_until<int>(store_manager, 3s, std::move(condition));
                    auto took = co_await rt::now() - start;
                    co_return std::pair { result ? std::to_string(result.value()) : result.error().to_string(), took };
                }(store_manager, c.updates, condition));
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(evaluations, c.evaluations);
            // Exact equality holds because the time was taken from the runtime's clock and not
            // from the wall clock.
            EXPECT_EQ(elapsed, std::chrono::seconds(c.elapsed));
        }
    }

    // The condition that cannot fail, through the same wait.
    TEST(StoreWait, ConditionWithoutErrorsIsTheSameWait)
    {
        auto runtime = manual_runtime();
        store_manager::StoreManager store_manager;
        std::function<std::optional<int>(store::Store const&)> never = [](store::Store const&) { return std::nullopt; };
        auto result = runtime->block_on(util::wait::wait_for_condition<int>(store_manager, 3s, never));
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().to_string(), "Unable to wait for condition, timed out");
        std::function<std::optional<int>(store::Store const&)> ready = [](store::Store const&) { return 7; };
        EXPECT_EQ(runtime->block_on(util::wait::wait_for_condition<int>(store_manager, 3s, ready)).value(), 7);
    }

    // The first scene with a take, in scene order, and its first take by id.
    TEST(PreviewFirstTake, OpensTheFirstTakeOrTimesOut)
    {
        // Set up before the first call, since the timeout is reported through the log and not
        // through a return value.
        test_support::CapturedLog log;
        auto runtime = manual_runtime();
        store_manager::StoreManager store_manager;
        auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(4);

        // The store has no project yet, so the wait runs into its limit and no command may be
        // sent.
        runtime->block_on(preview_first_take(store_manager, commands, 3s));
        EXPECT_EQ(log.count("Unable to preview first take: Unable to wait for condition, timed out"), 1u);
        EXPECT_FALSE(receiver.try_recv());

        // The write guard is released when this coroutine ends, before the next preview starts, so
        // that preview finds the finished project at its first look. The lock is passed as a
        // parameter and so lives as long as the coroutine.
        runtime->block_on([](std::shared_ptr<store_manager::StoreManager::StateLock> state) -> asio::awaitable<void> {
            auto guard = co_await state->write();
            auto& root = guard->store.root;
            root.app.active_screen = store::ActiveScreen::Project { "p" };
            auto& project = root.projects["p"];
            project.id = "p";
            project.scenes["late"].id = "late";
            project.scenes["late"].seq = store_core::LSeq { "b" };
            // The lowest take id of the whole project, placed in the later scene: picking by take
            // id alone would wrongly open t0.
            project.scenes["late"].takes["t0"].id = "t0";
            project.scenes["early"].id = "early";
            project.scenes["early"].seq = store_core::LSeq { "a" };
            project.scenes["early"].takes["t2"].id = "t2";
            // Added after t2, so the order of insertion would give the wrong take.
            project.scenes["early"].takes["t1"].id = "t1";
            project.scenes["empty"].id = "empty";
            // Sorts before "a", which makes the scene without takes the first one; it has to be
            // passed over rather than end the search.
            project.scenes["empty"].seq = store_core::LSeq { "0" };
        }(store_manager.state()));
        runtime->block_on(preview_first_take(store_manager, commands, 3s));
        // Received without waiting: the command must already be in the channel when the preview
        // returns.
        auto sent = receiver.try_recv();
        ASSERT_TRUE(sent);
        auto const* open = sent->kind.get_if<store::commands::CommandKind::ProjectTakePreviewDialogOpen>();
        ASSERT_TRUE(open);
        EXPECT_EQ(open->dialog, (store::TakePreviewDialog { "early", "t1", std::nullopt }));
        EXPECT_EQ(sent->scope, std::optional<store::Scope>(store::ProjectScope { "p" }));
    }

}
}
