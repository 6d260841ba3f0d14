// Values a page sends that no later step can use, in the page's JSON form:
// each is refused in words and changes nothing, while the values at the ends
// of each range pass. A stored project that holds such values opens with
// them brought into range.

#include "timeline_fixture.hpp"

#include <zevrat/store/bounds.hpp>
#include <zevrat/store/command.hpp>
#include <zevrat/store_persistence/testing/reopen.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <limits>

namespace zevrat::store_handlers::testing {
namespace {

    // The default scope of `command`. The builders for media, takes, scenes and sources pass a
    // narrower one.
    std::string const project_scope = R"({"kind":"Project","project_id":"p"})";

    // Wraps the members of a kind object, given without their braces, into the text of a full
    // command. The builders below take numbers as text, so that a case can write values such as
    // 1e-320, or null, exactly as they should stand in the JSON.
    std::string command(std::string kind, std::string const& scope = project_scope)
    {
        return fmt::format(R"({{"kind":{{{}}},"scope":{}}})", kind, scope);
    }

    // Writes the two ends as given, so a case can build a range that ends before it starts.
    std::string range(std::string const& start, std::string const& end)
    {
        return fmt::format(R"({{"start":{{"kind":"Absolute","project_time":{}}},)"
                           R"("end":{{"kind":"Absolute","project_time":{}}},"source":null}})",
            start, end);
    }

    std::string render_target(std::string const& width, std::string const& height)
    {
        return command(fmt::format(
            R"("kind":"project.render_target.update","target":{{"template":null,"width":{},"height":{}}})", width,
            height));
    }

    std::string volume(std::string const& value)
    {
        // Selects the segment aM of scene A, an audio clip.
        return command(fmt::format(R"("kind":"project.timeline.audio.volume.update","volume":{},)"
                                   R"("selection":[{{"scene_id":"A","segment_id":"aM"}}])",
            value));
    }

    std::string zoom_for_range(std::string const& start, std::string const& end, std::string const& factor)
    {
        return command(fmt::format(R"("kind":"project.timeline.screen_zoom.create_for_range","range":{},)"
                                   R"("screen_zoom":{{"zoom_factor":{},"focus_point":null}})",
            range(start, end), factor));
    }

    std::string zoom_update(std::string const& factor)
    {
        // Aims at Z1, a zoom segment that the project already has, whereas `zoom_for_range`
        // creates a new one.
        return command(fmt::format(R"("kind":"project.timeline.screen_zoom.update_for_selection",)"
                                   R"("selection":[{{"scene_id":"A","segment_id":"Z1"}}],)"
                                   R"("screen_zoom":{{"zoom_factor":{},"reset_zoom_factor":null,)"
                                   R"("focus_point":null,"reset_focus_point":null}})",
            factor));
    }

    std::string layout_for_range(std::string const& start, std::string const& end)
    {
        return command(fmt::format(R"("kind":"project.timeline.layout.update_for_range","range":{},)"
                                   R"("layout":{{"kind":"ScreenFullscreen","screen_source":null}},"select_segment":null)",
            range(start, end)));
    }

    // `value` may be the word null, which becomes a JSON null and asks for the duration to be
    // cleared.
    std::string media_duration(std::string const& value)
    {
        return command(fmt::format(R"("kind":"media.duration.update","duration":{})", value),
            R"({"kind":"Media","media_id":"mS","project_id":"p"})");
    }

    // Adds the take tN with one media to scene A. The name goes between quotes unescaped, so it
    // must not hold quotes or backslashes. The default media duration of 4 is in range, which
    // leaves the name or the times as the reason for a refusal.
    std::string take_create(std::string const& name, std::string const& started, std::string const& ended,
        std::string const& media_duration = "4")
    {
        return command(fmt::format(R"("kind":"take.create","take":{{"id":"tN","name":"{}","started_at":{},)"
                                   R"("ended_at":{},"clips":{{}}}},"medias":[{{"id":"mN","kind":{{"kind":"Video"}},)"
                                   R"("status":{{"kind":"Recording"}},"source":"s","project_source":"screen",)"
                                   R"("duration":{},"transcription_status":null,"hidden_cursor":null,)"
                                   R"("location":null,"cursor_tracking_location":null}}])",
                           name, started, ended, media_duration),
            R"({"kind":"Scene","scene_id":"A","project_id":"p"})");
    }

