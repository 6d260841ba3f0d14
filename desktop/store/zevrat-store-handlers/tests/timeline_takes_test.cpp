// Putting a take's clips on a scene's timeline, through the store manager.

#include "timeline_fixture.hpp"

namespace zevrat::store_handlers::testing {
namespace {

    // The segments of `scene` that play clips of `take`, by clip id.
    std::map<std::string, SceneTimelineSegment> segments_of_take(
        Project const& project, std::string const& scene, std::string const& take)
    {
        // Keyed by clip id, and `emplace` keeps the first entry, so two segments playing the same
        // clip count as one. Use it only where a take was added once.
        std::map<std::string, SceneTimelineSegment> found;
        for (auto const& [id, segment] : project.scenes.at(scene).timeline.segments) {
            // `get_if` gives null for the other kinds, so layouts and zooms drop out here.
            auto const* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value);
            auto const* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value);
            if (video && video->take_id == take)
                found.emplace(video->clip_id, segment);
            if (audio && audio->take_id == take)
                found.emplace(audio->clip_id, segment);
        }
        return found;
    }

    // The pair id of a clip, separate from `segment.group`, which the whole take shares. The
    // result is empty both for a clip outside a pair and for a segment that is no clip.
    std::optional<std::string> collapse_group_of(SceneTimelineSegment const& segment)
    {
        if (auto const* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value))
            return video->collapse_group_id;
        if (auto const* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value))
            return audio->collapse_group_id;
        return std::nullopt;
    }

    // Scene C gets take tN: clips n1 (screen), n2 (camera), n3 (mic) and,
    // unless left out, n4 (screen) whose offset runs past its 2 s media.
    Project project_with_new_take(std::vector<std::string> sources, bool with_short_clip)
    {
        auto project = timeline_project();
        // `operator[]` creates the take empty under its key, so the id has to be set by hand to
        // match.
        auto& take = project.scenes.at("C").takes["tN"];
        take.id = "tN";
        // Clip ids follow the order of `sources`, not their kind: with mic, screen, mic the clips
        // n1 and n3 are the mics.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            auto media = fmt::format("mN{}", i + 1);
            add_media(project, media);
            add_clip(take, fmt::format("n{}", i + 1), sources[i], media);
        }
        // Clip n9 starts 3 s into media of 2 s, so there is nothing to play. No case lists it, and
        // the size check on the added segments fails if it gets one.
        if (with_short_clip) {
            add_media(project, "mShort", 2.0);
            add_clip(take, "n9", "screen", "mShort", 3.0);
        }
        return project;
    }

    TEST_F(TimelineTest, AddTakeCases)
    {
        using Add = CommandKind::ProjectTimelineTakeAddToScene;
        struct Case {
            std::string_view name;
            std::vector<std::string> sources;
            // Holds the take and receives its segments: the command names it as the source and the
            // scope as the target.
            std::string target;
            bool replace;
            // Clip id → whether it is in the collapse pair; clips left out
            // get no segment.
            std::map<std::string, bool> paired;
            // Segments of scene A that must be gone afterwards.
            std::vector<std::string> replaced;
        };
        // A mic pairs with the camera if there is one, otherwise with the screen, and a clip
        // beyond the first of its kind stays alone. In the last two cases `replace` is true both
        // times, so only the sources of the take decide whether vS and aM go.
        Case const cases[] = {
            { "screen, camera and mic pair the mic with the camera", { "screen", "camera", "mic" }, "C", false,
                { { "n1", false }, { "n2", true }, { "n3", true } }, {} },
            { "screen and mic pair", { "screen", "mic" }, "C", false, { { "n1", true }, { "n2", true } }, {} },
            { "no mic no pair", { "camera", "screen" }, "C", false, { { "n1", false }, { "n2", false } }, {} },
            { "only the first clip of a kind pairs", { "mic", "screen", "mic" }, "C", false,
                { { "n1", true }, { "n2", true }, { "n3", false } }, {} },
            // tA (screen and mic) is replaced by a take of the same sources,
            // but not by one that adds a camera.
            { "a take of the same sources replaces", { "screen", "mic" }, "A", true,
                { { "n1", true }, { "n2", true } }, { "vS", "aM" } },
            { "a take that adds a camera does not replace", { "screen", "mic", "camera" }, "A", true,
                { { "n1", false }, { "n2", true }, { "n3", true } }, {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto fresh = project_with_new_take(c.sources, true);
            // The new take is built in C. For another target its map node is moved over, which
            // keeps the key tN, so that source and target are the same scene.
            if (c.target != "C") {
                auto moved = fresh.scenes.at("C").takes.extract("tN");
                fresh.scenes.at(c.target).takes.insert(std::move(moved));
            }
            reset(std::move(fresh));
            EXPECT_EQ(patches_of(Add { c.target, "tN", c.replace }, scene_scope(c.target)),
                Patches { "SceneTimeline:" + c.target });
            auto after = project();
            auto added = segments_of_take(after, c.target, "tN");
            // An ASSERT, because `added.begin()` below needs at least one entry and
            // `added.at(clip)` throws for a missing clip.
            ASSERT_EQ(added.size(), c.paired.size());
            // One id for the pair and one for the group, both from the
            // handler's UUID source.
            std::set<std::optional<std::string>> pairs;
            auto const& group = added.begin()->second.group;
            ASSERT_TRUE(group);
            EXPECT_TRUE(group->starts_with("00000000-0000-4000-8000-"));
            for (auto const& [clip, paired] : c.paired) {
                SCOPED_TRACE(clip);
                auto const& segment = added.at(clip);
                EXPECT_EQ(segment.start, 0.0);
                // These clips were added without an offset or a duration, so they run over all 10
                // s of their media.
                EXPECT_EQ(segment.duration, 10.0);
                EXPECT_EQ(clip_start_of(segment), 0.0);
                EXPECT_EQ(segment.group, group);
                EXPECT_EQ(segment.created_at, 1700000000.5);
                EXPECT_FALSE(segment.edited);
                auto collapse = collapse_group_of(segment);
                EXPECT_EQ(collapse.has_value(), paired);
                if (paired)
                    pairs.insert(collapse);
            }
            // With one shared id the set holds a single value, even for two paired clips. It stays
            // empty in the case without a mic, hence the upper bound instead of an equality.
            EXPECT_LE(pairs.size(), 1u);
            if (!pairs.empty()) {
                // The pair must not simply reuse the group id, or the third clip of a take could
                // not be told apart from the pair.
                EXPECT_NE(*pairs.begin(), group);
            }
            for (auto const& id : c.replaced)
                EXPECT_FALSE(after.scenes.at("A").timeline.segments.contains(id)) << id;
            // vS has to survive where nothing is replaced, also when the take went into C.
            if (c.replaced.empty()) {
                EXPECT_TRUE(after.scenes.at("A").timeline.segments.contains("vS"));
            }
        }
    }

    TEST_F(TimelineTest, AddTakeKeepsClipDurationsAndAddsTwiceWithoutReplacing)
    {
        using Add = CommandKind::ProjectTimelineTakeAddToScene;
        // cS lasts 4 s of its 10 s media; cM runs from its 2 s offset.
        ASSERT_TRUE(run(Add { "A", "tA", false }, scene_scope("B")));
        ASSERT_TRUE(run(Add { "A", "tA", false }, scene_scope("B")));
        auto added = project().scenes.at("B").timeline.segments;
        std::multiset<double> durations;
        std::set<std::string> groups;
        for (auto const& [id, segment] : added) {
            // A UUID written out has 36 characters and the segments already in B have short ids,
            // so the length picks out the added ones.
            if (id.size() < 36)
                continue;
            durations.insert(segment.duration);
            groups.insert(*segment.group);
        }
        // For each of the two adds cS gives 4 s and cM 10 - 2 = 8 s. A multiset is needed, since a
        // set would hide a missing second copy.
        EXPECT_EQ(durations, (std::multiset<double> { 4.0, 4.0, 8.0, 8.0 }));
        // Both adds make a group of their own, so the two copies of the take stay separate.
        EXPECT_EQ(groups.size(), 2u);
    }

    TEST_F(TimelineTest, AddTakeErrors)
    {
        using Add = CommandKind::ProjectTimelineTakeAddToScene;
        // Without an explicit scope the helper sends one that isn't a scene, and the command has
        // no target.
        EXPECT_EQ(error_of(Add { "A", "tA", false }), "Expected a scene scope for take add command");
        EXPECT_EQ(error_of(Add { "A", "tA", false }, scene_scope("X")), "Target scene not found");
        EXPECT_EQ(error_of(Add { "X", "tA", false }, scene_scope("B")), "Source scene not found");
        // Both scenes exist here, but tA belongs to A: the take is looked up only in the source
        // scene.
        EXPECT_EQ(error_of(Add { "B", "tA", false }, scene_scope("B")), "Source take not found");
    }

}
}
