// Retyping the transcript of a stretch of the timeline, through the store
// manager.

#include "timeline_fixture.hpp"

namespace zevrat::store_handlers::testing {
namespace {

    using Words = std::vector<std::tuple<std::string, double, double>>;

    // Puts all words into a single transcription segment and replaces the status the media had.
    // The media must already be in the project, since `at` throws otherwise.
    void transcribe(Project& project, std::string const& media, Words const& words)
    {
        TranscriptionSegment segment;
        for (auto const& [text, start, end] : words)
            segment.tokens.push_back(TranscriptionToken { .text = text, .start = start, .end = end });
        project.medias.at(media).transcription_status
            = TranscriptionStatus { TranscriptionStatus::Success { Transcription { { segment } } } };
    }

    // Flattens the tokens of all segments in order, with exact times. It is meant for a media with
    // a finished transcription: `std::get` throws for any other status, and an unset one must not
    // be dereferenced.
    Words words_of(Project const& project, std::string const& media)
    {
        Words words;
        auto const& status = project.medias.at(media).transcription_status;
        for (auto const& segment : std::get<TranscriptionStatus::Success>(status->value).transcription.segments) {
            for (auto const& token : segment.tokens)
                words.emplace_back(token.text, token.start, token.end);
        }
        return words;
    }

    // A's mic clip starts 2 s into mM and aM 1 s into the clip, so the scene's
    // start shows mM at 3 s. B's audio plays mBM from 0 s (aB) and 1.5 s (a0).
    Project transcribed_project()
    {
        // Built anew on each call with the same content, so a second call serves as the expected
        // state after an undo.
        auto project = timeline_project();
        std::get<SceneTimelineSegmentKind::AudioClip>(project.scenes.at("A").timeline.segments.at("aM").kind.value)
            .clip_start
            = 1.0;
        transcribe(project, "mM", { { "one", 3.0, 3.5 }, { "two", 3.5, 4.0 }, { "three", 4.0, 4.5 } });
        transcribe(project, "mBM", { { "a", 0.0, 0.5 }, { "b", 0.5, 1.0 }, { "c", 1.5, 2.0 }, { "d", 2.0, 2.5 } });
        return project;
    }

    // The same words as in the project above. Change them together, or the cases that leave a
    // media alone will fail.
    Words const mM_before { { "one", 3.0, 3.5 }, { "two", 3.5, 4.0 }, { "three", 4.0, 4.5 } };
    Words const mBM_before { { "a", 0.0, 0.5 }, { "b", 0.5, 1.0 }, { "c", 1.5, 2.0 }, { "d", 2.0, 2.5 } };

    TEST_F(TimelineTest, ChangeTextCases)
    {
        using Change = CommandKind::ProjectTimelineTranscriptionChangeText;
        struct Case {
            std::string_view name;
            Change change;
            // The media of each patch in the order sent. An empty list means that no patch may
            // come at all.
            std::vector<std::string> medias;
            Words mM;
            Words mBM;
        };
        // New words replace the tokens that the range covers in each selected segment, and the
        // token times stay. Project time 4 to 7 is 0 to 3 in B: aB shows mBM from 0 to 1.5 and
        // takes w and x for a and b, then a0 shows 1.5 to 3 and takes y and z for c and d. From 0
        // to 7, aM comes first and its three tokens use up p, q and r, which leaves s and t for
        // aB.
        Case const cases[] = {
            { "the segment start maps to media tick 30000", Change { between(0, 1), Selection { sel("A", "aM") }, "uno dos" },
                { "mM" }, { { "uno", 3.0, 3.5 }, { "dos", 3.5, 4.0 }, { "three", 4.0, 4.5 } }, mBM_before },
            // a0 comes first in the scene's map but second on the timeline.
            { "two stretches of one media change it in turn, in timeline order",
                Change { between(4, 7), Selection { sel("B", "a0"), sel("B", "aB") }, "w x y z" }, { "mBM" },
                mM_before, { { "w", 0.0, 0.5 }, { "x", 0.5, 1.0 }, { "y", 1.5, 2.0 }, { "z", 2.0, 2.5 } } },
            { "two medias give two patches in the order of their last change",
                Change { between(0, 7), Selection { sel("B", "aB"), sel("A", "aM") }, "p q r s t" }, { "mM", "mBM" },
                { { "p", 3.0, 3.5 }, { "q", 3.5, 4.0 }, { "r", 4.0, 4.5 } },
                { { "s", 0.0, 0.5 }, { "t", 0.5, 1.0 }, { "c", 1.5, 2.0 }, { "d", 2.0, 2.5 } } },
            // a0 starts at 5.5, after the range: it has no stretch to take
            // words, rather than a reversed one.
            { "a selected segment outside the range is left out",
                Change { between(4, 5), Selection { sel("B", "aB"), sel("B", "a0") }, "w x" }, { "mBM" }, mM_before,
                { { "w", 0.0, 0.5 }, { "x", 0.5, 1.0 }, { "c", 1.5, 2.0 }, { "d", 2.0, 2.5 } } },
            { "no range anywhere changes nothing", Change { std::nullopt, Selection { sel("B", "aB") }, "w" }, {},
                mM_before, mBM_before },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            reset(transcribed_project());
            ASSERT_TRUE(run(c.change));
            std::vector<std::string> medias;
            // A text change may touch only media. A timeline or project patch here ends the test
            // at the description check.
            for (auto const& patch : drain()) {
                ASSERT_EQ(describe(patch), "Media");
                medias.push_back(*patch.scope.media_id());
            }
            EXPECT_EQ(medias, c.medias);
            auto after = project();
            EXPECT_EQ(words_of(after, "mM"), c.mM);
            EXPECT_EQ(words_of(after, "mBM"), c.mBM);
            // Undo brings back every token exactly, and redo the change.
            ASSERT_TRUE(runtime->block_on(manager.undo("p")));
            // Compares the whole project, so an undo that left something changed outside the
            // transcript would show as well.
            EXPECT_EQ(project(), transcribed_project());
            ASSERT_TRUE(runtime->block_on(manager.redo("p")));
            // Redo must give the very state the command gave, not just the same words.
            EXPECT_EQ(project(), after);
        }
    }

    TEST_F(TimelineTest, ChangeTextErrors)
    {
        using Change = CommandKind::ProjectTimelineTranscriptionChangeText;
        reset(transcribed_project());
        // a0 starts at 5.5, after the range. Beside aB it is merely left out, but with no other
        // segment to take the text the command fails.
        EXPECT_EQ(error_of(Change { between(4, 5), Selection { sel("B", "a0") }, "w" }), "No durations provided");
        // mB has no transcription.
        EXPECT_EQ(error_of(Change { between(4, 5), Selection { sel("B", "vB1") }, "w" }), "No durations provided");
        // The range reaches only 0.02 s into the token "a", which lasts 0.5 s, so there is a
        // stretch of media but no token to replace.
        EXPECT_EQ(error_of(Change { between(4, 4.02), Selection { sel("B", "aB") }, "w" }),
            "Unable to find transcription injection point");
        // Only the start of the range names an unknown scene. That is enough to fail, even with
        // nothing selected.
        EXPECT_EQ(error_of(Change { between(at("x", 0), at(1)), Selection {}, "w" }), "Scene not found x");
    }

}
}
