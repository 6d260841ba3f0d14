// The handlers of a project's playback, medias, scenes, takes and sources,
// and the shared value operations.

#include "fixture.hpp"

#include <zevrat/store_handlers/values.hpp>

#include <cmath>
#include <functional>
#include <memory>

namespace zevrat::store_handlers::testing {
namespace {

    // The project comes first here and the media second, the reverse of the fields below; both are
    // strings, so swapped arguments would still compile.
    Scope media_scope(std::string project_id, std::string media_id)
    {
        return MediaScope { .media_id = std::move(media_id), .project_id = std::move(project_id) };
    }

    TEST_F(HandlersTest, PlaybackFollowsAnyScopeOfAnOpenProject)
    {
        CommandKind update = CommandKind::PlaybackUpdate { 1.0, 4.0, PlaybackStatus::Playing, std::nullopt };
        // A is the active scene, so scope B shows that the update needs only the project named in
        // the scope.
        EXPECT_EQ(patches_of(update, scene_scope("B")), Patches { "Playback" });
        EXPECT_EQ(project().playback.status, PlaybackStatus::Playing);
        // Without a scope there is no project to reach. patches_of also expects the run to
        // succeed, so this is a silent no-op and not an error.
        EXPECT_EQ(patches_of(update, std::nullopt), Patches {});
    }

    TEST_F(HandlersTest, MediaCases)
    {
        ASSERT_TRUE(run(CommandKind::MediaLocationUpdate { "/m1.mp4", "/m1.cursor" }, media_scope("p", "m1")));
        // Passing no cursor path must clear the one stored just before, not keep it.
        ASSERT_TRUE(run(CommandKind::MediaLocationUpdate { "/m1b.mp4", std::nullopt }, media_scope("p", "m1")));
        // project() returns a copy, so it needs a name here: a reference into the temporary would
        // dangle after the statement.
        auto after = project();
        auto const& media = after.medias.at("m1");
        EXPECT_EQ(media.location, "/m1b.mp4");
        EXPECT_EQ(media.cursor_tracking_location, std::nullopt);

        // A media scope naming another project's media reaches no media.
        EXPECT_EQ(patches_of(CommandKind::MediaDurationUpdate { 3.0 }, media_scope("p", "elsewhere")), Patches {});
    }

    TEST_F(HandlersTest, SceneAndTakeCases)
    {
        ASSERT_TRUE(run(CommandKind::ProjectSceneScriptUpdate { paragraph("New") }, scene_scope("C")));
        auto c = project().scenes.at("C");
        EXPECT_EQ(c.script, paragraph("New"));
        // Exact equality works because the fixture's clock gives the same value on each call.
        EXPECT_EQ(c.last_script_update, 1700000000.5);

        ASSERT_TRUE(run(CommandKind::TakeNameUpdate { "First" }, take_scope("B", "tB")));
        // Sent to the same take as the name update, so the checks below also show that setting the
        // end time keeps the name.
        ASSERT_TRUE(run(CommandKind::TakeEndedAtUpdate { 9.0 }, take_scope("B", "tB")));
        auto after = project();
        auto const& take = after.scenes.at("B").takes.at("tB");
        EXPECT_EQ(take.name, "First");
        EXPECT_EQ(take.ended_at, 9.0);

        // The take is not held: the scene still appends its (empty) patch.
        EXPECT_EQ(patches_of(CommandKind::TakeDelete {}, take_scope("C", "none")),
            (Patches { "SceneTimeline:A", "SceneTimeline:B", "SceneTimeline:C", "Scene:C" }));
    }

