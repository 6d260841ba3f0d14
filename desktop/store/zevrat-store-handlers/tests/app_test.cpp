// The app handler end to end: each command through the store manager on a
// seeded root, then the app patches it appended and, where it matters, the
// app as the patches left it.

#include "app_fixture.hpp"

#include <functional>

namespace zevrat::store_handlers {
namespace {

    using namespace testing;

    // The default name "held" differs from the "listed" of `source_update`, so an expected patch
    // shows whether a value comes from the map or from the command.
    Source source(std::string id, std::string name = "held")
    {
        Source out;
        out.id = std::move(id);
        out.name = std::move(name);
        return out;
    }

    SourceUpdate source_update(std::string id, std::string name = "listed")
    {
        SourceUpdate out;
        out.id = std::move(id);
        out.name = std::move(name);
        return out;
    }

    // An expected patch that sets the active screen and nothing else.
    AppPatch screen(ActiveScreen active)
    {
        AppPatch patch;
        patch.active_screen = std::move(active);
        return patch;
    }

    // Leaves the root at its defaults. The harness calls the function it is given without a check,
    // so a case with nothing to seed passes this one.
    void nothing(Root&) { }

    void two_sources(Root& root)
    {
        root.app.sources["a"] = source("a");
        root.app.sources["b"] = source("b");
    }

    // Open projects by id; the screen shows the first.
    std::function<void(Root&)> open(std::vector<std::string> ids)
    {
        // Holds its own copy of the ids, as it runs after `open` has returned. The list must not
        // be empty, because the first id is read for the screen.
        return [ids](Root& root) {
            for (auto const& id : ids)
                root.projects[id] = open_project(id);
            root.app.active_screen = ActiveScreen::Project { ids.front() };
        };
    }

    // Two sessions with "m" on screen, so closing "l" must leave the screen alone while closing
    // "m" must change it.
    void loading_m(Root& root)
    {
        root.project_loading_sessions["l"].id = "l";
        root.project_loading_sessions["m"].id = "m";
        root.app.active_screen = ActiveScreen::ProjectLoading { "m" };
    }

