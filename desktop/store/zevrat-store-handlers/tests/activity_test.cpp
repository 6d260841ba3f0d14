// The activity handler end to end: recent projects within their limit, the
// latest project's source setup and the wizard flags.

#include "app_fixture.hpp"

#include <zevrat/test_support/captured_log.hpp>

#include <functional>
#include <limits>

namespace zevrat::store_handlers {
namespace {

    using namespace testing;

    // Name and path follow from the id, so a project built again under a listed id differs from
    // the listed one only in its time.
    RecentProject recent(std::string id, double last_opened_at)
    {
        return RecentProject { .id = id, .name = "name " + id, .path = "/projects/" + id, .last_opened_at = last_opened_at };
    }

    // `n` recent projects r0, r1, ... opened in that order: r0 is the oldest.
    std::function<void(Root&)> listed(int n, std::function<void(store_core::IdMap<RecentProject>&)> adjust = nullptr)
    {
        // Captures by copy, because the returned function runs later, when the harness seeds its
        // root, and `n` and `adjust` are gone by then.
        return [=](Root& root) {
            auto& map = root.app.activity.recent_projects;
            for (int i = 0; i < n; ++i) {
                auto id = "r" + std::to_string(i);
                // The times are 100, 101, 102 and so on, so r3 was opened at 103. All lie below
                // the 500 to 700 of the projects the limit test inserts.
                map[id] = recent(id, 100 + i);
            }
            // Runs after the map is filled, so a case can overwrite the time of an entry that is
            // already there.
            if (adjust)
                adjust(map);
        };
    }

    // The patch a successful insert should append. The whole patch is compared, so a further
    // removal or any other field set by the handler fails the case too.
    ActivityPatch inserted(RecentProject const& project, std::vector<std::string> removed = {})
    {
        ActivityPatch patch;
        patch.recent_projects_minsert[project.id] = project;
        patch.recent_projects_mremove = std::move(removed);
        return patch;
    }

    GenericCommand insert(RecentProject project)
    {
        return command(CommandKind::AppActivityRecentProjectsInsert { std::move(project) });
    }

