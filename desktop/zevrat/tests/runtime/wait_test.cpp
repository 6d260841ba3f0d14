// The store-condition wait and the first-take preview on a manual clock.

#include "process/main/runtime/run.hpp"
#include "util/wait.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime {
namespace {

    using namespace std::chrono_literals;

    std::unique_ptr<rt::Runtime> manual_runtime()
    {
        rt::RuntimeOptions options;
        options.flavor = rt::Flavor::CurrentThread;
        options.blocking_threads = 1;
        options.clock = rt::Clock::manual();
        return rt::Runtime::create(std::move(options)).value();
    }

    // Evaluated at once and every 100 ms; none starts once 3 s have passed.
    TEST(StoreWait, EvaluatesUntilValueOrLimit)
    {
        struct Case {
            int ready_at; // the evaluation that first yields a value; 0: never
            int evaluations;
            bool found;
        };
        Case const cases[] = { { 1, 1, true }, { 4, 4, true }, { 0, 30, false } };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.ready_at);
            auto runtime = manual_runtime();
            store_manager::StoreManager store_manager;
            int evaluations = 0;
            std::function<std::optional<int>(store::Store const&)> condition
                = [&](store::Store const&) -> std::optional<int> {
                ++evaluations;
                if (evaluations == c.ready_at)
                    return 7;
                return std::nullopt;
            };
            auto result = runtime->block_on(util::wait::wait_for_condition<int>(store_manager.state(), 3s, condition));
            EXPECT_EQ(evaluations, c.evaluations);
            if (c.found) {
                EXPECT_EQ(result.value(), 7);
            } else {
                ASSERT_TRUE(result.is_error());
                EXPECT_EQ(result.error().to_string(), "Unable to wait for condition, timed out");
            }
        }
    }

    // The first scene with a take, in scene order, and its first take by id.
    TEST(PreviewFirstTake, OpensTheFirstTakeOrTimesOut)
    {
        test_support::CapturedLog log;
        auto runtime = manual_runtime();
        store_manager::StoreManager store_manager;
        auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(4);

        runtime->block_on(preview_first_take(store_manager.state(), commands, 3s));
        EXPECT_EQ(log.count("Unable to preview first take: Unable to wait for condition, timed out"), 1u);
        EXPECT_FALSE(receiver.try_recv());

        runtime->block_on([](std::shared_ptr<store_manager::StoreManager::StateLock> state) -> asio::awaitable<void> {
            auto guard = co_await state->write();
            auto& root = guard->store.root;
            root.app.active_screen = store::ActiveScreen::Project { "p" };
            auto& project = root.projects["p"];
            project.id = "p";
            project.scenes["late"].id = "late";
            project.scenes["late"].seq = store_core::LSeq { "b" };
            project.scenes["late"].takes["t0"].id = "t0";
            project.scenes["early"].id = "early";
            project.scenes["early"].seq = store_core::LSeq { "a" };
            project.scenes["early"].takes["t2"].id = "t2";
            project.scenes["early"].takes["t1"].id = "t1";
            project.scenes["empty"].id = "empty";
            project.scenes["empty"].seq = store_core::LSeq { "0" };
        }(store_manager.state()));
        runtime->block_on(preview_first_take(store_manager.state(), commands, 3s));
        auto sent = receiver.try_recv();
        ASSERT_TRUE(sent);
        auto const* open = sent->kind.get_if<store::commands::CommandKind::ProjectTakePreviewDialogOpen>();
        ASSERT_TRUE(open);
        EXPECT_EQ(open->dialog, (store::TakePreviewDialog { "early", "t1", std::nullopt }));
        EXPECT_EQ(sent->scope, std::optional<store::Scope>(store::ProjectScope { "p" }));
    }

}
}