    // Compares all app patches of a command with the expected list. `{}` means that no app patch
    // was appended, while `{ empty }` means that one was appended which sets nothing; the two are
    // not interchangeable here.
    TEST(AppHandlerTest, EachKindAppendsItsAppPatchOrNone)
    {
        auto const project_p = Scope(ProjectScope { "p" });
        // What a command the app does serve appends when it finds nothing to change, such as
        // closing an unknown advice.
        AppPatch const empty;
        AppPatch hard_refresh;
        // A hard refresh removes each held source the command does not list. With nothing listed,
        // that is both of them.
        hard_refresh.sources_mremove = { "a", "b" };
        // The command lists and removes both "a" and "c". Only "a" is held, so only "a" reaches
        // the removals, while both are inserted. Once the patch is applied "a" is gone in spite of
        // its insert, and "c" stays, which leaves "b" and "c".
        AppPatch listed_and_removed;
        listed_and_removed.sources_minsert = { { "a", source("a", "new") }, { "c", source("c", "listed") } };
        listed_and_removed.sources_mremove = { "a" };
        // "b" is listed and so kept, though its entry is replaced by the one from the command; "a"
        // is held but not listed and goes.
        AppPatch refresh_keeps_listed;
        refresh_keeps_listed.sources_minsert = { { "b", source("b", "listed") } };
        refresh_keeps_listed.sources_mremove = { "a" };
        AppPatch wizard_closed;
        // Fills the outer optional with an empty inner one: the patch does set the dialog, and
        // sets it to none. Assigning `std::nullopt` would empty the outer one, and the patch would
        // equal `empty`.
        wizard_closed.wizard_dialog.emplace(std::nullopt);
        AppPatch framebuffer;
        // Names only "y". The "x" held before is not in the patch and must still be in the map
        // afterwards.
        framebuffer.framebuffers_minsert = { { "y", FramebufferMetadata { "y", 2, 3 } } };

        struct Case {
            char const* name;
            std::function<void(Root&)> given;
            GenericCommand command;
            std::vector<AppPatch> expected;
            // An extra check on the app after the patches are applied, for cases where the patch
            // alone does not show the outcome. Null where the patch says enough.
            std::function<void(App const&)> then = nullptr;
        };
        Case const cases[] = {
            { "advice.close of an unknown id", nothing, command(CommandKind::AdviceClose { "x" }), { empty } },
            { "advice.close addressed to a project is not the app's", open({ "p" }),
                command(CommandKind::AdviceClose { "x" }, project_p), {} },
            { "advice.create addressed to a project is not the app's", open({ "p" }),
                command(CommandKind::AdviceCreate { Advice { .id = "x" } }, project_p), {} },
            { "hard refresh listing nothing empties the map", two_sources,
                command(CommandKind::SourcesUpdate { .hard_refresh = true }), { hard_refresh },
                [](App const& app) { EXPECT_TRUE(app.sources.empty()); } },
            { "the same without hard refresh changes nothing", two_sources,
                command(CommandKind::SourcesUpdate { .hard_refresh = false }), { empty } },
            { "an absent hard_refresh reads as false", two_sources, command(CommandKind::SourcesUpdate {}),
                { empty } },
            { "listed and removed: a held id leaves, a new one stays", two_sources,
                command(CommandKind::SourcesUpdate {
                    .sources = { source_update("a", "new"), source_update("c") }, .removals = { "a", "c" } }),
                { listed_and_removed },
                [](App const& app) { EXPECT_EQ(keys(app.sources), (std::vector<std::string> { "b", "c" })); } },
            { "hard refresh keeps what it lists", two_sources,
                command(CommandKind::SourcesUpdate { .sources = { source_update("b") }, .hard_refresh = true }),
                { refresh_keeps_listed } },
            { "project.close of a project not shown", open({ "q", "p" }),
                command(CommandKind::ProjectClose {}, project_p), {} },
            { "project.close of the shown one, no other open", open({ "p" }),
                command(CommandKind::ProjectClose {}, project_p), { screen(ActiveScreen::NewProject {}) } },
            // "c" comes first in key order though it was opened last.
            { "project.close of the shown one falls back to the first other by key", open({ "p", "m", "c" }),
                command(CommandKind::ProjectClose {}, project_p), { screen(ActiveScreen::Project { "c" }) },
                [](App const& app) { EXPECT_EQ(app.active_screen, ActiveScreen(ActiveScreen::Project { "c" })); } },
            { "project.focus of the project already shown still appends", open({ "p", "q" }),
                command(CommandKind::ProjectFocus {}, project_p), { screen(ActiveScreen::Project { "p" }) } },
            { "project.create shows the new project", nothing,
                command(CommandKind::ProjectCreate { open_project("n") }), { screen(ActiveScreen::Project { "n" }) } },
            { "project_loading_session.create shows the session", nothing,
                command(CommandKind::ProjectLoadingSessionCreate { ProjectLoadingSession { .id = "l" } }),
                { screen(ActiveScreen::ProjectLoading { "l" }) } },
            { "project_loading_session.close of a session not shown", loading_m,
                command(CommandKind::ProjectLoadingSessionClose {}, Scope(ProjectLoadingSessionScope { "l" })), {} },
            { "project_loading_session.close of the shown session", loading_m,
                command(CommandKind::ProjectLoadingSessionClose {}, Scope(ProjectLoadingSessionScope { "m" })),
                { screen(ActiveScreen::NewProject {}) } },
            { "app.wizard_dialog.close while closed", nothing, command(CommandKind::AppWizardDialogClose {}),
                { wizard_closed } },
            { "framebuffers are only added or replaced",
                [](Root& root) { root.app.framebuffers["x"] = FramebufferMetadata { "x", 1, 1 }; },
                command(CommandKind::AppFramebufferMetadataUpdate { { FramebufferMetadata { "y", 2, 3 } } }),
                { framebuffer },
                [](App const& app) { EXPECT_EQ(keys(app.framebuffers), (std::vector<std::string> { "x", "y" })); } },
            { "a kind the app does not serve", nothing, command(CommandKind::CaptureMacSckTimeoutNotify {}), {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Each case seeds its own store, so the screen or the sources one command leaves
            // cannot reach the next case.
            Harness harness(c.given);
            auto applied = harness.run(c.command);
            ASSERT_TRUE(applied) << applied.error().to_string();
            EXPECT_EQ(patches_of<AppPatch>(*applied), c.expected);
            // The snapshot is taken only now, after `run` has applied the command.
            if (c.then)
                c.then(harness.store().root.app);
        }
    }

    // The root step has appended its own patch by then; the whole command is
    // dropped with it.
    TEST(AppHandlerTest, FailuresDropTheWholeCommand)
    {
        // The error text is compared in full, so a case that fails for another reason than the
        // intended one does not pass.
        struct Case {
            char const* name;
            std::function<void(Root&)> given;
            GenericCommand command;
            std::string error;
        };
        // "p" is open in the scene scope case, and "m" is a loading session in the last one. Both
        // ids would be found, so it is the kind of scope that gets refused.
        Case const cases[] = {
            { "project.focus with nothing open", nothing,
                command(CommandKind::ProjectFocus {}, Scope(ProjectScope { "p" })), "Project not found" },
            { "project.focus of a project not open", open({ "q" }),
                command(CommandKind::ProjectFocus {}, Scope(ProjectScope { "p" })), "Project not found" },
            { "project.focus without a project scope", open({ "p" }),
                command(CommandKind::ProjectFocus {}, Scope(SceneScope { .scene_id = "s", .project_id = "p" })),
                "Expected a project scope" },
            { "project_loading_session.close without its scope", loading_m,
                command(CommandKind::ProjectLoadingSessionClose {}, Scope(ProjectScope { "m" })),
                "Expected a project loading session scope" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            Harness harness(c.given);
            auto applied = harness.run(c.command);
            // `run` has already compared the store with its state before the command and checked
            // that nothing was broadcast; what remains here is the error.
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().to_string(), c.error);
        }
    }

}
}