    // Each case lists some projects, inserts one and checks both the patch and the map it leaves.
    // The two are checked apart because the patch alone does not show whether the insert added an
    // entry or replaced one.
    TEST(ActivityHandlerTest, RecentProjectsStayWithinTheirLimit)
    {
        auto const fresh = recent("n", 500);
        // Already listed with time 105 in the cases that use it, so inserting it replaces an entry
        // and does not lengthen the list.
        auto const reopened_r5 = recent("r5", 600);
        // Listed with time 100, the oldest of all, and inserted here with the newest time.
        auto const reopened_r0 = recent("r0", 700);
        struct Case {
            char const* name;
            std::function<void(Root&)> given;
            RecentProject project;
            ActivityPatch expected;
            // Listed entries, plus one if the inserted id is new, less the one removed: 10 + 1 - 1
            // = 10 for a new project, but 10 - 1 = 9 for one already listed, since a full list
            // gives up an entry in that case too.
            std::size_t size_after;
            // The id that must have left the map, or null where nothing has to leave.
            char const* gone = nullptr;
        };
        // A list of 10 or more gives up one entry per insert, however far over the limit it is: 12
        // entries stay 12. The entry that goes has the lowest time, so r7 with a NaN, ranked as 0,
        // goes before r0 with its 100.
        Case const cases[] = {
            { "9 entries make room for a tenth", listed(9), fresh, inserted(fresh), 10 },
            { "10 entries lose the oldest", listed(10), fresh, inserted(fresh, { "r0" }), 10, "r0" },
            { "12 entries lose only one per insert", listed(12), fresh, inserted(fresh, { "r0" }), 12, "r0" },
            { "re-inserting a listed project that is not the oldest", listed(10), reopened_r5,
                inserted(reopened_r5, { "r0" }), 9, "r0" },
            { "a NaN time ranks as 0",
                listed(10,
                    [](auto& map) { map["r7"].last_opened_at = std::numeric_limits<double>::quiet_NaN(); }),
                fresh, inserted(fresh, { "r7" }), 10, "r7" },
            { "times compare by whole seconds, ties to key order",
                listed(10,
                    [](auto& map) {
                        // Cut to whole seconds, r0 and r3 both read 100 and tie, so r0 goes as the
                        // first key. Compared as fractions, r3 with 100.1 would be the older one
                        // and would go instead.
                        map["r0"].last_opened_at = 100.9;
                        map["r3"].last_opened_at = 100.1;
                    }),
                fresh, inserted(fresh, { "r0" }), 10, "r0" },
            // The project just opened never leaves its own list: the oldest
            // of the others makes room instead, as for any listed project.
            { "the inserted project is the oldest", listed(10), reopened_r0, inserted(reopened_r0, { "r1" }), 9,
                "r1" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new manager for each case, so no case sees the list another one left.
            Harness harness(c.given);
            auto applied = harness.run(insert(c.project));
            ASSERT_TRUE(applied) << applied.error().to_string();
            // The list must hold exactly one activity patch; a second one fails the comparison as
            // well.
            EXPECT_EQ(patches_of<ActivityPatch>(*applied), std::vector { c.expected });
            auto const after = harness.store().root.app.activity.recent_projects;
            EXPECT_EQ(after.size(), c.size_after) << fmt::format("{}", fmt::join(keys(after), ","));
            // The stored entry equals the inserted one in full, so a re-inserted project takes its
            // new time.
            EXPECT_EQ(after.at(c.project.id), c.project);
            if (c.gone) {
                EXPECT_FALSE(after.contains(c.gone));
            }
        }
    }

    // Runs each command on its own seeded root and compares the complete list of activity patches.
    // An empty expected list means the command succeeds without touching the activity, whatever
    // patches of other kinds it appended.
    TEST(ActivityHandlerTest, EachKindAppendsItsActivityPatchOrNone)
    {
        auto const project_r1 = Scope(ProjectScope { "r1" });
        auto const project_x = Scope(ProjectScope { "x" });
        ActivityPatch renamed;
        // The patch carries the entire entry and not just the new name. The path and the time, 100
        // + 1 = 101, are those `listed` gave r1, so a rename must not count as opening the
        // project.
        renamed.recent_projects_minsert["r1"]
            = RecentProject { .id = "r1", .name = "New", .path = "/projects/r1", .last_opened_at = 101 };
        ActivityPatch deleted;
        deleted.recent_projects_mremove = { "r1" };
        ActivityPatch reset;
        // The four flags are set to false, which is not the same as leaving them out of the patch.
        // Fields not named here stay unset, so a reset that also touched `has_clicked_get_started`
        // would fail.
        reset.has_skipped_screen_recording_permissions = false;
        reset.has_skipped_camera_permissions = false;
        reset.has_skipped_microphone_permissions = false;
        reset.has_skipped_accessibility_permissions = false;
        ActivityPatch clicked;
        clicked.has_clicked_get_started = true;
        ActivityPatch no_sources;
        // A list that is present but empty: the patch replaces the earlier configs with none,
        // where an unset field would leave them alone.
        no_sources.latest_project_sources_configs = std::vector<LatestProjectSourceConfig> {};
        ActivityPatch two_sources;
        // The microphone comes first because its sequence key is "a" and the screen's is "b". By
        // id the order would be reversed, as the screen is "a" and the microphone "z".
        two_sources.latest_project_sources_configs = std::vector<LatestProjectSourceConfig> {
            { SourceKind::Microphone {}, { "mic" } },
            { SourceKind::Screen { .is_window = true }, { "screen", "window" } },
        };
        auto const with_sources = [](Root& root) {
            auto& project = root.projects["p"] = open_project("p");
            // Listed by sequence key, not by id.
            project.sources["a"] = ProjectSource { .id = "a", .seq = { "b" }, .kind = SourceKind::Screen { true },
                .preferred_source_affinities = { "screen", "window" } };
            project.sources["z"] = ProjectSource {
                .id = "z", .seq = { "a" }, .kind = SourceKind::Microphone {}, .preferred_source_affinities = { "mic" }
            };
            // Open but without sources, for the case that expects an empty list.
            root.projects["q"] = open_project("q");
        };

        struct Case {
            char const* name;
            std::function<void(Root&)> given;
            GenericCommand command;
            std::vector<ActivityPatch> expected;
        };
        Case const cases[] = {
            { "renaming an unlisted project", listed(3), command(CommandKind::ProjectNameUpdate { "New" }, project_x),
                {} },
            { "renaming a listed one keeps its path and time", listed(3),
                command(CommandKind::ProjectNameUpdate { "New" }, project_r1), { renamed } },
            { "deleting a listed project", listed(3), command(CommandKind::ProjectDelete {}, project_r1), { deleted } },
            { "deleting an unlisted project", listed(3), command(CommandKind::ProjectDelete {}, project_x), {} },
            { "skips reset sets the four skip flags only", listed(0), command(CommandKind::AppWizardDialogSkipsReset {}),
                { reset } },
            { "get started, also when already clicked",
                [](Root& root) { root.app.activity.has_clicked_get_started = true; },
                command(CommandKind::AppWizardDialogGetStartedClicked {}), { clicked } },
            { "latest sources of a project without sources", with_sources,
                command(CommandKind::AppActivityLatestProjectSourcesConfigsUpdate { "q" }), { no_sources } },
            { "latest sources in sequence order", with_sources,
                command(CommandKind::AppActivityLatestProjectSourcesConfigsUpdate { "p" }), { two_sources } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            Harness harness(c.given);
            auto applied = harness.run(c.command);
            ASSERT_TRUE(applied) << applied.error().to_string();
            // Compares the list as a whole, so a missing patch, an extra one and a wrong order all
            // fail.
            EXPECT_EQ(patches_of<ActivityPatch>(*applied), c.expected);
        }
    }

    // A project id that is not open does not fail the command: it succeeds, appends no activity
    // patch and leaves one error in the log.
    TEST(ActivityHandlerTest, LatestSourcesOfAProjectNotOpenAreLoggedAndSkipped)
    {
        // Set up before the command runs, so that the records it writes are captured.
        test_support::CapturedLog log;
        Harness harness;
        auto applied = harness.run(command(CommandKind::AppActivityLatestProjectSourcesConfigsUpdate { "gone" }));
        ASSERT_TRUE(applied);
        EXPECT_TRUE(patches_of<ActivityPatch>(*applied).empty());
        // Keeps only the records of the activity target; what other targets log during the run
        // does not count.
        std::vector<test_support::CapturedRecord> own;
        for (auto const& record : log.records()) {
            if (record.target == "zevrat_store::store::app::activity")
                own.push_back(record);
        }
        // Has to be an ASSERT, since the lines after it index the first record.
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].level, log::Level::Error);
        EXPECT_EQ(own[0].message, "Project not found in root for latest project sources configs update");
    }

    // The scene scope names r1, a listed project, and is still refused: the kind of scope decides,
    // not the project id inside it. The second command has no scope at all. `run` also checks that
    // the failed command changed nothing and sent nothing.
    TEST(ActivityHandlerTest, ProjectKindsNeedAProjectScope)
    {
        GenericCommand const cases[] = {
            command(CommandKind::ProjectDelete {}, Scope(SceneScope { .scene_id = "s", .project_id = "r1" })),
            command(CommandKind::ProjectNameUpdate { "New" }),
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.kind.name());
            // r1 is in the list here, so the error cannot come from an unlisted project.
            Harness harness(listed(3));
            auto applied = harness.run(c);
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().to_string(), "Expected a project scope");
        }
    }

}
}
