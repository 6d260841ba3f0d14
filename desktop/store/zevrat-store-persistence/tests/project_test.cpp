/*
 * Runs the project store against real SQLite files: sample projects go in through save_records and
 * come back through load_records, and both sides pass through sorted() before most comparisons.
 * The sqlite3 shell works on the same file from outside, to dump raw rows or to plant rows, NULLs
 * and triggers. Tests share no state, since each works in its own temporary folder. Failure cases
 * compare the whole error text, so a change of wording breaks them as surely as a change of
 * behaviour. One test exists only to be run in a second process, where it holds a read transaction
 * open while another test saves.
 */
#include <zevrat/store_persistence/project.hpp>
#include <zevrat/store_persistence/testing/sample_project.hpp>
#include <zevrat/sqlite_manager/connection.hpp>
#include <zevrat/test_support/helper_process.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "open_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <thread>

namespace zevrat::store_persistence {
namespace {

    using test_support::sqlite3_shell;
    using test_support::TempDir;
    using store_persistence_tests::open_store;
    using test_support::read_file;
    using testing::make_sample_project;
    using testing::SampleSize;
    using testing::sorted;

    // Dumps the seven tables as one text through a single shell call. Each row starts with its
    // table's name, and ORDER BY id makes the text independent of insertion order, so two dumps
    // can be compared as plain strings. NULL and empty text print alike here, so a test that must
    // tell them apart needs a query of its own.
    std::string table_rows(std::filesystem::path const& file)
    {
        std::string queries;
        // The order of this list is the order of the expected texts in the tests below. A table
        // left out would escape the checks that a failed save changed nothing.
        for (auto const* table :
            { "projects", "scenes", "takes", "clips", "scene_timeline_segments", "medias", "project_sources" })
            queries += fmt::format("SELECT '{}', * FROM {} ORDER BY id;", table, table);
        return sqlite3_shell(file, queries);
    }

    TEST(ProjectStore, SaveThenLoadGivesTheProjectBack)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        // The sizes multiply down the tree: 12 scenes with 6 takes each ask for 72 takes, 3 clips
        // in each make 216 clips, and 30 segments per scene make 360.
        auto project = make_sample_project({ .scenes = 12,
            .takes_per_scene = 6,
            .clips_per_take = 3,
            .segments_per_scene = 30,
            .sources = 4,
            .tokens_per_transcription = 300 });
        ASSERT_TRUE(store.save_records(project));
        auto loaded = store.load_records();
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_TRUE(sorted(*loaded) == sorted(project));
        EXPECT_EQ(*store.read_name(), project.name);
        EXPECT_EQ(sqlite3_shell(file, "PRAGMA integrity_check"), "ok\n");

        // Saving the same project again leaves the same rows.
        auto rows = table_rows(file);
        // The ids are already in the tables, so this passes only if the save clears the old rows
        // before it inserts; plain inserts would clash on the primary keys.
        ASSERT_TRUE(store.save_records(project));
        EXPECT_EQ(table_rows(file), rows);
    }

    // Absent values are written as NULL, flags as 0 and 1, and every entity row
    // carries its parent's id.
    TEST(ProjectStore, SaveWritesNullsFlagsAndParentLinks)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        // Only a few fields are set, so the rest show what the save writes for absent values and
        // for defaults.
        ProjectRecord project { .id = "p", .name = "P" };
        project.scenes.push_back({ .id = "s", .seq = "a" });
        project.scenes[0].takes.push_back({ .id = "t", .started_at = 1.5 });
        // Its id sorts before "t", so this take comes first in the dump although it was added
        // second. The whole number 2 comes back as 2.0, which shows that the column holds a real.
        project.scenes[0].takes.push_back({ .id = "empty take", .started_at = 2 });
        project.scenes[0].takes[0].clips.push_back({ .id = "c", .media = "m", .source = "x", .start_offset = 0.25 });
        project.scenes[0].segments.push_back({ .id = "g", .kind = "{}", .order = -3 });
        // One media has hidden_cursor set and the next leaves it absent: the first row must end in
        // 1, the second in nothing, not in 0.
        project.medias.push_back({ .id = "m", .kind = "{}", .status = "{}", .hidden_cursor = true });
        project.medias.push_back({ .id = "m2", .kind = "{}", .status = "{}" });
        project.sources.push_back({ .id = "ps", .kind = "{}", .enabled = true, .preferred_source_affinities = "[]" });
        ASSERT_TRUE(store.save_records(project));

