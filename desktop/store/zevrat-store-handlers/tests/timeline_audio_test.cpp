// Audio settings of selected audio segments, and the timeline tool, through
// the store manager.

#include "timeline_fixture.hpp"

namespace zevrat::store_handlers::testing {
namespace {

    // Sends audio setting and tool commands to a freshly opened timeline project and checks both
    // the intended change and that nothing else moved. The helper below reads one audio segment
    // from a snapshot, and throws if the segment is absent or of another kind. Each test keeps a
    // snapshot from before the command, puts the old value back into the one taken after it, and
    // compares the two whole projects.
    SceneTimelineSegmentKind::AudioClip audio_kind(Project const& project, std::string const& scene, std::string const& id)
    {
        return std::get<SceneTimelineSegmentKind::AudioClip>(project.scenes.at(scene).timeline.segments.at(id).kind.value);
    }

    TEST_F(TimelineTest, AudioSettingCases)
    {
        using Volume = CommandKind::ProjectTimelineAudioVolumeUpdate;
        using Strength = CommandKind::ProjectTimelineAudioNoiseCancellingStrengthUpdate;
        using Mode = CommandKind::ProjectTimelineAudioNoiseCancellingModeUpdate;
        // The three optional settings are compared as they are, so an empty one states that the
        // setting must still be unset.
        struct Case {
            std::string_view name;
            CommandKind kind;
            std::size_t patches;
            std::optional<double> volume;
            std::optional<double> strength;
            std::optional<NoiseCancellingMode> mode;
        };
        // Video clips and layouts are passed over silently; unknown scenes
        // and segments with a warning.
        Selection const mixed { sel("A", "vS"), sel("A", "aM"), sel("A", "L1"), sel("X", "aM"), sel("A", "nope") };
        // The mixed selection has five entries, but only A/aM names an existing audio segment,
        // hence one patch. Patches are counted per matching entry, not per segment, so naming aM
        // twice gives two.
        Case const cases[] = {
            { "only audio segments change", Volume { 0.5, mixed }, 1, 0.5, {}, {} },
            { "a negative volume is kept as sent", Volume { -2.0, { sel("A", "aM") } }, 1, -2.0, {}, {} },
            { "a repeated entry gives two patches", Strength { 1.5, { sel("A", "aM"), sel("A", "aM") } }, 2, {}, 1.5,
                {} },
            { "the mode alone", Mode { NoiseCancellingMode::Quality, { sel("A", "aM") } }, 1, {}, {},
                NoiseCancellingMode::Quality },
            { "an empty selection pushes nothing", Volume { 0.5, {} }, 0, {}, {}, {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // This also drains the updates caused by opening, so the drain after the command
            // counts that command's patches alone.
            reset();
            auto before = project();
            ASSERT_TRUE(run(c.kind));
            auto patches = drain();
            ASSERT_EQ(patches.size(), c.patches);
            for (auto const& patch : patches) {
                EXPECT_EQ(describe(patch), "SceneTimelineSegment:A");
                // A repeated entry must resend the same final state, not apply the setting a
                // second time.
                EXPECT_EQ(patch, patches.front());
            }
            auto after = project();
            auto kind = audio_kind(after, "A", "aM");
            EXPECT_EQ(kind.volume_filter, c.volume);
            EXPECT_EQ(kind.noise_cancelling_filter, c.strength);
            EXPECT_EQ(kind.noise_cancelling_mode, c.mode);
            // Putting the old segment back removes the one permitted difference, so the comparison
            // below covers every other field of the project.
            after.scenes.at("A").timeline.segments.at("aM") = before.scenes.at("A").timeline.segments.at("aM");
            EXPECT_EQ(after, before) << "something other than aM changed";
        }
    }

    TEST_F(TimelineTest, ToolUpdateChangesOnlyTheTool)
    {
        auto before = project();
        EXPECT_EQ(patches_of(CommandKind::ProjectTimelineToolUpdate { TimelineTool::Cut }), Patches { "Project" });
        auto after = project();
        EXPECT_EQ(after.timeline_tool, TimelineTool::Cut);
        after.timeline_tool = before.timeline_tool;
        EXPECT_EQ(after, before);
    }

}
}