    // A project, scene or take name longer than 1000 characters is refused
    // in words and nothing changes; 1000 characters pass, however many bytes
    // they take.
    TEST_F(HandlersTest, OverlongNamesAreRefused)
    {
        std::string const longest(1000, 'n');
        // Each pass appends one two-byte UTF-8 character, giving 1000 characters in 2000 bytes. A
        // limit counted in bytes would refuse this name.
        std::string longest_wide;
        for (int i = 0; i < 1000; ++i)
            longest_wide += "\xc3\xa9";
        std::string const over = longest + "n";
        // 104857600 characters, far past the limit, and the refusal must still give the exact
        // count.
        std::string const huge(100 * 1024 * 1024, 'n');
        struct Case {
            std::string_view name;
            // A function rather than a ready command, because each case builds four commands with
            // different names.
            std::function<CommandKind(std::string)> kind;
            std::optional<Scope> scope;
            std::string what;
        };
        // Each project made gets an id of its own: new1, new2...
        auto made = std::make_shared<int>(0);
        Case const cases[] = {
            { "project", [](std::string n) { return CommandKind(CommandKind::ProjectNameUpdate { std::move(n) }); },
                Scope(ProjectScope { "p" }), "Project name" },
            { "scene", [](std::string n) { return CommandKind(CommandKind::ProjectSceneNameUpdate { std::move(n) }); },
                scene_scope("B"), "Scene name" },
            { "take", [](std::string n) { return CommandKind(CommandKind::TakeNameUpdate { std::move(n) }); },
                take_scope("B", "tB"), "Take name" },
            { "new project",
                [made](std::string n) {
                    auto project = sample_project();
                    // The lambda captures the pointer, not the count, so it can increment without
                    // being mutable, and its copies inside std::function share one counter.
                    project.id = "new" + std::to_string(++*made);
                    project.name = std::move(n);
                    return CommandKind(CommandKind::ProjectCreate { std::move(project) });
                },
                std::nullopt, "Project name" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Taken anew for each case, since the accepted names of the previous case have already
            // changed the store.
            auto const before = store();
            for (auto const* name : { &over, &huge }) {
                auto refused = run(c.kind(*name), c.scope);
                ASSERT_TRUE(refused.is_error());
                // Both refused names are plain ASCII, so size() equals the number of characters in
                // the message.
                EXPECT_EQ(refused.error().to_string(),
                    fmt::format("{} refused: it has {} characters, more than the 1000 a name may have", c.what,
                        name->size()));
                // Comparing the whole root also catches a refused ProjectCreate that leaves a
                // project behind.
                EXPECT_EQ(store().root, before.root);
            }
            ASSERT_TRUE(run(c.kind(longest_wide), c.scope));
            // Runs after the wide name so that `longest` is the value left in the store for the
            // checks after the loop.
            ASSERT_TRUE(run(c.kind(longest), c.scope));
        }
        EXPECT_EQ(project().name, longest);
        EXPECT_EQ(project().scenes.at("B").name, longest);
        EXPECT_EQ(project().scenes.at("B").takes.at("tB").name, longest);
        // The "new project" case builds four projects: new1 and new2 are refused, new3 gets the
        // wide name and new4 the plain one.
        EXPECT_EQ(project("new4").name, longest);
    }

    TEST_F(HandlersTest, BindingRecordsTheAffinitiesOfAListedSource)
    {
        // This local hides the fixture's project(), hence the this-> in the calls below.
        Project project = sample_project();
        project.id = "s";
        project.sources["ps"].id = "ps";
        open(project);
        // Puts "cam" in the app's list of sources before anything is bound; the first binding
        // below takes its affinities from this entry.
        AppPatch app;
        app.sources_minsert["cam"] = Source { .id = "cam", .kind = SourceKind::Camera {}, .name = "Webcam" };
        apply({ GenericPatch(PatchKind(app), Scope(AppScope {})) });
        Scope scope = ProjectSourceScope { .project_source_id = "ps", .project_id = "s" };

        ASSERT_TRUE(run(CommandKind::ProjectSourceBindingUpdate { "cam", std::nullopt }, scope));
        auto source = this->project("s").sources.at("ps");
        EXPECT_EQ(source.binded_source, "cam");
        EXPECT_EQ(source.preferred_source_affinities, (std::vector<std::string> { "cam", "Webcam" }));

        // An id that isn't listed is still bound, but the affinities recorded for "cam" are
        // emptied, not kept.
        ASSERT_TRUE(run(CommandKind::ProjectSourceBindingUpdate { "unlisted", std::nullopt }, scope));
        source = this->project("s").sources.at("ps");
        EXPECT_EQ(source.binded_source, "unlisted");
        EXPECT_TRUE(source.preferred_source_affinities.empty());

        ASSERT_TRUE(run(CommandKind::ProjectSourceBindingUpdate { std::nullopt, std::nullopt }, scope));
        EXPECT_EQ(this->project("s").sources.at("ps").binded_source, std::nullopt);
    }

    TEST(ValuesTest, SourceAffinities)
    {
        struct Case {
            std::string_view name;
            SourceKind kind;
            std::vector<std::string> expected;
        };
        // Cameras and microphones give the id and then the name; screens give the name alone,
        // whether the flag is set or not.
        Case const cases[] = {
            { "camera", SourceKind::Camera {}, { "id", "Name" } },
            { "microphone", SourceKind::Microphone {}, { "id", "Name" } },
            { "display", SourceKind::Screen { false }, { "Name" } },
            { "window", SourceKind::Screen { true }, { "Name" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(source_affinities(Source { .id = "id", .kind = c.kind, .name = "Name" }), c.expected);
        }
    }

    TEST(ValuesTest, LayoutSourceText)
    {
        struct Case {
            std::optional<VideoContentKind> kind;
            std::int32_t index;
            std::string_view expected;
        };
        // Covers the largest 32-bit index and a negative one, which is printed with its sign; a
        // missing kind becomes "Unknown".
        Case const cases[] = {
            { VideoContentKind::Camera, 0, "Camera:0" },
            { VideoContentKind::Screen, 2147483647, "Screen:2147483647" },
            { std::nullopt, 12, "Unknown:12" },
            { std::nullopt, -3, "Unknown:-3" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(layout_source_text(LayoutSource { c.kind, c.index }), c.expected);
    }

}
}
