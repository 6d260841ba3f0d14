// A project built from page commands in their JSON form, splits and merges
// included, survives a save to a real project file and a load.

#include "fixture.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/store/json.hpp>
#include <zevrat/store_persistence/testing/reopen.hpp>
#include <zevrat/test_support/temp_dir.hpp>

namespace zevrat::store_handlers::testing {
namespace {

    // Builds a take with one clip. The clip's map key and its `id` are set to the same value, and
    // its duration of 4 equals that of `media_of`, so the clip spans its whole media.
    Take take_of(std::string id, std::string clip_id, std::string media_id)
    {
        Take take;
        take.id = id;
        take.started_at = 10;
        auto& clip = take.clips[clip_id];
        clip.id = clip_id;
        clip.media = std::move(media_id);
        clip.duration = 4;
        return take;
    }

    Media media_of(std::string id)
    {
        Media media;
        media.id = std::move(id);
        media.duration = 4;
        return media;
    }

    TEST_F(HandlersTest, APageBuiltProjectSurvivesTheProjectFile)
    {
        // The id "j" is written into the scope of every command below, so it has to be set before
        // the project is opened.
        Project empty = new_project();
        empty.id = "j";
        empty.name = "Page";
        open(empty);

        // Doubled braces are fmt's escape for a literal brace; the single `{}` is where the id
        // goes. The scene starts with no script, takes or segments, which the later commands fill
        // in.
        auto scene = [](std::string id) {
            return fmt::format(R"({{"id":"{}","seq":"","name":null,"script":null,"last_script_update":null,)"
                               R"("takes":{{}},"timeline":{{"segments":{{}}}}}})",
                id);
        };
        // The clip id is derived from the take id, so t1 gets clip ct1. The media named by the
        // clip is sent along in the same command, so the take never refers to a media the project
        // lacks.
        auto take = [](std::string scene_id, std::string take_id, std::string media_id) {
            return fmt::format(R"({{"kind":{{"kind":"take.create","take":{},"medias":[{}]}},)"
                               R"("scope":{{"kind":"Scene","scene_id":"{}","project_id":"j"}},"interaction":2}})",
                store_to_text(take_of(take_id, "c" + take_id, media_id)), store_to_text(media_of(media_id)), scene_id);
        };
        // The order matters. Scenes must exist before their scripts and takes, and s2 is placed
        // after s1 so that the later merge has s1 as its previous scene. The split comes before
        // the merge: s1 splits in two, making three scenes, then s2 is folded into s1, which
        // leaves two. The offset command comes last, so it must find the clip of m1 in the scene
        // the split created.
        std::string const commands[] = {
            R"({"kind":{"kind":"project.name.update","name":"Built"},"scope":{"kind":"Project","project_id":"j"}})",
            fmt::format(R"({{"kind":{{"kind":"project.scene.create","scene":{},"after":null,"before":null}},)"
                        R"("scope":{{"kind":"Project","project_id":"j"}}}})",
                scene("s1")),
            fmt::format(R"({{"kind":{{"kind":"project.scene.create","scene":{},"after":"s1","before":null,)"
                        R"("prevent_focus":true}},"scope":{{"kind":"Project","project_id":"j"}}}})",
                scene("s2")),
            R"({"kind":{"kind":"project.scene.script.update","script":{"selection":null,"content":[)"
            R"({"type":"paragraph","content":[{"type":"text","text":"Hello world"}]}]}},)"
            R"("scope":{"kind":"Scene","scene_id":"s1","project_id":"j"}})",
            R"({"kind":{"kind":"project.scene.script.update","script":{"selection":null,"content":[)"
            R"({"type":"paragraph","content":[{"type":"text","text":"Second"}]}]}},)"
            R"("scope":{"kind":"Scene","scene_id":"s2","project_id":"j"}})",
            take("s1", "t1", "m1"),
            take("s2", "t2", "m2"),
            R"({"kind":{"kind":"project.scene.name.update","name":"Opening"},)"
            R"("scope":{"kind":"Scene","scene_id":"s1","project_id":"j"}})",
            R"({"kind":{"kind":"project.scene.split","position":6},)"
            R"("scope":{"kind":"Scene","scene_id":"s1","project_id":"j"}})",
            R"({"kind":{"kind":"project.scene.merge_with_previous"},)"
            R"("scope":{"kind":"Scene","scene_id":"s2","project_id":"j"}})",
            R"({"kind":{"kind":"clip.start_offset.update_all_for_media","media_id":"m1","start_offset":0.25},)"
            R"("scope":{"kind":"Project","project_id":"j"}})",
        };
        // Each command is parsed from its text before it is run, so the reader is exercised along
        // with the handlers. The first failure ends the test, because the later commands build on
        // the earlier ones.
        for (auto const& text : commands) {
            SCOPED_TRACE(text);
            auto command = commands::read_command_text(text);
            ASSERT_TRUE(command) << command.error().message();
            auto result = runtime->block_on(manager.handle_command(std::move(*command)));
            ASSERT_TRUE(result) << result.error().message();
        }
        auto built = project("j");
        // Two scenes at the start, plus one from the split, minus one from the merge.
        ASSERT_EQ(built.scenes.size(), 2u);
        // The split left t1 with the first half; the merge brought t2 to s1.
        EXPECT_TRUE(built.scenes.at("00000000-0000-4000-8000-000000000001").takes.contains("t1"));
        EXPECT_TRUE(built.scenes.at("s1").takes.contains("t2"));

        test_support::TempDir dir;
        auto loaded = store_persistence::testing::saved_and_reopened(built, dir / "project.zvproj");
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->name, "Built");
        // Turns the values of a map into their JSON text in map order. It is generic so that
        // scenes and medias can share it, and a mismatch then prints as readable text.
        auto texts = [](auto const& map) {
            std::vector<std::string> out;
            for (auto const& [id, value] : map)
                out.push_back(store_to_text(value));
            return out;
        };
        // The file keeps no script timestamps; everything else comes back.
        for (auto& [id, scene] : built.scenes)
            scene.last_script_update = std::nullopt;
        // Must run after the timestamps are cleared from `built`; otherwise scenes whose scripts
        // were updated by the commands above could differ from the loaded ones.
        EXPECT_EQ(texts(loaded->scenes), texts(built.scenes));
        EXPECT_EQ(texts(loaded->medias), texts(built.medias));
        // Goes beyond scenes and medias by comparing the full set of records that each project is
        // turned into. It too depends on the timestamps having been cleared.
        EXPECT_EQ(store_persistence::to_records(*loaded), store_persistence::to_records(built));
    }

}
}
