// The product tour: the variables it derives from the store tick after tick,
// the warning an advice without a rule gets on every tick, and how rules open
// and close advices (once per key, one at a time) through the command queue.

#include "../projects/fixture.hpp"

#include "process/main/runtime/actors/tour/tour_actor.hpp"

#include <atomic>

namespace zevrat::process::main::runtime::actors::tour {
namespace {

    using projects_testing::CommandLoop;
    using store::commands::CommandKind;
    using namespace std::chrono_literals;

    store::Scene scene(std::string id, int takes, bool script, std::optional<double> last_script_update = {})
    {
        store::Scene out;
        out.id = std::move(id);
        for (int i = 0; i < takes; ++i) {
            store::Take take;
            take.id = "take-" + std::to_string(i);
            out.takes.emplace(take.id, take);
        }
        if (script)
            out.script = rich_text::RichText {};
        out.last_script_update = last_script_update;
        return out;
    }

    store::Project project(std::string id, std::vector<store::Scene> scenes,
        store::ActiveProjectTool tool = store::ActiveProjectTool::Script)
    {
        store::Project out;
        out.id = std::move(id);
        for (auto& s : scenes)
            out.scenes.emplace(s.id, std::move(s));
        out.active_tool = tool;
        return out;
    }

    // Evaluations of one store, one after another, as the actor runs them.
    TEST(TourVariables, FirstSightStickyFieldsAndScriptUpdates)
    {
        store::Store store;
        auto const t0 = rt::TimePoint {} + 1h;
        auto variables = TourVariables::compute(std::nullopt, store, t0, 1000.0);
        EXPECT_EQ(variables.started_at, t0);
        EXPECT_TRUE(variables.project_variables.empty());

        // The first sight: a project with takes but no script, and one
        // without scenes.
        store.root.projects.emplace("a", project("a", { scene("s1", 1, false, 900.0), scene("s2", 2, false, 950.0) }));
        store.root.projects.emplace("b", project("b", {}));
        variables = TourVariables::compute(variables, store, t0 + 1s, 1000.0);
        EXPECT_EQ(variables.started_at, t0);
        ProjectTourVariables a = variables.project_variables.at("a");
        EXPECT_EQ(a.seconds_since_last_script_update, 50.0);
        EXPECT_EQ(a.first_seen_at, t0 + 1s);
        EXPECT_FALSE(a.has_takes) << "a project opened with takes is not one the user recorded in";
        EXPECT_FALSE(a.had_no_takes_at_first_sight);
        EXPECT_TRUE(a.had_no_script_at_first_sight);
        EXPECT_FALSE(a.has_script);
        EXPECT_TRUE(a.all_scenes_have_takes);
        EXPECT_FALSE(a.used_edit_tool);
        ProjectTourVariables const b = variables.project_variables.at("b");
        EXPECT_TRUE(b.had_no_script_at_first_sight);
        EXPECT_TRUE(b.had_no_takes_at_first_sight);
        EXPECT_FALSE(b.all_scenes_have_takes);
        EXPECT_EQ(b.seconds_since_last_script_update, std::nullopt);

        // A script and the edit tool; then back to the script tool, a script
        // change in the future of the wall clock and a scene without takes.
        auto& stored = store.root.projects.at("a");
        stored.scenes.at("s1").script = rich_text::RichText {};
        stored.active_tool = store::ActiveProjectTool::Edit;
        variables = TourVariables::compute(variables, store, t0 + 2s, 1010.0);
        a = variables.project_variables.at("a");
        EXPECT_TRUE(a.has_takes);
        EXPECT_TRUE(a.has_script);
        EXPECT_TRUE(a.had_no_script_at_first_sight) << "kept from the first sight";
        EXPECT_TRUE(a.used_edit_tool);
        EXPECT_EQ(a.seconds_since_last_script_update, 60.0);

        stored.active_tool = store::ActiveProjectTool::Script;
        stored.scenes.at("s2").last_script_update = 2000.0;
        stored.scenes.at("s1").script.reset();
        stored.scenes.emplace("s3", scene("s3", 0, false));
        variables = TourVariables::compute(variables, store, t0 + 3s, 1020.0);
        a = variables.project_variables.at("a");
        EXPECT_EQ(a.seconds_since_last_script_update, std::nullopt);
        EXPECT_TRUE(a.used_edit_tool) << "sticky after switching back";
        EXPECT_TRUE(a.has_script) << "sticky after the script went";
        EXPECT_TRUE(a.all_scenes_have_takes) << "sticky after a scene without takes came";
        EXPECT_EQ(a.first_seen_at, t0 + 1s);

        // Closed, then opened again: the project starts over.
        auto const reopened = stored;
        store.root.projects.erase("a");
        variables = TourVariables::compute(variables, store, t0 + 4s, 1030.0);
        EXPECT_FALSE(variables.project_variables.contains("a"));
        store.root.projects.emplace("a", reopened);
        variables = TourVariables::compute(variables, store, t0 + 5s, 1040.0);
        a = variables.project_variables.at("a");
        EXPECT_EQ(a.first_seen_at, t0 + 5s);
        EXPECT_FALSE(a.used_edit_tool);
        EXPECT_FALSE(a.has_takes);
        EXPECT_FALSE(a.has_script);
        EXPECT_FALSE(a.all_scenes_have_takes);
    }

