/*
 * Writes small cursor tracks to a temporary directory, analyzes them and compares the resulting
 * lists and answers. The fixture goes through the real track writer and reader, so the tests cover
 * the path from file to analysis and not just the list handling. Most events lie on a unit area
 * with millisecond times, which lets the expected positions be read straight from the event.
 * Tables of named cases cover flickers and anchors, and the last test covers broken, missing and
 * unsupported tracks.
 */
#include <zevrat/cursor_analyzer/analyzer.hpp>

#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace zevrat::cursor_analyzer {
namespace {

using cursor::CursorEvent;
using cursor::CursorEventKind;
using cursor::CursorShape;
using Kind = CursorEventKind;

// An event over a unit area, so x and y are already fractions; times in ms.
CursorEvent event(Kind kind, float x, float y, std::int64_t ms, CursorShape shape = CursorShape::Arrow)
{
    return CursorEvent { kind, x, y, 1.0f, 1.0f, time::Time { ms, 1000 }, shape };
}

class AnalyzerTest : public ::testing::Test {
protected:
    // `extra` is appended as raw bytes after the events, for records the writer would not produce.
    // The path is the same at each call within a test, so a new track takes the place of the last
    // one.
    std::filesystem::path write(std::vector<CursorEvent> const& events, std::string const& extra = {})
    {
        auto path = m_dir / "track.cursor";
        {
            // The inner scope closes the writer before the file is opened again to append, so that
            // `extra` lands behind the last event.
            auto file = cursor::write_version(path);
            EXPECT_TRUE(file) << file.error().to_string();
            for (auto const& e : events)
                EXPECT_TRUE(cursor::write_event(file->get(), e));
        }
        std::ofstream(path, std::ios::binary | std::ios::app) << extra;
        return path;
    }

    CursorAnalysis analysis_of(std::vector<CursorEvent> const& events)
    {
        auto result = analyze(write(events));
        EXPECT_TRUE(result) << result.error().to_string();
        // A gtest ASSERT cannot be used in a function that returns a value, so a failed analysis
        // is recorded above and an empty one handed back for the test to go on with.
        return result ? std::move(result).value() : CursorAnalysis {};
    }

