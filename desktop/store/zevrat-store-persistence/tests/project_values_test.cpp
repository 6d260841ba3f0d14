/*
 * Checks how a Project gets into and out of a SQLite project file, and how a kept copy is brought
 * level with the project it was taken from. Every test builds its data with every_variant_project,
 * whose generated ids (g0 to g12, src-0 to src-3, m0 to m5) are spelled out in SQL, expected text
 * and patches, so the order of its lists matters to the tests too. The save tests write through a
 * store and then judge the result by loading it, by querying it with the sqlite3 shell or by
 * comparing raw bytes. The refresh tests touch no file: they compare the records of the copy with
 * those of the project.
 */
#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/types.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_persistence/project.hpp>
#include <zevrat/store_persistence/testing/sample_project.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "open_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zevrat::store_persistence {
namespace {

    using namespace store;
    using test_support::sqlite3_shell;
    using test_support::TempDir;
    using store_persistence_tests::open_store;
    using test_support::read_file;
    using Seg = SceneTimelineSegmentKind;

    // A project whose JSON columns hold every variant of every persisted form.
    Project every_variant_project()
    {
        Project project = new_project();
        project.id = "p";
        // Quotes and a non-ASCII letter show that text comes back unchanged whatever escaping or
        // encoding it passes through.
        project.name = "Every \"variant\" é";

        Scene scene;
        scene.id = "s1";
        scene.seq.value = "a0";
        scene.name = "Intro";
        // The text mixes a set mark with explicit nulls, so both forms of an optional mark are
        // covered. value() takes the parse for granted, so the literal has to stay valid RichText.
        scene.script = json::from_text<rich_text::RichText>(
            R"({"selection":{"start":1,"end":2},"content":[{"type":"paragraph","content":[{"type":"text","text":"Hi","bold":true,"italic":null,"code":null,"strike":null}]}]})")
                           .value();
        // The times carry fractions, .25 and .5, so a column or conversion that cut them to whole
        // seconds would fail the round trip.
        Take take { "t1", "Take", 1700000000.25, 1700000009.5, {} };
        take.clips["c1"] = Clip { "c1", "m0", "src-0", 0.5, 3.25 };
        // The counterpart of c1: a zero offset and no last value, so that zero and absent are both
        // stored and must not be confused.
        take.clips["c2"] = Clip { "c2", "m1", "src-1", 0, std::nullopt };
        scene.takes["t1"] = take;
        // The sparse take: no name, no second time and no clips, which must come back as absent
        // and empty.
        scene.takes["t2"] = Take { "t2", std::nullopt, 3, std::nullopt, {} };

        LayoutSource camera { VideoContentKind::Camera, 1 };
        // The position in this list becomes the segment id in the loop below: the AudioClip with
        // defaults is at index 3, hence g3, and the ScreenZoom with a cursor focus is g11. Other
        // tests pick g1, g3, g6, g7 and g11 by name, so new variants belong at the end.
        std::vector<Seg> kinds {
            Seg(Seg::VideoClip { "s1", "t1", "c1", 0.5, "g", VideoContentKind::Screen }),
            Seg(Seg::VideoClip { "s1", "t1", "c1", 0, std::nullopt, std::nullopt }),
            Seg(Seg::AudioClip {
                "s1", "t1", "c2", 1.5, "g", 0.5, 0.25, NoiseCancellingMode::Quality, AudioContentKind::Microphone }),
            Seg(Seg::AudioClip { "s1", "t1", "c2", 0 }),
            Seg(Seg::Layout {}),
            Seg(Seg::Layout {
                LayoutKind(LayoutKind::Custom { { CustomLayoutSource { "src-0", 1, -2, 300, 200, 8, false } } }) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::CameraFullscreen { camera }) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::ScreenFullscreen {}) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::ScreenWithCameraCorner { LayoutSource { {}, 0 }, camera }) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::ScreenWithCameraSide { std::nullopt, camera }) }),
            Seg(Seg::ScreenZoom {}),
            Seg(Seg::ScreenZoom { ScreenZoom { 2.0, ScreenZoomFocusPoint(ScreenZoomFocusPoint::Cursor {}) } }),
            Seg(Seg::ScreenZoom {
                ScreenZoom { std::nullopt, ScreenZoomFocusPoint(ScreenZoomFocusPoint::Position { 0.25, 0.75 }) } }),
        };
        // The index also varies the plain columns. For i = 3 the segment g3 starts at 1.5, has its
        // flag set (3 % 2 is 1), has no group (3 % 3 is 0) and holds the integer 0; for i = 4, g4
        // starts at 2.0 with the flag clear, a group and the integer 1. The integer runs from -3
        // to 9, so negative values are stored as well.
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            auto id = "g" + std::to_string(i);
            scene.timeline.segments[id] = SceneTimelineSegment { id, 0.5 * double(i), 0.5, kinds[i], i % 2 == 1,
                i % 3 ? std::optional<std::string>("group") : std::nullopt, int(i) - 3, 1700000000.0 + double(i) };
        }
        project.scenes["s1"] = scene;
        // A scene with nothing but an id and a seq covers the absent script and the empty takes
        // and timeline.
        Scene empty;
        empty.id = "s2";
        empty.seq.value = "a1";
        project.scenes["s2"] = empty;

        std::vector<SourceKind> source_kinds { SourceKind(SourceKind::Camera {}), SourceKind(SourceKind::Microphone {}),
            SourceKind(SourceKind::Screen { false }), SourceKind(SourceKind::Screen { true }) };
        // Paired with source_kinds by index, so both lists need the same length: the loop below
        // runs to the size of source_kinds and reads configurations unchecked. The microphone,
        // src-1, gets none; src-2 and src-3 are screens without and with a region.
        std::vector<std::optional<SourceConfiguration>> configurations {
            SourceConfiguration(SourceConfiguration::Camera { 1280, 720, 29.97 }), std::nullopt,
            SourceConfiguration(SourceConfiguration::Screen {}),
            SourceConfiguration(SourceConfiguration::Screen { ScreenRegion { 0, 10, 640, 480 } })
        };
        for (std::size_t i = 0; i < source_kinds.size(); ++i) {
            auto id = "src-" + std::to_string(i);
            ProjectSource source;
            source.id = id;
            source.seq.value = "b" + std::to_string(i);
            source.name = "Source " + std::to_string(i);
            source.kind = source_kinds[i];
            // Only src-1 is disabled.
            source.enabled = i != 1;
            // One source has affinities, with a non-ASCII entry among them; the others keep the
            // empty list, which is stored as [] and not as NULL.
            if (i == 0)
                source.preferred_source_affinities = { "display:0", "ü" };
            source.preferred_source_configuration = configurations[i];
            project.sources[id] = source;
        }

        // One segment has two tokens and one has none. The leading space of " a" is part of the
        // token and must survive.
        Transcription transcription { { TranscriptionSegment { { { " a", 0, 0.5 }, { "b", 0.5, 1 } } },
            TranscriptionSegment {} } };
        std::vector<MediaStatus> statuses { MediaStatus(MediaStatus::Recording {}), MediaStatus(MediaStatus::Ready {}),
            MediaStatus(MediaStatus::Recovering { 0.5 }), MediaStatus(MediaStatus::Error { "lost" }) };
        // The length of this list sets the number of medias, six, and the index ties each entry to
        // an id: m3 is the one with a finished transcription, which later tests rely on.
        std::vector<std::optional<TranscriptionStatus>> transcriptions { std::nullopt,
            TranscriptionStatus(TranscriptionStatus::Pending {}),
            TranscriptionStatus(TranscriptionStatus::Pending { 0.25 }),
            TranscriptionStatus(TranscriptionStatus::Success { transcription }),
            TranscriptionStatus(TranscriptionStatus::Failed { "model" }),
            TranscriptionStatus(TranscriptionStatus::Cancelled {}) };
        for (std::size_t i = 0; i < transcriptions.size(); ++i) {
            auto id = "m" + std::to_string(i);
            Media media;
            media.id = id;
            media.kind = i % 2 ? MediaKind::Audio : MediaKind::Video;
            // There are four statuses for six medias, so they repeat: m4 is Recording again and m5
            // Ready.
            media.status = statuses[i % statuses.size()];
            media.source = "device";
            // Wraps around the four sources made above, so each media names a source that exists:
            // m4 belongs to src-0 and m5 to src-1.
            media.project_source = "src-" + std::to_string(i % 4);
            media.duration = i % 2 ? std::optional<double>(10.5) : std::nullopt;
            media.transcription_status = transcriptions[i];
            // Goes through all three states of an optional bool: absent for m0 and m3, true for m1
            // and m4, false for m2 and m5.
            media.hidden_cursor = i % 3 == 0 ? std::nullopt : std::optional<bool>(i % 3 == 1);
            project.medias[id] = media;
        }
        return project;
    }

    // Every saved field comes back; the fields no column holds come back as in
    // a new project.
    TEST(ProjectValues, SaveThenLoadGivesEveryVariantBack)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        auto project = every_variant_project();
        ASSERT_TRUE(store.save(project));
        auto loaded = store.load();
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_TRUE(*loaded == project);

        // Sets fields that have no column. Since project still has them at their defaults, loading
        // must give a value equal to project and not to unsaved; a field that gained a column
        // would show up here.
        auto unsaved = project;
        unsaved.closing = true;
        unsaved.active_scene = "s1";
        unsaved.scenes["s1"].last_script_update = 5;
        unsaved.medias["m1"].location = "/x.wav";
        unsaved.medias["m1"].cursor_tracking_location = "/x.cursor";
        unsaved.sources["src-0"].binded_source = "cam";
        ASSERT_TRUE(store.save(unsaved));
        loaded = store.load();
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_TRUE(*loaded == project);
        // Two saves have gone over the same file by now, so this also covers the structure left by
        // overwriting. The shell prints a single ok line for a sound database.
        EXPECT_EQ(sqlite3_shell(file, "PRAGMA integrity_check"), "ok\n");
    }

    // The JSON columns hold the compact persisted forms.
    TEST(ProjectValues, ColumnsHoldTheCompactForms)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        ASSERT_TRUE(store.save(every_variant_project()));
        // The shell separates columns with | and prints NULL as nothing, so the line of m0 ends in
        // a bare | for its absent transcription status. Floating values keep a decimal point even
        // when whole, as in 0.0 and 1.0.
        EXPECT_EQ(sqlite3_shell(file,
                      "SELECT id, kind, status, transcription_status FROM medias WHERE id IN "
                      "('m0', 'm2', 'm3') ORDER BY id"),
            "m0|{\"kind\":\"Video\"}|{\"kind\":\"Recording\"}|\n"
            "m2|{\"kind\":\"Video\"}|{\"kind\":\"Recovering\",\"progress\":0.5}|{\"kind\":\"Pending\",\"progress\":0."
            "25}\n"
            "m3|{\"kind\":\"Audio\"}|{\"kind\":\"Error\",\"error\":\"lost\"}|{\"kind\":\"Success\",\"transcription\":{"
            "\"segments\":[{\"tokens\":[{\"text\":\" a\",\"start\":0.0,\"end\":0.5},{\"text\":\"b\",\"start\":0.5,"
            "\"end\":1.0}]},{\"tokens\":[]}]}}\n");
        // An absent configuration, as for src-1, is a NULL column, while a screen without a region
        // is JSON with an explicit null region. The ü is stored as it is and not as an escape.
        EXPECT_EQ(sqlite3_shell(file,
                      "SELECT id, kind, preferred_source_affinities, preferred_source_configuration FROM "
                      "project_sources ORDER BY id"),
            "src-0|{\"kind\":\"Camera\"}|[\"display:0\",\"ü\"]|{\"kind\":\"Camera\",\"width\":1280,\"height\":720,"
            "\"framerate\":29.97}\n"
            "src-1|{\"kind\":\"Microphone\"}|[]|\n"
            "src-2|{\"kind\":\"Screen\",\"is_window\":false}|[]|{\"kind\":\"Screen\",\"region\":null}\n"
            "src-3|{\"kind\":\"Screen\",\"is_window\":true}|[]|{\"kind\":\"Screen\",\"region\":{\"x\":0,\"y\":10,"
            "\"width\":640,\"height\":480}}\n");
        // Ids sort as text, so the rows come back as g11, g3, g6: the zoom, then the audio clip,
        // then the layout. Absent optional fields of these forms are written as null and not left
        // out.
        EXPECT_EQ(
            sqlite3_shell(file, "SELECT kind FROM scene_timeline_segments WHERE id IN ('g3', 'g6', 'g11') ORDER BY id"),
            "{\"kind\":\"ScreenZoom\",\"screen_zoom\":{\"kind\":\"PersistedScreenZoom\",\"zoom_factor\":2.0,"
            "\"focus_point\":{\"kind\":\"Cursor\"}}}\n"
            "{\"kind\":\"AudioClip\",\"scene_id\":\"s1\",\"take_id\":\"t1\",\"clip_id\":\"c2\",\"clip_start\":0.0,"
            "\"volume_filter\":null,\"noise_cancelling_filter\":null,\"noise_cancelling_mode\":null,"
            "\"collapse_group_id\":null,\"content_kind\":null}\n"
            "{\"kind\":\"Layout\",\"layout_kind\":{\"kind\":\"CameraFullscreen\",\"camera_source\":{\"content_kind\":{"
            "\"kind\":\"Camera\"},\"layer_index\":1},\"camera_position\":null,\"camera_size\":null,\"camera_radius\":"
            "null}}\n");
    }

    // What a load makes of JSON columns that hold NULL or something else than
    // the writer wrote.
    TEST(ProjectValues, JsonColumnReadingRules)
    {
        // One edit made to a saved file behind the store's back, with either the changed project
        // or the error that the next load must give.
        struct Case {
            std::string_view name;
            std::string_view sql;
            // Turns a copy of the baseline into the project the load should return. It is null in
            // the cases that set an error and must be set in all others, since calling an empty
            // std::function throws.
            std::function<void(Project&)> expect;
            std::string_view error; // Set when the load must fail with this text.
        };
        // An error text names the place where reading stopped. For {"kind":"Paused"} the closing
        // quote of Paused is the 16th character, hence column 16; the empty text gives column 0.
        Case const cases[] = {
            { "a NULL kind is the empty text, which is no JSON", "UPDATE medias SET kind = NULL WHERE id = 'm1'",
                nullptr, "EOF while parsing a value at line 1 column 0" },
            { "a NULL status too", "UPDATE medias SET status = NULL WHERE id = 'm1'", nullptr,
                "EOF while parsing a value at line 1 column 0" },
            { "a NULL segment kind too", "UPDATE scene_timeline_segments SET kind = NULL WHERE id = 'g1'", nullptr,
                "EOF while parsing a value at line 1 column 0" },
            { "a NULL source kind too", "UPDATE project_sources SET kind = NULL WHERE id = 'src-1'", nullptr,
                "EOF while parsing a value at line 1 column 0" },
            { "NULL optional JSON columns read as absent or empty",
                "UPDATE medias SET transcription_status = NULL WHERE id = 'm3'; UPDATE project_sources SET "
                "preferred_source_affinities = NULL, preferred_source_configuration = NULL WHERE id = 'src-0'; "
                "UPDATE scenes SET script = NULL",
                [](Project& p) {
                    p.medias["m3"].transcription_status.reset();
                    p.sources["src-0"].preferred_source_affinities.clear();
                    p.sources["src-0"].preferred_source_configuration.reset();
                    // The SQL clears the script of both scenes, but s2 never had one, so s1 alone
                    // needs changing here.
                    p.scenes["s1"].script.reset();
                } },
            { "a stored null progress reads as NaN",
                "UPDATE medias SET status = '{\"kind\":\"Recovering\",\"progress\":null}' WHERE id = 'm2'",
                [](Project& p) {
                    p.medias["m2"].status = MediaStatus(MediaStatus::Recovering { 42 }); // Checked apart below.
                } },
            { "an unknown variant", "UPDATE medias SET status = '{\"kind\":\"Paused\"}' WHERE id = 'm1'", nullptr,
                "unknown variant `Paused`, expected one of `Recording`, `Ready`, `Recovering`, `Error` at line 1 "
                "column 16" },
            { "a script that is no JSON", "UPDATE scenes SET script = 'x' WHERE id = 's1'", nullptr,
                "expected value at line 1 column 1" },
            { "affinities of another type", "UPDATE project_sources SET preferred_source_affinities = '{}'", nullptr,
                "invalid type: map, expected a sequence at line 1 column 0" },
            { "geometry of a stored layout is dropped",
                "UPDATE scene_timeline_segments SET kind = "
                "'{\"kind\":\"Layout\",\"layout_kind\":{\"kind\":\"CameraFullscreen\",\"camera_radius\":12,"
                "\"camera_size\":{\"width\":null,\"height\":2}}}' WHERE id = 'g7'",
                [](Project& p) {
                    // g7 was a ScreenFullscreen layout before the update. The stored JSON gives a
                    // radius and a size but no camera_source, and the load must equal a default
                    // CameraFullscreen: the geometry is ignored and the missing source is no
                    // error.
                    p.scenes["s1"].timeline.segments["g7"].kind
                        = Seg(Seg::Layout { LayoutKind(LayoutKind::CameraFullscreen {}) });
                } },
        };
        auto baseline = every_variant_project();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new directory and file for each case, so that an edit made by one case can't reach
            // the next.
            TempDir dir;
            auto file = dir / "project.zvproj";
            auto store = open_store(file);
            ASSERT_TRUE(store.save(baseline));
            // The shell helper passes the statement in double quotes.
            std::string sql;
            // Puts a backslash before each double quote, so {"kind":"Paused"} reaches SQLite
            // unharmed. Nothing else is escaped, so the SQL of a case must not use other
            // characters that a shell treats specially within double quotes, such as a dollar
            // sign.
            for (char ch : c.sql)
                sql += ch == '"' ? std::string("\\\"") : std::string(1, ch);
            // An update prints nothing, so any output means the statement didn't run as meant and
            // the case would prove nothing. The store stays open meanwhile, so the load below has
            // to pick up a change made from outside.
            ASSERT_EQ(sqlite3_shell(file, sql), "");
            auto loaded = store.load();
            if (!c.error.empty()) {
                ASSERT_FALSE(loaded);
                EXPECT_EQ(loaded.error().to_string(), c.error);
                // Leaves before expect is called, which is null in these cases.
                continue;
            }
            ASSERT_TRUE(loaded) << loaded.error().to_string();
            auto expected = baseline;
            c.expect(expected);
            // NaN is unequal even to itself, so a project holding one would never match. It is
            // swapped for 42, the value the expected project carries in that case. In the other
            // cases m2 holds 0.5 and is left alone, so a progress wrongly read as NaN still fails
            // against 0.5.
            auto* recovering = loaded->medias["m2"].status.get_if<MediaStatus::Recovering>();
            if (recovering && std::isnan(recovering->progress))
                recovering->progress = 42;
            EXPECT_TRUE(*loaded == expected);
        }
    }

    // Builds a project of the given size by way of its records.
    Project sample_project(testing::SampleSize const& size)
    {
        auto project = from_records(testing::make_sample_project(size));
        // EXPECT and not ASSERT, because the fatal form returns without a value and can't be used
        // in a function that returns one.
        EXPECT_TRUE(project) << project.error().to_string();
        return std::move(project).value();
    }

    // The save straight from the project and the save of its records leave
    // files that are the same bytes, over a new file and over a previous
    // project alike: same rows, same order, same rowids.
    TEST(ProjectValues, SaveWritesWhatItsRecordsWrite)
    {
        TempDir dir;
        auto direct = dir / "direct.zvproj";
        auto through_records = dir / "records.zvproj";
        // Both files live through all three rounds: the first save goes into a new file, the
        // second replaces the project with one of other ids and sizes, and the third goes back to
        // the first project. A difference in how old rows are removed would show in the later
        // rounds.
        for (auto const& project : { every_variant_project(), sample_project({ .scenes = 4, .segments_per_scene = 7 }),
                 every_variant_project() }) {
            // Each store is a temporary that is gone at the end of its statement, before the two
            // files are read and compared.
            ASSERT_TRUE(open_store(direct).save(project));
            ASSERT_TRUE(open_store(through_records).save_records(to_records(project)));
            // Fatal on purpose: later rounds build on these files, so they would only repeat the
            // first difference.
            ASSERT_EQ(read_file(direct), read_file(through_records));
        }
    }

    // A row refused midway rolls the whole save back.
    TEST(ProjectValues, FailedSaveLeavesThePreviousProject)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        ASSERT_TRUE(store.save(every_variant_project()));
        // The trigger lets the save begin and refuses one particular media row. The medias already
        // saved are named m0 to m5, so it concerns only the sample project saved next.
        sqlite3_shell(file,
            "CREATE TRIGGER fail BEFORE INSERT ON medias WHEN NEW.id = 'media-3' BEGIN SELECT RAISE(ABORT, 'disk "
            "trouble'); END");
        // Read after the trigger is created, because the trigger itself changes the file.
        auto before = read_file(file);
        auto saved = store.save(sample_project({}));
        ASSERT_FALSE(saved);
        // The text raised by the trigger must reach the caller, followed by the code SQLite
        // reports.
        EXPECT_EQ(saved.error().to_string(), "disk trouble (sqlite code 1811)");
        EXPECT_EQ(read_file(file), before);
        auto loaded = store.load();
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        // The same store must remain usable after the failure and still give the first project.
        EXPECT_TRUE(*loaded == every_variant_project());
    }

    // Whatever a kept copy held, once refreshed it saves what its project
    // saves; fields no column holds are left alone.
    TEST(ProjectValues, RefreshedCopySavesLikeItsProject)
    {
        struct Case {
            std::string_view name;
            // Damages a copy that starts out equal to the project; the refresh has to undo all of
            // it.
            std::function<void(Project&)> make_stale;
        };
        Case const cases[] = {
            { "a new project", [](Project& copy) { copy = new_project(); } },
            { "scenes removed, added and changed",
                [](Project& copy) {
                    // Leaves the copy with s0, s2 and s3 against s1 and s2 in the project, so one
                    // refresh has to drop two scenes, bring one back and correct one.
                    copy.scenes.erase("s1");
                    copy.scenes["s0"].id = "s0";
                    copy.scenes["s3"].id = "s3";
                    copy.scenes["s2"].name = "Old";
                } },
            { "sources and medias changed, the last ones removed",
                [](Project& copy) {
                    copy.sources["src-0"].preferred_source_affinities.clear();
                    // src-3 and m9 cover both ends of the lists: an entry missing after the copy's
                    // last common one, and an extra entry that sorts after all the project has.
                    copy.sources.erase("src-3");
                    copy.medias["m3"].transcription_status.reset();
                    copy.medias["m5"].duration = 1;
                    copy.medias["m9"].id = "m9";
                    copy.sources["src-9"].id = "src-9";
                } },
            { "id and name", [](Project& copy) { copy.id = "old", copy.name = "Old"; } },
        };
        auto project = every_variant_project();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto copy = project;
            c.make_stale(copy);
            // Set after make_stale, since the first case assigns a whole new project and would
            // overwrite it. No column holds this field, so the record comparison can't see it and
            // it is checked by itself.
            copy.closing = true;
            refresh_saved_copy(copy, project);
            EXPECT_EQ(to_records(copy), to_records(project));
            EXPECT_TRUE(copy.closing);
        }

        // Only what differs is copied: an unchanged media keeps its memory.
        auto copy = project;
        // Makes m1 differ so that the refresh has something to copy among the medias, while m3
        // stays equal.
        copy.medias["m1"].duration = 99;
        auto const* kept = copy.medias["m3"].transcription_status->get_if<TranscriptionStatus::Success>();
        // The address of the segment buffer of m3. Assigning m3 anew could move that buffer, so
        // finding the same address after the refresh shows that the media was left alone.
        auto const* tokens = kept->transcription.segments.data();
        refresh_saved_copy(copy, project);
        EXPECT_EQ(copy.medias["m3"]
                      .transcription_status->get_if<TranscriptionStatus::Success>()
                      ->transcription.segments.data(),
            tokens);
        EXPECT_TRUE(copy == project);
    }

    // Wraps the changes that fill makes in a patch aimed at the project with the given id. fill
    // runs at once, so the patch holds the values as they are at the time of the call.
    GenericPatch project_patch(std::function<void(ProjectPatch&)> const& fill, std::string id = "p")
    {
        ProjectPatch patch;
        fill(patch);
        return GenericPatch(PatchKind(std::move(patch)), Scope(ProjectScope { std::move(id) }));
    }

    // A copy refreshed by only what the patches of its project noted saves
    // what the project saves; a patch the set cannot place makes the refresh
    // compare everything.
    TEST(ProjectValues, NotedChangesRefreshLikeAWholeComparison)
    {
        Scene added;
        added.id = "s3";
        ProjectSource source;
        source.id = "src-9";
        Media media;
        media.id = "m9";
        struct Case {
            std::string_view name;
            std::vector<GenericPatch> patches;
            // What everything() must answer once the patches are noted: true when they can't be
            // narrowed down to single entities.
            bool everything;
        };
        // The scopes are filled by position, and their order differs: TakeScope takes scene, take,
        // project, whereas ClipScope takes clip, project, scene, take. The two cases that replace
        // the scenes or the project whole expect a full comparison; the one about project q and a
        // playback expects none.
        Case const cases[] = {
            { "a scene added, one removed",
                { project_patch([&](ProjectPatch& p) {
                    p.scenes_minsert["s3"] = added;
                    p.scenes_mremove = { "s2" };
                }) },
                false },
            { "a scene, a take, a clip and a segment changed",
                { GenericPatch(PatchKind(ScenePatch { .name = std::optional<std::string>("New") }),
                      Scope(SceneScope { "s1", "p" })),
                    GenericPatch(PatchKind(TakePatch { .started_at = 5.0 }), Scope(TakeScope { "s1", "t2", "p" })),
                    GenericPatch(PatchKind(ClipPatch { .start_offset = 9.0 }), Scope(ClipScope { "c1", "p", "s1", "t1" })),
                    GenericPatch(PatchKind(SceneTimelineSegmentPatch { .duration = 4.0 }),
                        Scope(SceneTimelineSegmentScope { "s1", "g3", "p" })) },
                false },
            { "a source added, changed and removed",
                { project_patch([&](ProjectPatch& p) {
                    p.sources_minsert["src-9"] = source;
                    p.sources_mremove = { "src-3" };
                }),
                    GenericPatch(PatchKind(ProjectSourcePatch { .enabled = false }),
                        Scope(ProjectSourceScope { "src-0", "p" })) },
                false },
            { "a media added, changed and removed",
                { project_patch([&](ProjectPatch& p) {
                    p.medias_minsert["m9"] = media;
                    p.medias_mremove = { "m5" };
                }),
                    GenericPatch(PatchKind(MediaPatch { .duration = std::optional<double>(2.0) }),
                        Scope(MediaScope { "m1", "p" })) },
                false },
            { "renamed", { project_patch([](ProjectPatch& p) { p.name = "Renamed"; }) }, false },
            { "another project's scene, a playback and another project removed",
                { GenericPatch(PatchKind(ScenePatch { .name = std::optional<std::string>("Other") }),
                      Scope(SceneScope { "s1", "q" })),
                    GenericPatch(PatchKind(PlaybackPatch { .time = 3.0 }), Scope(PlaybackScope { "p" })),
                    GenericPatch(PatchKind(RootPatch { .projects_mremove = { "q" } }), Scope(RootScope {})) },
                false },
            { "the scenes replaced whole",
                { project_patch([](ProjectPatch& p) { p.scenes = store_core::IdMap<Scene> {}; }) }, true },
            { "the project inserted again",
                { GenericPatch(PatchKind(RootPatch { .projects_minsert = { { "p", new_project() } } }),
                    Scope(RootScope {})) },
                true },
        };
        auto const project = every_variant_project();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            Root root;
            root.projects["p"] = project;
            // A second project with the same scenes and ids inside, so that a change to s1 of q
            // would be mistaken for one to s1 of p if the project id were ignored.
            root.projects["q"] = project;
            root.projects["q"].id = "q";
            auto copy = project;
            SavedChanges changes;
            // A new set stands for everything, so a copy of unknown state gets the full
            // comparison. Clearing it is right only when the copy is known to equal the project,
            // as it does here.
            EXPECT_TRUE(changes.everything());
            changes.clear();
            for (auto const& patch : c.patches) {
                // A patch that didn't apply would leave nothing to refresh and let the case pass
                // without testing anything.
                EXPECT_TRUE(Store::apply_patch(root, patch));
                // The set is told which project the copy follows, so it can pass over patches
                // meant for q.
                changes.note("p", patch);
            }
            EXPECT_EQ(changes.everything(), c.everything);
            // Looked up after the patches, since the last case puts another project in the place
            // of p.
            auto const& now = *find_project(root, "p");
            refresh_saved_copy(copy, now, changes);
            // Had the set missed a touched entity, the copy would still hold its old value and the
            // records would differ.
            EXPECT_EQ(to_records(copy), to_records(now));
        }

        // Nothing noted, nothing looked at: a stale entity stays stale until
        // a patch names it or a lag marks everything.
        auto copy = project;
        // m4 has no duration in the project, so 99 is plainly stale. It must outlast a refresh
        // with an empty set, which shows that unnoted entities aren't even compared.
        copy.medias["m4"].duration = 99;
        SavedChanges changes;
        changes.clear();
        refresh_saved_copy(copy, project, changes);
        EXPECT_EQ(copy.medias["m4"].duration, 99);
        changes.note_everything();
        refresh_saved_copy(copy, project, changes);
        EXPECT_TRUE(copy == project);
    }

}
}
