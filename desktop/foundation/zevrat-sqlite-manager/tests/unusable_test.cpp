// Which refused files may be moved aside: only those SQLite calls damaged or
// whose migrations are not ours; never a file that is only busy, missing,
// empty, a folder, or a newer version's.

#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace zevrat::sqlite_manager {
namespace unusable_test {

    namespace fs = std::filesystem;

    // One entry, so a sound file holds just id 0 and a row with id 1 already belongs to a longer
    // list.
    Migrations const migrations { "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)" };

    // Serves both as a case's `make` and as a first step for other set-ups. A failed ASSERT leaves
    // only this function, so the caller still goes on.
    void made(fs::path const& file)
    {
        auto database = SqliteManager::open(file, migrations);
        ASSERT_TRUE(database) << database.error().to_string();
    }

    TEST(DatabaseIsUnusable, OnlyDamageAndForeignMigrationsCount)
    {
        // `make` gets a path in a fresh folder where nothing exists yet, which is why the
        // "missing" case does nothing at all.
        struct Case {
            std::string_view name;
            std::function<void(fs::path const&)> make;
            bool unusable;
        };
        Case const cases[] = {
            { "missing", [](fs::path const&) {}, false },
            { "empty", [](fs::path const& file) { std::ofstream { file }; }, false },
            { "a folder", [](fs::path const& file) { fs::create_directory(file); }, false },
            { "sound", made, false },
            { "text", [](fs::path const& file) { std::ofstream(file) << "not a database, only some text here"; },
                true },
            { "a page overwritten",
                [](fs::path const& file) {
                    made(file);
                    // Opening with `in` as well as `out` keeps the existing content; `out` alone
                    // would truncate the file and turn this into the "empty" case.
                    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
                    // With SQLite's default page size of 4096 bytes this skips the first page, so
                    // the header still reads as a database and the damage lies in bytes 4096 to
                    // 8191.
                    bytes.seekp(4096);
                    bytes << std::string(4096, '\xff');
                },
                true },
            { "another program's tables",
                [](fs::path const& file) { test_support::sqlite3_shell(file, "CREATE TABLE settings (x);"); }, true },
            { "another migration list",
                [](fs::path const& file) {
                    // The table has the expected shape; only the text stored for id 0 differs from
                    // `migrations`.
                    test_support::sqlite3_shell(file,
                        "CREATE TABLE _zevrat_migrations (id INTEGER PRIMARY KEY, sql TEXT NOT NULL);"
                        "INSERT INTO _zevrat_migrations VALUES (0, 'CREATE TABLE other (a)');");
                },
                true },
            { "a newer version's",
                [](fs::path const& file) {
                    // Row 0 matches our list and row 1 goes beyond it: two recorded against one
                    // known, which marks a newer file and not a foreign one.
                    made(file);
                    test_support::sqlite3_shell(
                        file, "INSERT INTO _zevrat_migrations VALUES (1, 'CREATE TABLE later (a)');");
                },
                false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::TempDir dir;
            auto file = dir / "settings.db";
            c.make(file);
            EXPECT_EQ(database_is_unusable(file, migrations), c.unusable);
        }
    }

    // A writer killed mid-transaction leaves a hot journal: the file is still
    // ours, neither damaged nor refused, and comes back to what was committed.
    TEST(DatabaseIsOurs, AHotJournalIsRolledBack)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        made(file);
        test_support::sqlite3_shell(file, "INSERT INTO settings VALUES ('k', 'committed');");
        // The killed transaction changes the committed row and adds the keys x1 to x2000 with 500
        // random bytes each, about 1 MB, so a rollback that is missing or partial shows in the
        // final SELECT.
        ASSERT_TRUE(test_support::sqlite3_killed_mid_transaction(file,
            "UPDATE settings SET value = 'lost';"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
            " INSERT INTO settings SELECT 'x' || i, randomblob(500) FROM n;"));
        EXPECT_FALSE(database_is_unusable(file, migrations));
        auto ours = check_database_is_ours(file);
        EXPECT_TRUE(ours) << ours.error().to_string();
        // Checked before the shell opens the file again, since the shell would roll back a
        // leftover journal itself and hide that the calls above had not.
        EXPECT_FALSE(fs::exists(dir / "settings.db-journal"));
        EXPECT_EQ(test_support::sqlite3_shell(file, "SELECT key, value FROM settings;"), "k|committed\n");
    }

    // A file another connection holds locked is busy, not damaged.
    TEST(DatabaseIsUnusable, ABusyFileIsKept)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        made(file);
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
        // EXCLUSIVE takes the lock at once, without a write, and outside WAL mode it shuts out
        // readers too, so the check below cannot even read the file.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Has to run while `holder` still has its lock; after the ROLLBACK this would only repeat
        // the "sound" case.
        EXPECT_FALSE(database_is_unusable(file, migrations));
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }

}
}
