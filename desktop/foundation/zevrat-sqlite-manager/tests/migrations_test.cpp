/*
 * Checks how the migrations recorded in a database are matched against a known list, first on rows
 * held in memory and then by opening real files. The file tests go through `SqliteManager::open`
 * and read the outcome back with the sqlite3 shell, so they judge what is on disk. `three` is the
 * list they share, and the index of a migration in it is the id expected in `_zevrat_migrations`.
 * Error texts are compared whole, so rewording one breaks the case that expects it.
 */
#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::sqlite_manager {
namespace {

    using test_support::sqlite3_shell;
    using test_support::TempDir;

    // The order matters: the third statement alters the table the first one creates, so it cannot
    // run before it.
    Migrations const three = {
        "CREATE TABLE a (id TEXT PRIMARY KEY)",
        "CREATE TABLE b (id TEXT PRIMARY KEY)",
        "ALTER TABLE a ADD COLUMN name TEXT",
    };

    TEST(VerifyApplied, Cases)
    {
        struct Case {
            std::string_view name;
            std::vector<AppliedMigration> applied;
            std::string_view expected; // Empty when the rows are consistent.
        };
        // A row's id has to equal its index, counted from 0: in "gap in ids" the row at index 2
        // carries id 3. Rows are judged front to back, so { 0, "x" } fails on its text before the
        // id 5 behind it is reached. In "more rows than known" the first three rows match, which
        // leaves the count, 4 against 3, to decide.
        Case const cases[] = {
            { "none applied", {}, "" },
            { "prefix applied", { { 0, three[0] }, { 1, three[1] } }, "" },
            { "all applied", { { 0, three[0] }, { 1, three[1] }, { 2, three[2] } }, "" },
            { "white space differs", { { 0, three[0] + " " } }, "Inconsistent migration" },
            { "letter case differs", { { 0, "create TABLE a (id TEXT PRIMARY KEY)" } }, "Inconsistent migration" },
            { "gap in ids", { { 0, three[0] }, { 1, three[1] }, { 3, three[2] } }, "Inconsistent sequence" },
            { "starts at one", { { 1, three[1] } }, "Inconsistent sequence" },
            { "negative id", { { -1, three[0] } }, "Migration id -1 is not a valid position" },
            { "first failing row decides", { { 0, "x" }, { 5, three[1] } }, "Inconsistent migration" },
            { "more rows than known",
                { { 0, three[0] }, { 1, three[1] }, { 2, three[2] }, { 3, "CREATE TABLE c (x)" } },
                "Database was written by a newer version: it holds 4 migrations, this version knows 3" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto result = migrations::verify_applied(three, c.applied);
            if (c.expected.empty()) {
                EXPECT_TRUE(result) << result.error().to_string();
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().to_string(), c.expected);
            }
        }
    }

    // The shell puts `|` between columns and ends each row with a newline, so a file with only the
    // first migration gives "0|CREATE TABLE a (id TEXT PRIMARY KEY)\n".
    std::string applied_rows(std::filesystem::path const& file)
    {
        return sqlite3_shell(file, "SELECT id, sql FROM _zevrat_migrations ORDER BY id");
    }

    TEST(MigrationRun, NewFileGetsEveryMigrationInOrder)
    {
        TempDir dir;
        auto file = dir / "new.db";
        auto manager = SqliteManager::open(file, three);
        ASSERT_TRUE(manager) << manager.error().to_string();
        EXPECT_EQ(applied_rows(file), "0|" + three[0] + "\n1|" + three[1] + "\n2|" + three[2] + "\n");
        // SQLite keeps the text of the statement, line breaks and indentation included, so
        // re-indenting the SQL that creates this table makes the comparison fail.
        EXPECT_EQ(sqlite3_shell(file, ".schema _zevrat_migrations"),
            "CREATE TABLE _zevrat_migrations (\n"
            "            id INTEGER PRIMARY KEY,\n"
            "            sql TEXT NOT NULL\n"
            "        );\n");
        EXPECT_EQ(sqlite3_shell(file, "SELECT name FROM pragma_table_info('a')"), "id\nname\n");

        // Reopening an up-to-date file writes nothing.
        auto before = std::filesystem::last_write_time(file);
        ASSERT_TRUE(SqliteManager::open(file, three));
        EXPECT_EQ(std::filesystem::last_write_time(file), before);
        EXPECT_EQ(applied_rows(file), "0|" + three[0] + "\n1|" + three[1] + "\n2|" + three[2] + "\n");
    }