    test_support::TempDir m_dir { "zevrat-cursor-analyzer" };
};

TEST_F(AnalyzerTest, AnEmptyTrackAnswersNothing)
{
    // The file still has its version header; it just holds no events.
    auto analysis = analysis_of({});
    EXPECT_TRUE(analysis.anchors.empty() && analysis.positions.empty() && analysis.shapes.empty()
        && analysis.presses.empty());
    for (double s : { -1.0, 0.0, 100.0 })
        EXPECT_EQ(analysis.state_at(s), (CursorState { {}, {}, false, {} }));
}

// The anchor looks 0.6 s ahead and the position 0.06 s; shape and press
// answer for the asked time itself.
TEST_F(AnalyzerTest, OnePressAnsweredAroundItsTime)
{
    // Uses a real area size to check the division: 960 / 1920 and 540 / 1080 are both 0.5.
    auto down = CursorEvent { Kind::ButtonDown, 960, 540, 1920, 1080, time::Time { 2, 1 }, CursorShape::IBeam };
    auto analysis = analysis_of({ down });
    Point const middle { 0.5f, 0.5f };
    EXPECT_EQ(analysis.anchors, (std::vector<TimedPoint> { { 2.0, middle } }));
    EXPECT_EQ(analysis.positions, (std::vector<TimedPoint> { { 2.0, middle } }));
    EXPECT_EQ(analysis.shapes, (std::vector<TimedShape> { { 2.0, CursorShape::IBeam } }));
    EXPECT_EQ(analysis.presses, (std::vector<TimedPress> { { 2.0, true } }));
    // At 1.5 the anchor is looked up at 2.1, past the press at 2.0, but the position at 1.56,
    // which is still before it.
    EXPECT_EQ(analysis.state_at(1.5), (CursorState { middle, {}, false, {} }));
    EXPECT_EQ(analysis.state_at(2.0), (CursorState { middle, middle, true, CursorShape::IBeam }));
}

// A second press without a release changes nothing; a release counts as
// held for 0.05 s more.
TEST_F(AnalyzerTest, PressesListOnlyChanges)
{
    auto analysis = analysis_of({ event(Kind::ButtonDown, 0.5f, 0.5f, 2000), event(Kind::Move, 0.5f, 0.5f, 2500),
        event(Kind::ButtonDown, 0.5f, 0.5f, 2600), event(Kind::ButtonUp, 0.5f, 0.5f, 3000) });
    // The press at 2.6 finds the button already down and is left out. With the release at 3.0, a
    // time of 3.04 is 0.04 s later and still held, 3.06 is not.
    EXPECT_EQ(analysis.presses, (std::vector<TimedPress> { { 2.0, true }, { 3.0, false } }));
    EXPECT_TRUE(analysis.is_pressed_at(3.04));
    EXPECT_FALSE(analysis.is_pressed_at(3.06));
    EXPECT_FALSE(analysis.is_pressed_at(1.99));
}

TEST_F(AnalyzerTest, ShapeFlickers)
{
    using S = CursorShape;
    struct Case {
        char const* name;
        std::vector<TimedShape> shapes;
        std::vector<TimedShape> expected;
    };
    // In the first case IBeam lasts 0.2 s between two Arrows and goes, and the Arrow at 1.2 stays
    // although it now repeats the one before. In the last case IBeam at 1 and Arrow at 1.1 each
    // last 0.1 s between equal neighbours of the original list, so both go.
    Case const cases[] = {
        { "short shape between equal ones goes", { { 0, S::Arrow }, { 1, S::IBeam }, { 1.2, S::Arrow }, { 5, S::IBeam } },
            { { 0, S::Arrow }, { 1.2, S::Arrow }, { 5, S::IBeam } } },
        { "two entries stay", { { 0, S::Arrow }, { 1, S::IBeam } }, { { 0, S::Arrow }, { 1, S::IBeam } } },
        { "short shape between different ones stays", { { 0, S::Arrow }, { 1, S::IBeam }, { 1.2, S::Wait } },
            { { 0, S::Arrow }, { 1, S::IBeam }, { 1.2, S::Wait } } },
        { "0.3 s is no flicker", { { 0, S::Arrow }, { 1, S::IBeam }, { 1.3, S::Arrow } },
            { { 0, S::Arrow }, { 1, S::IBeam }, { 1.3, S::Arrow } } },
        { "neighbours are judged before any removal; the last entry stays",
            { { 0, S::Arrow }, { 1, S::IBeam }, { 1.1, S::Arrow }, { 1.2, S::IBeam } },
            { { 0, S::Arrow }, { 1.2, S::IBeam } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CursorEvent> events;
        // The pointer stays on one spot, so the shape is what varies. Neighbouring shapes in a
        // case must differ, since `analyze` lists changes only. Rounding to whole milliseconds
        // lets a time such as 1.2 be written as 1200 and compared exactly afterwards.
        for (auto const& s : c.shapes)
            events.push_back(event(Kind::Move, 0.5f, 0.5f, std::llround(s.time * 1000), s.shape));
        EXPECT_EQ(analysis_of(events).shapes, c.expected);
    }
}

TEST_F(AnalyzerTest, Anchors)
{
    struct Case {
        char const* name;
        std::vector<CursorEvent> events;
        std::vector<TimedPoint> expected;
    };
    // In the first case the move at 1.1 rests on the press position alone, so 0.52 never becomes
    // an anchor. In the third the window holds 0.1 and 0.3, both 0.1 from their mean of 0.2, which
    // is too far. In the fourth the move at 0.5 still finds 0.1 in the window and reports it, and
    // only then is it dropped. In the last, 0.58 is near the moved 0.54 though not near 0.5, while
    // 0.7 starts a new anchor.
    Case const cases[] = {
        { "a rest right after a press folds into it, keeping its time",
            { event(Kind::ButtonDown, 0.5f, 0.5f, 1000), event(Kind::Move, 0.52f, 0.5f, 1100) },
            { { 1.0, { 0.5f, 0.5f } } } },
        { "a first move has no window to rest in", { event(Kind::Move, 0.5f, 0.5f, 0) }, {} },
        { "a window spread 0.2 wide is no rest",
            { event(Kind::Move, 0.1f, 0.5f, 0), event(Kind::Move, 0.3f, 0.5f, 100), event(Kind::Move, 0.3f, 0.5f, 200) },
            { { 0.1, { 0.1f, 0.5f } } } },
        { "positions 0.4 s old leave the window",
            { event(Kind::Move, 0.1f, 0.5f, 0), event(Kind::Move, 0.9f, 0.5f, 500), event(Kind::Move, 0.9f, 0.5f, 600) },
            { { 0.5, { 0.1f, 0.5f } }, { 0.6, { 0.9f, 0.5f } } } },
        { "a slow drift keeps moving one merged anchor",
            { event(Kind::ButtonDown, 0.5f, 0.5f, 0), event(Kind::ButtonUp, 0.54f, 0.5f, 1000),
                event(Kind::ButtonDown, 0.58f, 0.5f, 2000), event(Kind::ButtonUp, 0.7f, 0.5f, 3000) },
            { { 0.0, { 0.58f, 0.5f } }, { 3.0, { 0.7f, 0.5f } } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analysis_of(c.events).anchors, c.expected);
    }
}

// An area of zero size gives no position at all: such an event adds no
// position, no anchor and nothing to the rest window (so the later move still
// rests on the first), but still its press.
TEST_F(AnalyzerTest, EventsWithoutPlaceOrTime)
{
    // A press, so that its entry in the presses can be told from the position and anchor it must
    // not add.
    auto flat = event(Kind::ButtonDown, 0.5f, 0.5f, 1000);
    flat.height = 0;
    // Nor has an event without a timescale a place in time: it is left out.
    auto timeless = event(Kind::ButtonUp, 0.9f, 0.9f, 5, CursorShape::Wait);
    // Had this event been kept, it would have added a release and the Wait shape; the expected
    // presses and shapes hold neither.
    timeless.time.timescale = 0;
    auto analysis
        = analysis_of({ event(Kind::Move, 0.5f, 0.5f, 0), flat, timeless, event(Kind::Move, 0.5f, 0.5f, 1100) });
    EXPECT_EQ(analysis.positions, (std::vector<TimedPoint> { { 0.0, { 0.5f, 0.5f } }, { 1.1, { 0.5f, 0.5f } } }));
    // The last move comes 1.1 s after the first, yet finds it in the window: no event with a
    // position came between them to push it out.
    EXPECT_EQ(analysis.anchors, (std::vector<TimedPoint> { { 1.1, { 0.5f, 0.5f } } }));
    EXPECT_EQ(analysis.presses, (std::vector<TimedPress> { { 1.0, true } }));
    EXPECT_EQ(analysis.shapes, (std::vector<TimedShape> { { 0.0, CursorShape::Arrow } }));
}

TEST_F(AnalyzerTest, TrackErrors)
{
    std::vector<CursorEvent> const events { event(Kind::ButtonDown, 0.5f, 0.5f, 0), event(Kind::Move, 0.2f, 0.2f, 500) };
    // Analyzed before the track is written again under the same path; the result holds its own
    // lists and does not depend on the file any more.
    auto whole = analysis_of(events);

    // A cut-off last record reads like the track without it.
    auto cut = analyze(write(events, std::string("\0\0\0\x1E\x03\x41", 6)));
    // The events before the cut are kept and no error is raised, unlike the complete but malformed
    // record further down.
    ASSERT_TRUE(cut) << cut.error().to_string();
    EXPECT_EQ(cut->positions, whole.positions);
    EXPECT_EQ(cut->anchors, whole.anchors);

    // Spoils the first byte of an otherwise valid event, which the reader then refuses as a kind.
    // The two good events ahead of it do not save the analysis.
    auto body = cursor::encode_event(events[0]);
    body[0] = 0;
    auto unknown = analyze(write(events, std::string("\0\0\0\x1E", 4) + std::string(body.begin(), body.end())));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Unknown cursor event kind");

    // The system's own message for a missing file comes through unchanged.
    auto missing = analyze(m_dir / "missing.cursor");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No such file or directory");

    auto path = m_dir / "v2.cursor";
    // The length is passed because the literal begins with a zero byte; without it the string
    // would come out empty.
    test_support::write_file(path, std::string("\0\0\0\x02", 4));
    auto version = analyze(path);
    ASSERT_FALSE(version);
    // The version is checked before any event is read, so a file with nothing after its version is
    // enough here.
    EXPECT_EQ(version.error().to_string(), "Unsupported version: 2");
}

}
}
