/*
 * Runs the migration lists of four store files through `SqliteManager::open` on real files in a
 * temporary directory, then inspects the results with the sqlite3 shell, outside the manager. The
 * tests cover a new file, a project file stopped after seven migrations and then reopened with the
 * full list, and a file whose recorded migration text was altered. They share no state: each makes
 * its own `TempDir`. Expected texts are compared byte for byte, so a change to a migration list
 * has to be matched here.
 */
#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zevrat::store_persistence {
namespace {

    using test_support::sqlite3_shell;
    using test_support::TempDir;

    // SQLite keeps the text of a CREATE TABLE statement as it was written, so the line breaks and
    // indentation here must match the statement that made the table.
    constexpr std::string_view migrations_table = "CREATE TABLE _zevrat_migrations (\n"
                                                  "            id INTEGER PRIMARY KEY,\n"
                                                  "            sql TEXT NOT NULL\n"
                                                  "        );\n";

    // What the sqlite3 shell prints for a new file of each kind: the tables with
    // their columns in the order the migrations leave them.
    TEST(Schemas, NewFilesHoldExactlyTheDocumentedTables)
    {
        struct Case {
            std::string_view file;
            sqlite_manager::Migrations migrations;
            std::string schema;
            // The expected number of migrations, written as a literal so that a list that grows or
            // shrinks fails until this number is changed too.
            std::size_t rows;
        };
        Case const cases[] = {
            { "project.zvproj", project_migrations(),
                std::string(migrations_table)
                    + "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT);\n"
                      "CREATE TABLE scenes (id TEXT PRIMARY KEY, project_id TEXT, seq TEXT, name TEXT, script TEXT);\n"
                      "CREATE TABLE takes (id TEXT PRIMARY KEY, scene_id TEXT, name TEXT, started_at REAL, ended_at "
                      "REAL);\n"
                      "CREATE TABLE clips (id TEXT PRIMARY KEY, take_id TEXT, media TEXT, source TEXT, start_offset "
                      "REAL, "
                      "duration REAL);\n"
                      "CREATE TABLE medias (id TEXT PRIMARY KEY, project_id TEXT, kind TEXT, status TEXT, source TEXT, "
                      "project_source TEXT, duration REAL, transcription_status TEXT, hidden_cursor INTEGER);\n"
                      "CREATE TABLE project_sources (id TEXT PRIMARY KEY, project_id TEXT, name TEXT, kind TEXT, seq "
                      "TEXT, "
                      "enabled INTEGER, preferred_source_affinities TEXT, preferred_source_configuration TEXT);\n"
                      "CREATE TABLE scene_timeline_segments (id TEXT PRIMARY KEY, scene_id TEXT, start REAL, duration "
                      "REAL, "
                      "edited INTEGER, segment_group TEXT, kind TEXT, segment_order INTEGER, created_at REAL);\n",
                12 },
            { "settings.db", settings_migrations(),
                std::string(migrations_table) + "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);\n", 1 },
            { "activity.db", activity_migrations(),
                std::string(migrations_table)
                    + "CREATE TABLE activity (key TEXT PRIMARY KEY, value TEXT);\n"
                      "CREATE TABLE recent_projects (project_id TEXT PRIMARY KEY, name TEXT, path TEXT, last_opened_at "
                      "REAL);\n",
                2 },
            { "account.db", account_migrations(),
                std::string(migrations_table) + "CREATE TABLE account_values (key TEXT PRIMARY KEY, value TEXT);\n",
                1 },
        };
        // One directory serves all the cases; their file names differ, so each open still starts
        // from a file that does not exist yet.
        TempDir dir;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.file);
            auto file = dir / std::string(c.file);
            auto manager = sqlite_manager::SqliteManager::open(file, c.migrations);
            // `error()` is evaluated only when the open failed, because the streamed message
            // belongs to the failure branch.
            ASSERT_TRUE(manager) << manager.error().to_string();
            EXPECT_EQ(c.migrations.size(), c.rows);
            EXPECT_EQ(sqlite3_shell(file, ".schema"), c.schema);
            EXPECT_EQ(sqlite3_shell(file, "PRAGMA integrity_check"), "ok\n");
            // Recorded ids count from 0 and the shell separates columns with `|`, so the first
            // expected row is `0|` followed by the text of entry 0.
            std::string rows;
            for (std::size_t i = 0; i < c.migrations.size(); ++i)
                rows += fmt::format("{}|{}\n", i, c.migrations[i]);
            EXPECT_EQ(sqlite3_shell(file, "SELECT id, sql FROM _zevrat_migrations ORDER BY id"), rows);
        }
    }

    // A file from the time the list had seven entries gains the later columns
    // (NULL in its existing rows) and loses `preferred_source`, keeping its rows.
    TEST(Schemas, OldProjectFileIsBroughtUpToDate)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        auto all = project_migrations();
        // Applies entries 0 to 6 only. The returned manager is a temporary, destroyed before the
        // shell writes to the file.
        ASSERT_TRUE(sqlite_manager::SqliteManager::open(file, sqlite_manager::Migrations(all.begin(), all.begin() + 7)));
        // `preferred_source` must still exist at this stage, or the second insert fails and the
        // later query finds no row `s`.
        sqlite3_shell(file,
            "INSERT INTO medias (id, project_id) VALUES ('m', 'p');"
            "INSERT INTO project_sources (id, project_id, preferred_source, enabled) VALUES ('s', 'p', "
            "'old', 1)");

        ASSERT_TRUE(sqlite_manager::SqliteManager::open(file, all));
        EXPECT_EQ(sqlite3_shell(file, "SELECT id, transcription_status IS NULL, hidden_cursor IS NULL FROM medias"),
            "m|1|1\n");
        // The first 1 is the stored `enabled` value, which must survive; the other two are the
        // results of the IS NULL tests.
        EXPECT_EQ(sqlite3_shell(file,
                      "SELECT id, enabled, preferred_source_affinities IS NULL, "
                      "preferred_source_configuration IS NULL FROM project_sources"),
            "s|1|1|1\n");
        EXPECT_EQ(sqlite3_shell(file,
                      "SELECT count(*) FROM pragma_table_info('project_sources') WHERE name = "
                      "'preferred_source'"),
            "0\n");
        // Seven rows from the first open plus five from the second, entries 7 to 11: earlier
        // migrations are not recorded again.
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM _zevrat_migrations"), "12\n");
    }

    // A trailing space leaves the SQL's meaning unchanged, so the refusal shows that recorded text
    // is compared exactly.
    TEST(Schemas, StoredTextWithOneExtraSpaceIsRefused)
    {
        TempDir dir;
        auto file = dir / "project.zvproj";
        ASSERT_TRUE(sqlite_manager::SqliteManager::open(file, project_migrations()));
        // Ids start at 0, so this alters the fifth entry.
        sqlite3_shell(file, "UPDATE _zevrat_migrations SET sql = sql || ' ' WHERE id = 4");
        auto reopened = sqlite_manager::SqliteManager::open(file, project_migrations());
        ASSERT_FALSE(reopened);
        EXPECT_EQ(reopened.error().to_string(), "Inconsistent migration");
    }

}
}
