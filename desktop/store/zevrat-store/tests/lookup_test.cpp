// Lookups by path, the ordered views and a new project's state.

#include <zevrat/store/lookup.hpp>

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    // Builds project "p" so that sequence keys and ids disagree about the order. Scenes "a" and
    // "b" share the key "K" while "c" has "A", and source "s1" has the longer key "Ob" while "s2"
    // has "O".
    Root tree()
    {
        Root root;
        Project project;
        project.id = "p";
        for (auto const& [id, seq] : { std::pair { "b", "K" }, std::pair { "a", "K" }, std::pair { "c", "A" } }) {
            Scene scene;
            scene.id = id;
            scene.seq.value = seq;
            project.scenes[id] = scene;
        }
        Clip clip;
        clip.id = "c1";
        Take take;
        take.id = "t";
        take.clips["c1"] = clip;
        // Must come after the scene loop: the loop assigns whole scenes, so a take added earlier
        // to "a" would be overwritten.
        project.scenes["a"].takes["t"] = take;
        for (auto const& [id, seq] : { std::pair { "s1", "Ob" }, std::pair { "s2", "O" } }) {
            ProjectSource source;
            source.id = id;
            source.seq.value = seq;
            project.sources[id] = source;
        }
        Media media;
        media.id = "m";
        project.medias["m"] = media;
        root.projects["p"] = project;
        return root;
    }

    // Each negative lookup changes one id of a path that otherwise exists, so a null result can be
    // traced to that one step.
    TEST(LookupTest, PathsFindOnlyWhereEveryIdExists)
    {
        auto root = tree();
        EXPECT_EQ(find_take(root, "p", "a", "t")->id, "t");
        EXPECT_EQ(find_clip(*find_project(root, "p"), "a", "t", "c1")->id, "c1");
        EXPECT_EQ(find_media(root, "p", "m")->id, "m");
        EXPECT_EQ(find_project_source(root, "p", "s1")->id, "s1");
        // A take is found only under its own scene.
        EXPECT_EQ(find_take(root, "p", "b", "t"), nullptr);
        // Project "q" does not exist, so the search has to end at the first step, although scene
        // "a" exists in "p".
        EXPECT_EQ(find_scene(root, "q", "a"), nullptr);
        EXPECT_EQ(find_clip(*find_project(root, "p"), "a", "t", "c2"), nullptr);
        EXPECT_EQ(find_media(root, "q", "m"), nullptr);
    }

    // Only the ids are collected, because the ordered views hand out pointers to entries of the
    // project.
    TEST(LookupTest, OrderBySequenceKeyThenId)
    {
        auto root = tree();
        auto const& project = *find_project(root, "p");
        std::vector<std::string> scenes, sources;
        for (auto const* scene : scenes_in_order(project))
            scenes.push_back(scene->id);
        for (auto const* source : sources_in_order(project))
            sources.push_back(source->id);
        // "A" sorts before "K", which puts "c" first. "a" and "b" tie on "K", so the id decides
        // between them, although the tree was given "b" first.
        EXPECT_EQ(scenes, std::vector<std::string>({ "c", "a", "b" }));
        // A shorter key sorts before a longer one that it begins.
        EXPECT_EQ(sources, std::vector<std::string>({ "s2", "s1" }));
        EXPECT_TRUE(scenes_in_order(Project {}).empty());
    }

    // The id is expected to stay empty, so whoever stores the new project under a key has to fill
    // it in.
    TEST(LookupTest, NewProjectDefaults)
    {
        auto project = new_project();
        EXPECT_EQ(project.render_target, (RenderTarget { "youtube", 1920, 1080 }));
        // Compared with a filled optional, so an unset flag fails here just as false would.
        EXPECT_EQ(project.is_transcript_panel_active, std::optional<bool>(true));
        EXPECT_EQ(project.playback.status, PlaybackStatus::Paused);
        EXPECT_EQ(project.active_tool, ActiveProjectTool::Script);
        EXPECT_EQ(project.storage_status, ProjectStorageStatus::New);
        EXPECT_EQ(project.timeline_tool, TimelineTool::Selection);
        EXPECT_TRUE(project.id.empty() && project.scenes.empty() && project.timeline_selection.empty());
        EXPECT_FALSE(project.closing);
    }

}
}