    class AlwaysGlobal final : public AdviceGlobalRule {
    public:
        std::string id() const override { return "hello"; }
        std::optional<store::Advice> advice(GlobalRuleContext const&) const override
        {
            return store::Advice { "hello", "Welcome", "element" };
        }
        bool should_close(GlobalRuleContext const&) const override { return close; }
        mutable std::atomic<bool> close { false };
    };

    class CountingProject final : public AdviceProjectRule {
    public:
        std::string id() const override { return "tip"; }
        std::optional<store::Advice> advice(ProjectRuleContext const& context) const override
        {
            asked.push_back(context.project_id);
            return store::Advice { "tip", std::nullopt, std::nullopt };
        }
        bool should_close(ProjectRuleContext const&) const override { return false; }
        mutable std::vector<std::string> asked;
    };

    struct TourTest : ::testing::Test {
        std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
        CommandLoop loop;
        test_support::CapturedLog log;

        TourOptions options(AdviceGlobalRules global = {}, AdviceProjectRules project = {})
        {
            return { std::move(global), std::move(project), [] { return 1000.0; } };
        }

        // Starts the actor; its first tick is at once, the next ones every
        // 500 ms.
        void start(TourOptions options)
        {
            loop.start(runtime->executor());
            TourActor::spawn(runtime->executor(), loop.store_manager, loop.commands(), std::move(options));
        }
        // Lets the virtual time pass, ticks and commands included.
        void run_for(rt::Duration duration) { runtime->block_on(rt::sleep(duration)); }

        template<typename F> void edit(F change)
        {
            auto guard = loop.store_manager.state()->try_write();
            ASSERT_TRUE(guard);
            change((*guard)->store.root);
        }
        store::Root root()
        {
            auto guard = loop.store_manager.state()->try_read();
            return (*guard)->store.root;
        }
    };

    // Without rules, each advice present gets one warning per tick and
    // nothing is sent.
    TEST_F(TourTest, AnAdviceWithoutARuleIsWarnedAboutOnEveryTick)
    {
        edit([](store::Root& root) {
            root.app.advices.emplace("g1", store::Advice { "g1", "global", std::nullopt });
            auto a = project("a", {});
            a.advices.emplace("p1", store::Advice { "p1", "project", std::nullopt });
            root.projects.emplace("a", a);
        });
        start(options());
        run_for(1250ms);
        EXPECT_EQ(log.count("WARN zevrat::process::main::runtime::actors::tour: Could not find advice global rule for g1"), 3u);
        EXPECT_EQ(log.count("WARN zevrat::process::main::runtime::actors::tour: Could not find advice project rule for p1"), 3u);
        EXPECT_EQ(loop.kinds(), std::vector<std::string> {});
    }

    // A rule that always has its advice opens it once, at the first tick; once
    // it has been closed it is not opened again during the run.
    TEST_F(TourTest, AGlobalRuleOpensItsAdviceOnce)
    {
        auto rule = std::make_shared<AlwaysGlobal>();
        start(options({ rule }));
        run_for(1250ms);
        EXPECT_EQ(loop.kinds(), std::vector<std::string> { "advice.create" });
        EXPECT_EQ(root().app.advices.at("hello").message, "Welcome");

        rule->close = true;
        run_for(2000ms);
        EXPECT_EQ(loop.kinds(), (std::vector<std::string> { "advice.create", "advice.close" }));
        EXPECT_TRUE(root().app.advices.empty());
        EXPECT_EQ(log.count("actors::tour"), 0u);
    }

    // An open project advice, in whatever project, keeps every project rule
    // from being asked; once it is gone each project gets its advice, in its
    // own scope.
    TEST_F(TourTest, AnOpenProjectAdviceHoldsBackEveryProject)
    {
        auto rule = std::make_shared<CountingProject>();
        edit([](store::Root& root) {
            auto a = project("a", {});
            a.advices.emplace("other", store::Advice { "other", std::nullopt, std::nullopt });
            root.projects.emplace("a", a);
            root.projects.emplace("b", project("b", {}));
        });
        start(options({}, { rule }));
        run_for(1250ms);
        EXPECT_EQ(rule->asked, std::vector<std::string> {});

        edit([](store::Root& root) { root.projects.at("a").advices.clear(); });
        run_for(1500ms);
        EXPECT_EQ(rule->asked, (std::vector<std::string> { "a", "b" }));
        EXPECT_EQ(loop.kinds("a"), std::vector<std::string> { "advice.create" });
        EXPECT_EQ(loop.kinds("b"), std::vector<std::string> { "advice.create" });
        auto const now = root();
        EXPECT_TRUE(now.projects.at("a").advices.contains("tip"));
        EXPECT_TRUE(now.projects.at("b").advices.contains("tip"));
        EXPECT_TRUE(now.app.advices.empty());
    }

    TEST_F(TourTest, AClosedCommandQueueEndsTheActor)
    {
        auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(1);
        receiver.close();
        runtime->block_on(TourActor::run(loop.store_manager, commands, options({ std::make_shared<AlwaysGlobal>() })));
        EXPECT_EQ(log.lines(), std::vector<std::string> { "ERROR zevrat::process::main::runtime::actors::tour: Failed "
                                                          "to initialize tour actor: channel closed" });
    }

}
}