    TEST(MigrationRun, PartialAndEmptyTablesGetTheRest)
    {
        TempDir dir;
        auto file = dir / "partial.db";
        // The range holds only `three[0]`, so the file stops at id 0. The next opening has to run
        // ids 1 and 2 alone, since creating table `a` a second time would fail.
        ASSERT_TRUE(SqliteManager::open(file, Migrations(three.begin(), three.begin() + 1)));
        sqlite3_shell(file, "INSERT INTO a VALUES ('kept')");
        ASSERT_TRUE(SqliteManager::open(file, three));
        EXPECT_EQ(applied_rows(file), "0|" + three[0] + "\n1|" + three[1] + "\n2|" + three[2] + "\n");
        // The row went in before `name` existed, so the added column is NULL and `IS NULL` prints
        // 1; the row itself must survive.
        EXPECT_EQ(sqlite3_shell(file, "SELECT id, name IS NULL FROM a"), "kept|1\n");

        // A migrations table without rows counts as nothing applied, so the run starts at id 0.
        auto empty_table = dir / "empty.db";
        sqlite3_shell(empty_table, "CREATE TABLE _zevrat_migrations (id INTEGER PRIMARY KEY, sql TEXT NOT NULL)");
        ASSERT_TRUE(SqliteManager::open(empty_table, three));
        EXPECT_EQ(applied_rows(empty_table), "0|" + three[0] + "\n1|" + three[1] + "\n2|" + three[2] + "\n");

        auto no_list = dir / "nolist.db";
        // Even an empty list creates the migrations table, and nothing else.
        ASSERT_TRUE(SqliteManager::open(no_list, {}));
        EXPECT_EQ(sqlite3_shell(no_list, "SELECT name FROM sqlite_master"), "_zevrat_migrations\n");
    }

    // A refused or failing run leaves the file exactly as it was: nothing of the
    // run is applied or recorded, and a newer file keeps all of its rows.
    TEST(MigrationRun, RefusalsAndFailuresChangeNothing)
    {
        struct Case {
            std::string_view name;
            Migrations first; // Applied before the second opening.
            Migrations second;
            std::string_view error;
        };
        // In the last case `three[1]` is valid and runs before the third statement fails, so table
        // `b` has to vanish again along with its row.
        Case const cases[] = {
            { "stored text differs", { three[0] + " " }, three, "Inconsistent migration" },
            { "newer file", three, { three[0], three[1] },
                "Database was written by a newer version: it holds 3 migrations, this version knows 2" },
            { "failing migration rolls back the run", { three[0] },
                { three[0], three[1], "ALTER TABLE missing ADD COLUMN x TEXT" },
                "no such table: missing (sqlite code 1)" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            auto file = dir / "db.db";
            ASSERT_TRUE(SqliteManager::open(file, c.first));
            // Taken after the first opening, because the state that opening left is what the
            // refused one must preserve.
            auto schema_before = sqlite3_shell(file, ".schema");
            auto rows_before = applied_rows(file);
            auto reopened = SqliteManager::open(file, c.second);
            ASSERT_FALSE(reopened);
            EXPECT_EQ(reopened.error().to_string(), c.error);
            EXPECT_EQ(sqlite3_shell(file, ".schema"), schema_before);
            EXPECT_EQ(applied_rows(file), rows_before);
        }
    }

    TEST(MigrationRun, FailureOnNewFileLeavesItWithoutTables)
    {
        TempDir dir;
        auto file = dir / "new.db";
        // The first statement succeeds and the second is a syntax error. A count of 0 therefore
        // shows that both table `a` and the migrations table were undone, while the file itself
        // stays.
        auto manager = SqliteManager::open(file, { three[0], "NOT SQL" });
        ASSERT_FALSE(manager);
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM sqlite_master"), "0\n");
    }

}
}