    // A new scene after C that brings a take of its own.
    std::string scene_create(std::string const& take_name, std::string const& ended)
    {
        // The take always starts at 10, so an end of 20 passes and an end of 5 is refused. The
        // scene's own name is null, so a refusal over a name is about the take's.
        return command(fmt::format(R"("kind":"project.scene.create","scene":{{"id":"sN","seq":"","name":null,)"
                                   R"("script":null,"last_script_update":null,"takes":{{"tX":{{"id":"tX",)"
                                   R"("name":"{}","started_at":10,"ended_at":{},"clips":{{}}}}}},)"
                                   R"("timeline":{{"segments":{{}}}}}},"after":"C","before":null)",
            take_name, ended));
    }

    // Ends the take tA, whose start the fixture sets to 1700000000; an end below that is refused.
    std::string take_ended(std::string const& value)
    {
        return command(fmt::format(R"("kind":"take.ended_at.update","ended_at":{})", value),
            R"({"kind":"Take","scene_id":"A","take_id":"tA","project_id":"p"})");
    }

    // Sends the same screen region through one of two commands: "binding" picks the binding
    // update, and any other `kind` the preferred configuration. The cases split between the two,
    // so both paths have to check the region.
    std::string region(std::string const& kind, std::string const& x, std::string const& y, std::string const& width,
        std::string const& height)
    {
        auto configuration
            = fmt::format(R"({{"kind":"Screen","region":{{"x":{},"y":{},"width":{},"height":{}}}}})", x, y, width, height);
        auto payload = kind == "binding"
            ? fmt::format(R"("kind":"project.source.binding.update","source":null,"configuration":{})", configuration)
            : fmt::format(
                R"("kind":"project.source.preferred_source_configuration.update","configuration":{})", configuration);
        return command(payload, R"({"kind":"ProjectSource","project_source_id":"screen","project_id":"p"})");
    }

    std::string recent_project(std::string const& name)
    {
        // Written out in full and not through `command`, since this text has no scope member.
        return fmt::format(R"({{"kind":{{"kind":"app.activity.recent_projects.insert","project":)"
                           R"({{"id":"r","name":"{}","path":"/r","last_opened_at":1}}}}}})",
            name);
    }

    // Sends commands as JSON text, so each one passes the reader before it reaches the handlers.
    struct PageTest : TimelineTest {
        PageTest()
        {
            auto project = timeline_project();
            // Gives tA a known start before the project goes into the store. The cases for the
            // take's end depend on it: 1700000000 equals the start and passes, while 1e-320 lies
            // before it.
            project.scenes.at("A").takes.at("tA").started_at = 1700000000;
            reset(std::move(project));
        }

        Result<void> send(std::string const& text)
        {
            auto read = commands::read_command_text(text);
            // The prefix keeps a text that cannot be read apart from a command that was read and
            // refused. A typing error in a builder then fails the comparison of words and does not
            // pass for a refusal.
            if (!read)
                return Error("unread: " + read.error().message());
            return runtime->block_on(manager.handle_command(std::move(*read)));
        }
    };