        // Columns are split by bars and the second one is the row's id; in the entity rows the
        // parent's id follows it. For the segment g that gives parent s, start and the other reals
        // as 0.0, the unset flag as 0 and the order as -3.
        EXPECT_EQ(table_rows(file),
            "projects|p|P\n"
            "scenes|s|p|a||\n"
            "takes|empty take|s||2.0|\n"
            "takes|t|s||1.5|\n"
            "clips|c|t|m|x|0.25|\n"
            "scene_timeline_segments|g|s|0.0|0.0|0||{}|-3|0.0\n"
            "medias|m|p|{}|{}|||||1\n"
            "medias|m2|p|{}|{}|||||\n"
            "project_sources|ps|p||{}||1|[]|\n");
        // The dump shows nothing between the bars for both NULL and empty text, so this query
        // settles that the absent values were stored as NULL.
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM scenes WHERE name IS NULL AND script IS NULL"), "1\n");
    }

    // A save replaces what the whole file holds, not just the rows that belong to the project
    // being saved.
    TEST(ProjectStore, EmptyProjectAndLeftoverRows)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        ASSERT_TRUE(store.save_records(make_sample_project({})));
        // A second project row and its children, written by other means.
        sqlite3_shell(file,
            "INSERT INTO projects VALUES ('other', 'O'); INSERT INTO scenes (id, project_id) VALUES "
            "('other scene', 'other')");

        ProjectRecord empty { .id = "e", .name = "" };
        ASSERT_TRUE(store.save_records(empty));
        // The single line stands for all seven tables: the sample's rows are gone, and so are the
        // project 'other' and its scene, whose ids the saved record never mentions.
        EXPECT_EQ(table_rows(file), "projects|e|\n");
        auto loaded = store.load_records();
        ASSERT_TRUE(loaded);
        // No sorted() is needed, as an empty project has no children whose order could differ.
        EXPECT_TRUE(*loaded == empty);
    }

    // How the load reads what other writers may have left: NULL rules, rows of
    // other parents, and values of the wrong storage class.
    TEST(ProjectStore, LoadReadsNullsAndIgnoresForeignRows)
    {
        // The expect function turns a copy of the baseline into the project that the load must
        // return. It may be null only where error is set, because the loop moves on before calling
        // it, and calling an empty std::function throws.
        struct Case {
            std::string_view name;
            std::string_view sql; // Run on a file holding the baseline project below.
            std::function<void(ProjectRecord&)> expect;
            std::string_view error; // Set when the load must fail with this text.
        };
        // The failing cases rely on SQLite storing a value whatever the column's declared type:
        // 'soon' stays TEXT, 1.5 stays REAL because it has a fraction, and 4294967296, which is 2
        // to the power of 32, fits SQLite's 64-bit integer but not the 32-bit field. The load has
        // to report these instead of converting or cutting them.
        Case const cases[] = {
            { "plain columns read NULL as empty text, 0 or false",
                "UPDATE takes SET started_at = NULL; UPDATE scene_timeline_segments SET segment_order = NULL, edited = "
                "NULL, start = NULL; UPDATE clips SET media = NULL; UPDATE project_sources SET name = NULL, enabled = "
                "NULL",
                [](ProjectRecord& p) {
                    p.scenes[0].takes[0].started_at = 0;
                    p.scenes[0].segments[0].order = 0;
                    p.scenes[0].segments[0].edited = false;
                    p.scenes[0].segments[0].start = 0;
                    p.scenes[0].takes[0].clips[0].media = "";
                    p.sources[0].name = "";
                    p.sources[0].enabled = false;
                } },
            { "optional columns read NULL as absent",
                "UPDATE takes SET ended_at = NULL, name = NULL; UPDATE medias SET transcription_status = NULL, "
                "hidden_cursor = NULL, duration = NULL; UPDATE project_sources SET preferred_source_affinities = NULL, "
                "preferred_source_configuration = NULL; UPDATE scenes SET script = NULL",
                [](ProjectRecord& p) {
                    // Absent differs from empty here: the same NULL that gives "" in a plain
                    // column must leave an optional without a value.
                    p.scenes[0].takes[0].ended_at.reset();
                    p.scenes[0].takes[0].name.reset();
                    p.medias[0].transcription_status.reset();
                    p.medias[0].hidden_cursor.reset();
                    p.medias[0].duration.reset();
                    p.sources[0].preferred_source_affinities.reset();
                    p.sources[0].preferred_source_configuration.reset();
                    p.scenes[0].script.reset();
                } },
            { "a required JSON column that is NULL reads as the empty text", "UPDATE medias SET kind = NULL",
                [](ProjectRecord& p) { p.medias[0].kind = ""; } },
            { "hidden_cursor 0 is false and 5 is true",
                "UPDATE medias SET hidden_cursor = 0; UPDATE project_sources SET enabled = 5",
                [](ProjectRecord& p) {
                    // The 0 goes into hidden_cursor and the 5 into enabled, so between them the
                    // case covers both flags: zero is false, and a nonzero value other than 1 is
                    // still true.
                    p.medias[0].hidden_cursor = false;
                    p.sources[0].enabled = true;
                } },
            { "rows of other parents stay unread",
                "INSERT INTO takes (id, scene_id) VALUES ('orphan', 'nowhere'); INSERT INTO clips (id, take_id) VALUES "
                "('orphan', 'nowhere'); INSERT INTO medias (id, project_id) VALUES ('foreign', 'other'); INSERT INTO "
                "scene_timeline_segments (id, scene_id) VALUES ('orphan', 'nowhere')",
                [](ProjectRecord&) {} },
            { "a text where a real is read", "UPDATE takes SET started_at = 'soon'", nullptr,
                "mismatched types; column \"started_at\" holds TEXT, expected REAL" },
            { "a real where an integer is read", "UPDATE scene_timeline_segments SET segment_order = 1.5", nullptr,
                "mismatched types; column \"segment_order\" holds REAL, expected INTEGER" },
            { "an order beyond 32 bits", "UPDATE scene_timeline_segments SET segment_order = 4294967296", nullptr,
                "column \"segment_order\": integer 4294967296 is out of range for a 32-bit integer" },
            { "no project row", "DELETE FROM projects", nullptr, sqlite_manager::no_rows_message },
            { "a missing table", "DROP TABLE clips", nullptr, "no such table: clips (sqlite code 1)" },
        };
        // The UPDATE statements have no WHERE clause and hit every row of their table. With one
        // take, clip, segment and source, element [0] in the expect functions is the one that
        // changes.
        auto baseline = make_sample_project(
            { .scenes = 1, .takes_per_scene = 1, .clips_per_take = 1, .segments_per_scene = 1, .sources = 1 });
        // These optional fields get values so that setting their columns to NULL makes a real
        // difference; left absent, they would match the expectation without the load being tested.
        baseline.medias[0].hidden_cursor = true;
        baseline.medias[0].transcription_status = "{}";
        baseline.scenes[0].takes[0].name = "t";
        baseline.scenes[0].takes[0].ended_at = 4.0;
        baseline.scenes[0].script = "{}";
        baseline.sources[0].preferred_source_configuration = "{}";

        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Each case gets a fresh file, since some of them delete the project row or drop a
            // table.
            TempDir dir;
            auto file = dir / "project.zvproj";
            auto store = open_store(file);
            ASSERT_TRUE(store.save_records(baseline));
            auto shell = sqlite3_shell(file, std::string(c.sql));
            // These statements print nothing when they work, so any output points to SQL that did
            // not run as written and would leave the case testing the wrong content.
            ASSERT_EQ(shell, "");
            auto loaded = store.load_records();
            if (!c.error.empty()) {
                ASSERT_FALSE(loaded);
                EXPECT_EQ(loaded.error().to_string(), c.error);
                continue;
            }
            ASSERT_TRUE(loaded) << loaded.error().to_string();
            // The change is made to a copy, because the baseline is saved again for the next case.
            auto expected = baseline;
            c.expect(expected);
            EXPECT_TRUE(sorted(*loaded) == sorted(expected));
        }
    }

    TEST(ProjectStore, FirstProjectRowDecidesAndNameReadsNullAsEmpty)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        // A newly opened store has its tables but no project row. That is an error, unlike a row
        // whose name is NULL, which reads as empty text further down.
        auto name = store.read_name();
        ASSERT_FALSE(name);
        EXPECT_EQ(name.error().to_string(), sqlite_manager::no_rows_message);

        sqlite3_shell(file,
            "INSERT INTO projects VALUES ('a', NULL), ('b', 'B'); INSERT INTO scenes (id, project_id) "
            "VALUES ('sa', 'a'), ('sb', 'b')");
        EXPECT_EQ(*store.read_name(), "");
        auto loaded = store.load_records();
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->id, "a");
        // Only the scene of project 'a' may appear; 'sb' belongs to the second project row and
        // must stay out.
        ASSERT_EQ(loaded->scenes.size(), 1u);
        EXPECT_EQ(loaded->scenes[0].id, "sa");
    }

    // A save that fails at any row leaves the previous project whole, and the
    // file stays loadable.
    TEST(ProjectStore, FailedSaveLeavesThePreviousProject)
    {
        // The setup SQL runs after the first save and may be empty; change then damages the second
        // project before it is saved, so a case can fail through the data or through the database.
        struct Case {
            std::string_view name;
            std::string_view setup;
            std::function<void(ProjectRecord&)> change;
            std::string_view error;
        };
        // The codes are SQLite's extended ones, built on the constraint error 19: 19 + 6 * 256 =
        // 1555 for a primary key clash and 19 + 7 * 256 = 1811 for an abort raised by a trigger.
        // The cases fail at different tables, so rows already written by then have to be rolled
        // back.
        Case const cases[] = {
            { "primary key clash at the last media", "",
                [](ProjectRecord& p) { p.medias.back().id = p.medias.front().id; },
                "UNIQUE constraint failed: medias.id (sqlite code 1555)" },
            { "two takes with one id in two scenes", "",
                [](ProjectRecord& p) { p.scenes[1].takes[0].id = p.scenes[0].takes[0].id; },
                "UNIQUE constraint failed: takes.id (sqlite code 1555)" },
            { "a write failing midway",
                "CREATE TRIGGER fail BEFORE INSERT ON scene_timeline_segments WHEN NEW.id = 'segment-2-3' BEGIN SELECT "
                "RAISE(ABORT, 'disk trouble'); END",
                [](ProjectRecord&) {}, "disk trouble (sqlite code 1811)" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            auto file = dir / "project.zvproj";
            auto store = open_store(file);
            auto previous = make_sample_project({ .scenes = 2 });
            ASSERT_TRUE(store.save_records(previous));
            auto rows = table_rows(file);
            // The trigger is added only now, so it can act on the second save but not on the one
            // that wrote the previous project.
            sqlite3_shell(file, std::string(c.setup));

            // This project differs from the previous one in name and in number of scenes, so a
            // partly applied save would show in the dump.
            auto next = make_sample_project({ .scenes = 3, .segments_per_scene = 5 });
            next.name = "next";
            c.change(next);
            auto saved = store.save_records(next);
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().to_string(), c.error);
            // The raw rows are compared as well as the loaded project, because a load skips rows
            // of foreign parents and would miss strays left by the failed save.
            EXPECT_EQ(table_rows(file), rows);
            // Loading through the same store also shows that the failed save left it usable.
            auto loaded = store.load_records();
            ASSERT_TRUE(loaded) << loaded.error().to_string();
            EXPECT_TRUE(sorted(*loaded) == sorted(previous));
        }
    }

    // Loads on their own connections while saves alternate between two projects
    // see one of the two whole, never a mix.
    TEST(ProjectStore, LoadDuringSaveSeesOneWholeProject)
    {
        TempDir dir;
        auto store = open_store(dir / "project.zvproj");
        auto first = make_sample_project({ .scenes = 4, .segments_per_scene = 10 });
        // The two projects differ in scenes, takes and segments, so a load that mixed rows of both
        // would equal neither.
        auto second = make_sample_project({ .scenes = 6, .takes_per_scene = 3, .segments_per_scene = 3 });
        second.name = "second";
        // This save has to come before the loaders start, as a load without a project row is an
        // error.
        ASSERT_TRUE(store.save_records(first));
        // Both sorted forms are made once, before the threads start, and are only read afterwards,
        // so they need no lock.
        auto first_sorted = sorted(first);
        auto second_sorted = sorted(second);

        std::atomic<bool> stop { false };
        std::atomic<int> loads { 0 };
        std::atomic<int> mixed { 0 };
        std::vector<std::thread> loaders;
        for (int i = 0; i < 2; ++i) {
            loaders.emplace_back([&] {
                while (!stop) {
                    auto loaded = store.load_records();
                    if (!loaded) {
                        ADD_FAILURE() << loaded.error().to_string();
                        return;
                    }
                    auto got = sorted(std::move(loaded).value());
                    // The negated comparison counts as 1 when the load matches neither project and
                    // as 0 otherwise.
                    mixed += !(got == first_sorted || got == second_sorted);
                    ++loads;
                }
            });
        }
        for (int round = 0; round < 20; ++round) {
            // Round 0 saves the second project over the first, round 1 the first again, and so on,
            // so each save really changes the content.
            auto saved = store.save_records(round % 2 ? first : second);
            ASSERT_TRUE(saved) << saved.error().to_string();
        }
        while (loads < 5)
            std::this_thread::yield();
        stop = true;
        for (auto& loader : loaders)
            loader.join();
        EXPECT_EQ(mixed, 0);
    }

    // SQLite can create a missing database file but not a missing folder, hence its "cannot open"
    // code 14.
    TEST(ProjectStore, OpenFailsInMissingFolder)
    {
        TempDir dir;
        auto store = ProjectStore::open(dir / "missing" / "project.zvproj");
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().to_string(), "unable to open database file (sqlite code 14)");
    }

    // A project file can be any file a user points at: one that is not ours is
    // refused with a clear error and keeps every byte, where the migrations
    // would otherwise have written our tables into it.
    TEST(ProjectStore, OpenRefusesFilesThatAreNotProjects)
    {
        struct Case {
            std::string_view name;
            std::string_view shell_setup; // run by the sqlite3 shell on the file
            std::string contents; // written when there is no shell setup
            std::string_view reason;
        };
        // SQLite itself takes a zero-length file for a new, empty database, so that case needs a
        // check by the store. The cut-off header has 13 bytes where SQLite's full one has 16. The
        // first case is a valid database that lacks only the migrations table.
        Case const cases[] = {
            { "another application's database",
                "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'keep me')", "",
                "the database was made by another application (it has no _zevrat_migrations table)" },
            { "a zero-length file", "", "", "the file is not an SQLite database" },
            { "a text file", "", "project notes\n", "the file is not an SQLite database" },
            { "a cut-off SQLite header", "", std::string("SQLite format", 13), "the file is not an SQLite database" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            auto file = dir / "project.zvproj";
            if (c.shell_setup.empty())
                test_support::write_file(file, c.contents);
            else
                sqlite3_shell(file, std::string(c.shell_setup));
            // Read after the setup and before the open, so that any byte changed by the open shows
            // up.
            auto before = read_file(file);

            auto store = ProjectStore::open(file);
            ASSERT_FALSE(store);
            EXPECT_EQ(store.error().to_string(), "Not a project file: " + file.string() + ": " + std::string(c.reason));
            EXPECT_EQ(read_file(file), before);
            // The project file must be the only entry in the folder: a refused open may not leave
            // a journal or other side file next to it.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
        }

        // A project of ours opens again with what it holds.
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto project = make_sample_project({ .scenes = 1 });
        // The store is a temporary that ends with this statement, so the open below starts from
        // the file alone.
        ASSERT_TRUE(open_store(file).save_records(project));
        auto again = ProjectStore::open(file);
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_TRUE(sorted(again->load_records().value()) == sorted(project));
    }

    // The body for the second process, which is picked by this test's full name as written in the
    // test below; renaming it here means changing it there. In an ordinary run it skips itself.
    TEST(ProjectStoreHelper, HoldReadTransaction)
    {
        if (test_support::helper_role() != "hold-read")
            GTEST_SKIP() << "runs only as a helper process";
        // A plain BEGIN takes no lock in SQLite; the SELECT after it does. Both must be done
        // before "holding" is reported, or the other process could start its save too early.
        auto connection = sqlite_manager::Connection::open(test_support::helper_args().at(0)).value();
        (void)connection->execute("BEGIN").value();
        (void)connection->fetch_all("SELECT * FROM projects").value();
        test_support::helper_say("holding");
        // Keeps the process, and with it the open transaction, in place until the parent kills it.
        test_support::helper_park();
    }

    // Another process reading the file (a user's sqlite3 shell inside BEGIN)
    // keeps the save from committing. Every wait of the save counts against
    // one busy time-out, not one per statement, so a save large enough to
    // spill its cache many times still fails in about that time, and the
    // previous project stays whole.
    TEST(ProjectStore, SaveAgainstAHeldReadTransactionFailsInTime)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto store = open_store(file);
        auto previous = make_sample_project({ .scenes = 2 });
        ASSERT_TRUE(store.save_records(previous));

        test_support::HelperProcess reader("ProjectStoreHelper.HoldReadTransaction", "hold-read", { file.string() });
        // Without this wait the save might commit before the reader has its lock, and the expected
        // failure would not happen.
        ASSERT_TRUE(reader.wait_for_line("holding"));
        // Asks for 40 * 6 * 3 = 720 clips and 40 * 100 = 4000 segments.
        auto next = make_sample_project({ .scenes = 40,
            .takes_per_scene = 6,
            .clips_per_take = 3,
            .segments_per_scene = 100,
            .sources = 4,
            .tokens_per_transcription = 300 });
        // A steady clock is used because the wall clock may be adjusted while the save waits.
        auto started = std::chrono::steady_clock::now();
        auto saved = store.save_records(next);
        auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().to_string(), "database is locked (sqlite code 5)");
        // About one busy time-out (5 s). The limit only catches a save that
        // waits for good; that the waits share one deadline is the SQLite
        // manager's test (Transaction.LockWaitsShareOneDeadline).
        EXPECT_LT(elapsed, std::chrono::seconds(60));
        // Ending the process releases its file locks, which the final save needs in order to
        // commit.
        reader.kill();

        auto loaded = store.load_records();
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_TRUE(sorted(*loaded) == sorted(previous));
        // The same save goes through once the reader is gone.
        ASSERT_TRUE(store.save_records(next));
    }

}
}