    // Sends each bad value to the same store and compares the full refusal and the tree. A refused
    // command changes nothing, so the cases do not depend on each other; the accepted values
    // follow in a second loop and do change the project.
    TEST_F(PageTest, ValuesNoLaterStepCanUseAreRefusedInWords)
    {
        // Plain ASCII, so its 5000 bytes are also 5000 characters.
        std::string const long_name(5000, 'n');
        // Shared by timeline positions and media durations. The start and end of a take have a
        // wider range and their own words.
        std::string const seconds_range = "it must be a number of seconds from 0 to 10000000";
        struct Case {
            std::string text;
            std::string refusal;
        };
        // Some values sit just outside a range, such as 8193 and 20.5, and others near the ends of
        // what a double can hold. 1e-320 is above zero yet below the lowest zoom factor of 1, so a
        // check for a positive number alone would let it through. As a take's end it lies in the
        // range of seconds and is refused only for being before the start. The refusals print
        // numbers in their own form: 1e308 is shown as 1e+308.
        Case const cases[] = {
            { render_target("100000", "100000"),
                "Render target of 100000x100000 refused: its width and height must be at most 8192 pixels" },
            { render_target("8193", "720"),
                "Render target of 8193x720 refused: its width and height must be at most 8192 pixels" },
            { render_target("0", "720"), "Render target of 0x720 refused: its width and height must be positive" },
            { volume("1e308"), "Volume 1e+308 refused: it must be a number from -100 to 20" },
            { volume("-1e308"), "Volume -1e+308 refused: it must be a number from -100 to 20" },
            { volume("20.5"), "Volume 20.5 refused: it must be a number from -100 to 20" },
            { zoom_update("1e-320"), "Zoom factor 1e-320 refused: it must be a number from 1 to 20" },
            { zoom_update("-1"), "Zoom factor -1 refused: it must be a number from 1 to 20" },
            { zoom_update("0"), "Zoom factor 0 refused: it must be a number from 1 to 20" },
            { zoom_update("1e308"), "Zoom factor 1e+308 refused: it must be a number from 1 to 20" },
            { zoom_for_range("0.5", "1", "1e-320"), "Zoom factor 1e-320 refused: it must be a number from 1 to 20" },
            { zoom_for_range("1", "-0.5", "2"), "Timeline position -0.5 refused: " + seconds_range },
            { zoom_for_range("1", "0.5", "2"), "Range refused: it ends at 0.5 s, before its start at 1 s" },
            { layout_for_range("3", "1.5"), "Range refused: it ends at 1.5 s, before its start at 3 s" },
            { layout_for_range("-922337203685478", "1"), "Timeline position -922337203685478 refused: " + seconds_range },
            { layout_for_range("1", "9.2e18"), "Timeline position 9.2e+18 refused: " + seconds_range },
            { media_duration("-1"), "Media duration -1 refused: " + seconds_range },
            { media_duration("1e308"), "Media duration 1e+308 refused: " + seconds_range },
            { media_duration("-9.2e18"), "Media duration -9.2e+18 refused: " + seconds_range },
            // A known duration is not cleared: the reopened project would
            // show it again.
            { media_duration("null"), "Media duration null refused: " + seconds_range },
            { take_create(long_name, "10", "null"),
                "Take name refused: it has 5000 characters, more than the 1000 a name may have" },
            { take_create("t", "-1e308", "1e-320"),
                "Take start -1e+308 refused: it must be a number of seconds from 0 to 100000000000" },
            { take_create("t", "10", "1e-320"), "Take end 1e-320 refused: it is before the take's start at 10" },
            { take_create("t", "10", "20", "-1"), "Media duration -1 refused: " + seconds_range },
            { scene_create(long_name, "20"),
                "Take name refused: it has 5000 characters, more than the 1000 a name may have" },
            { scene_create("t", "5"), "Take end 5 refused: it is before the take's start at 10" },
            { take_ended("1e-320"), "Take end 1e-320 refused: it is before the take's start at 1700000000" },
            { take_ended("1e308"), "Take end 1e+308 refused: it must be a number of seconds from 0 to 100000000000" },
            { region("preferred", "0", "0", "1", "0"),
                "Screen region 1x0 at (0, 0) refused: its width and height must be positive" },
            { region("binding", "-5", "-5", "100000", "100000"),
                "Screen region 100000x100000 at (-5, -5) refused: its width and height must be at most 16384 pixels" },
            { region("preferred", "2147483647", "0", "10", "10"),
                "Screen region 10x10 at (2147483647, 0) refused: its corner must lie within 16384 pixels of the "
                "screen's" },
            { recent_project(long_name),
                "Project name refused: it has 5000 characters, more than the 1000 a name may have" },
        };
        for (auto const& c : cases) {
            // Cut to 200 characters, because the texts with a long name run to more than 5000.
            SCOPED_TRACE(c.text.substr(0, 200));
            auto const before = store().root;
            auto refused = send(c.text);
            // Stops the test if a command got through, since there would be no error to read on
            // the next line.
            ASSERT_TRUE(refused.is_error());
            EXPECT_EQ(refused.error().message(), c.refusal);
            EXPECT_EQ(store().root, before) << "a refused command changed the tree";
        }

        // The ends of each range pass.
        std::string const kept[] = {
            render_target("8192", "8192"),
            volume("20"),
            volume("-100"),
            zoom_update("20"),
            zoom_update("1"),
            zoom_for_range("0.5", "1", "2.5"),
            layout_for_range("1", "1.5"),
            media_duration("10000000"),
            take_create("t", "10", "10", "0"),
            scene_create("t", "20"),
            take_ended("1700000000"),
            region("preferred", "-16384", "0", "16384", "1"),
            recent_project(std::string(1000, 'n')),
        };
        // These commands run one after another on one store and their changes add up, so what is
        // read after the loop is the state left by the last command for each value.
        for (auto const& text : kept) {
            SCOPED_TRACE(text.substr(0, 200));
            auto passed = send(text);
            // The message is evaluated only when the expectation fails, so `error()` is not called
            // on a success. EXPECT lets the remaining texts run after a failure.
            EXPECT_TRUE(passed) << passed.error().message();
        }
        auto const after = project();
        EXPECT_EQ(after.render_target.width, 8192);
        // The same moment as the take's start: an end may equal the start but not come before it.
        EXPECT_EQ(after.scenes.at("A").takes.at("tA").ended_at, 1700000000.0);
        // Start and end are both 10, so a take of no length is accepted as well.
        EXPECT_EQ(after.scenes.at("A").takes.at("tN").ended_at, 10.0);
    }

    // A known duration cleared by the page is refused: the store shows the
    // duration the project keeps, before a save and after the reopen.
    TEST_F(PageTest, AMediaDurationIsNotClearedAndReopensAsShown)
    {
        auto const before = project().medias.at("mS").duration;
        // Without a known duration in the fixture's project, there would be nothing to clear and
        // the comparisons below would prove little.
        ASSERT_TRUE(before.has_value());
        ASSERT_FALSE(send(media_duration("null"))) << "the table above has its words";
        EXPECT_EQ(project().medias.at("mS").duration, before);

        test_support::TempDir dir;
        // Saves the project as the store holds it after the refusal, then reads it back from disk.
        auto loaded = store_persistence::testing::saved_and_reopened(project(), dir / "project.zvproj");
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->medias.at("mS").duration, before);
    }

    // A project saved with values an older or faulty page let through opens
    // with each brought into range, and a value already in range is kept as
    // it is.
    TEST_F(PageTest, AStoredProjectWithSuchValuesOpensBounded)
    {
        using Kind = SceneTimelineSegmentKind;
        // NaN is not equal to itself, so the test cannot look for it after the reopen and instead
        // expects what replaces it.
        double const nan = std::numeric_limits<double>::quiet_NaN();
        // The values are written straight into the project and not sent as commands, because a
        // command carrying them would be refused.
        auto project = timeline_project();
        auto& a = project.scenes.at("A");
        auto& segments = a.timeline.segments;
        segments.at("L1").duration = -1.5;
        segments.at("L2").duration = -922337203685478;
        segments.at("Z1").duration = -2.5;
        // Two faults in one zoom: the factor is below 1, and the focus point has a NaN for x and a
        // 2 for y. They are mended one by one, to a factor of 1, an x of 0.5 and a y of 1, and the
        // focus point itself is kept.
        segments.at("Z1").kind = Kind::ScreenZoom { ScreenZoom { 1e-320, ScreenZoomFocusPoint::Position { nan, 2 } } };
        segments.at("aM").kind.get_if<Kind::AudioClip>()->volume_filter = 1e308;
        // Within -100 to 20, so it must come back as it is. It shows that bounding does not reset
        // a negative volume.
        project.scenes.at("B").timeline.segments.at("aB").kind.get_if<Kind::AudioClip>()->volume_filter = -3.5;
        // Three media, three outcomes: the negative duration becomes 0, the huge one the longest
        // allowed, and the NaN no duration at all, since it has no nearest value in range.
        project.medias.at("mS").duration = -1;
        project.medias.at("mM").duration = 9.2e18;
        project.medias.at("mB").duration = nan;
        auto& take = a.takes.at("tA");
        // The start is raised to 0, and the end is then still after it. So 1e-320 is kept
        // unchanged, though as a command it was refused against a later start.
        take.started_at = -1e308;
        take.ended_at = 1e-320;
        // Both times are in range by themselves, but the end of 10 comes before the start. The end
        // is moved up to the start, and the start stays.
        project.scenes.at("B").takes.at("tB").started_at = 1700000000;
        project.scenes.at("B").takes.at("tB").ended_at = 10;
        // The region has no height. Only the region is dropped on opening; the configuration
        // remains a screen one without a region.
        project.sources.at("screen").preferred_source_configuration
            = SourceConfiguration::Screen { ScreenRegion { 0, 0, 1, 0 } };
        // The last value is negative, and here the whole configuration goes, unlike the screen's,
        // which loses just its region.
        project.sources.at("camera").preferred_source_configuration
            = SourceConfiguration::Camera { 1920, 1080, -30 };

        test_support::TempDir dir;
        auto loaded = store_persistence::testing::saved_and_reopened(project, dir / "project.zvproj");
        ASSERT_TRUE(loaded) << loaded.error().message();
        auto const& got = loaded->scenes.at("A").timeline.segments;
        // Each negative duration becomes 0, whether it was -1.5 or hugely below zero, and the
        // segments themselves stay in the timeline.
        EXPECT_EQ(got.at("L1").duration, 0);
        EXPECT_EQ(got.at("L2").duration, 0);
        EXPECT_EQ(got.at("Z1").duration, 0);
        // Not changed above, so it shows that a valid duration passes through the save and the
        // reopen.
        EXPECT_EQ(got.at("vS").duration, 4);
        auto const& zoom = *got.at("Z1").kind.get_if<Kind::ScreenZoom>()->screen_zoom;
        EXPECT_EQ(zoom.zoom_factor, 1.0);
        auto const& focus = *zoom.focus_point->get_if<ScreenZoomFocusPoint::Position>();
        EXPECT_EQ(focus.x_ratio, 0.5);
        EXPECT_EQ(focus.y_ratio, 1.0);
        // 1e308 comes down to 20, the top of the range that the volume command accepts.
        EXPECT_EQ(got.at("aM").kind.get_if<Kind::AudioClip>()->volume_filter, 20.0);
        EXPECT_EQ(
            loaded->scenes.at("B").timeline.segments.at("aB").kind.get_if<Kind::AudioClip>()->volume_filter, -3.5);
        EXPECT_EQ(loaded->medias.at("mS").duration, 0.0);
        // Compared with the constant itself, so this line holds if the limit changes.
        EXPECT_EQ(loaded->medias.at("mM").duration, bounds::longest_seconds);
        EXPECT_EQ(loaded->medias.at("mB").duration, std::nullopt);
        // Left as the fixture made it, as a counterpart to the three that were mended.
        EXPECT_EQ(loaded->medias.at("mC").duration, 10.0);
        EXPECT_EQ(loaded->scenes.at("A").takes.at("tA").started_at, 0.0);
        // An exact comparison: the tiny end is neither rounded to 0 nor replaced by the start.
        EXPECT_EQ(loaded->scenes.at("A").takes.at("tA").ended_at, 1e-320);
        EXPECT_EQ(loaded->scenes.at("B").takes.at("tB").ended_at, 1700000000.0);
        auto const& screen = loaded->sources.at("screen").preferred_source_configuration;
        // The configuration must still be there before the next line looks into it.
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->get_if<SourceConfiguration::Screen>()->region, std::nullopt);
        EXPECT_EQ(loaded->sources.at("camera").preferred_source_configuration, std::nullopt);

        // The bounded project is one the store takes and plays on with.
        open(*loaded);
        // Goes to aM, and the zoom update after it to Z1. Both segments had a value brought into
        // range above, so the commands show that they can still be edited.
        EXPECT_TRUE(send(volume("0")));
        EXPECT_TRUE(send(zoom_update("2")));
    }

}
}
