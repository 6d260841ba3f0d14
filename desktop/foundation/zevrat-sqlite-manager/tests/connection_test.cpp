#include <zevrat/sqlite_manager/connection.hpp>
#include <zevrat/test_support/loop_disk.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

namespace zevrat::sqlite_manager {
namespace {

    using test_support::TempDir;

    // The database is a real file, `test.db`, despite the name. Callers declare their `TempDir`
    // first, so the connection is destroyed before the folder's object. An `ASSERT` cannot stand
    // here, since it returns nothing from a function that has a result.
    std::unique_ptr<Connection> open_memory_like(TempDir const& dir)
    {
        auto connection = Connection::open(dir / "test.db");
        EXPECT_TRUE(connection) << connection.error().to_string();
        return std::move(connection).value();
    }

    TEST(Connection, CreatesPrivateFileWithPragmas)
    {
        TempDir dir;
        auto connection = open_memory_like(dir);
        struct stat info { };
        ASSERT_EQ(::stat((dir / "test.db").c_str(), &info), 0);
        // The account database holds a session token: no one else may read it.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // `synchronous` and `foreign_keys` are settings of the connection, not of the file, so
        // they have to be read through the very connection that was opened.
        auto synchronous = connection->fetch_one("PRAGMA synchronous");
        ASSERT_TRUE(synchronous);
        EXPECT_EQ(*synchronous->int64("synchronous"), 3); // EXTRA
        auto foreign_keys = connection->fetch_one("PRAGMA foreign_keys");
        EXPECT_EQ(*foreign_keys->int64("foreign_keys"), 1);
        // In this mode a commit takes effect when the journal is deleted, which is why the power
        // cut test below turns on whether that removal reached the disk.
        auto journal = connection->fetch_one("PRAGMA journal_mode");
        EXPECT_EQ(*journal->text("journal_mode"), "delete");
    }

    // A commit that returned survives a power cut right after it: the disk
    // is copied as the cut leaves it (nothing synced since is on it), checked
    // by fsck and opened again. With the journal's removal left unsynced
    // (synchronous FULL) the journal comes back and the last commit is
    // undone, which shows the cut drops what was not synced.
    TEST(Connection, ACommitSurvivesAPowerCut)
    {
        TempDir dir;
        struct Case {
            char const* synchronous;
            std::int64_t rows_after_cut;
        };
        // A null `synchronous` keeps what `Connection::open` set. Each case gets a fresh disk, so
        // nothing carries over from one to the other.
        for (auto const& c : { Case { nullptr, 2 }, Case { "FULL", 1 } }) {
            SCOPED_TRACE(c.synchronous ? c.synchronous : "as opened");
            test_support::LoopDisk disk(dir.path(), 16);
            // The skip leaves the whole test, not just this case.
            if (!disk.mounted())
                GTEST_SKIP() << "no loop device to cut the power of: " << disk.error();
            auto opened = Connection::open(disk.path() / "project.db");
            ASSERT_TRUE(opened) << opened.error().to_string();
            auto& connection = *opened.value();
            if (c.synchronous)
                ASSERT_TRUE(connection.execute(std::string("PRAGMA synchronous = ") + c.synchronous));
            ASSERT_TRUE(connection.execute("CREATE TABLE saves (n INTEGER)"));
            ASSERT_TRUE(connection.execute("INSERT INTO saves VALUES (1)"));
            // Each statement outside a transaction commits by itself, so this is the last commit.
            // If its journal comes back, reopening rolls the file back to one row; otherwise both
            // rows stay.
            ASSERT_TRUE(connection.execute("INSERT INTO saves VALUES (2)"));

            // The first connection is still open here, so closing it cannot have written or synced
            // anything that the cut should have lost.
            auto after = disk.power_cut();
            ASSERT_TRUE(after->mounted()) << after->error();
            auto reopened = Connection::open(after->path() / "project.db");
            ASSERT_TRUE(reopened) << reopened.error().to_string();
            auto rows = reopened.value()->fetch_one("SELECT count(*) AS n FROM saves");
            ASSERT_TRUE(rows) << rows.error().to_string();
            EXPECT_EQ(*rows->int64("n"), c.rows_after_cut) << after->check_report();
        }
    }

    TEST(Connection, MissingFolderFailsWithoutCreatingIt)
    {
        TempDir dir;
        auto connection = Connection::open(dir / "missing" / "test.db");
        ASSERT_FALSE(connection);
        // These are SQLite's own words for a file it cannot open.
        EXPECT_NE(connection.error().message().find("unable to open database file"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    }

    // SQLite's own file layer takes paths of at most 512 bytes; the system
    // takes 4096. A database in a deeper folder is made, written in a
    // transaction (its journal beside it), read again after a reopen and
    // known as ours.
    TEST(Connection, DeepFoldersHoldDatabases)
    {
        TempDir dir;
        // Both depths are past SQLite's 512 bytes, and the larger still leaves room below 4096 for
        // the file names.
        for (std::size_t depth : { 600u, 3000u }) {
            SCOPED_TRACE(depth);
            auto folder = dir.path() / std::to_string(depth);
            // Each turn adds 101 bytes, a slash and 100 letters, so a folder ends at most 100
            // bytes over its depth: 3000 gives 3100 at the most. One long name would not do, as
            // the system limits each name to 255 bytes.
            while (folder.native().size() < depth)
                folder /= std::string(100, 'd');
            std::filesystem::create_directories(folder);
            auto path = folder / "deep.db";
            {
                // The inner block closes this connection, so the reopened one has to read the row
                // from the file.
                auto connection = Connection::open(path);
                ASSERT_TRUE(connection) << connection.error().to_string();
                ASSERT_TRUE((*connection)->execute("CREATE TABLE t (x)"));
                ASSERT_TRUE((*connection)->execute("BEGIN"));
                ASSERT_TRUE((*connection)->execute("INSERT INTO t VALUES (42)"));
                ASSERT_TRUE((*connection)->execute("COMMIT"));
            }
            // The commit deleted the journal, whose path is eight bytes longer than the
            // database's.
            EXPECT_FALSE(std::filesystem::exists(folder / "deep.db-journal"));
            auto again = Connection::open(path);
            ASSERT_TRUE(again) << again.error().to_string();
            auto row = (*again)->fetch_one("SELECT x FROM t");
            ASSERT_TRUE(row) << row.error().to_string();
            EXPECT_EQ(*row->int64("x"), 42);
        }
    }

    TEST(Connection, PathIsNeverReadAsUri)
    {
        TempDir dir;
        auto cwd = std::filesystem::current_path();
        // SQLite takes a name for a URI only when it starts with `file:`. An absolute path starts
        // with a slash and would prove nothing, so the name is given relative to the test's
        // folder.
        std::filesystem::current_path(dir.path());
        // With URI names this would open an in-memory database and leave no file.
        auto connection = Connection::open("file::memory:?cache=shared");
        // Restored before the first `ASSERT`, which would return from the test and leave later
        // tests in this folder.
        std::filesystem::current_path(cwd);
        ASSERT_TRUE(connection) << connection.error().to_string();
        // SQLite may put off creating a file until it is first used, so something is written
        // before looking for it.
        ASSERT_TRUE((*connection)->execute("CREATE TABLE t (x)"));
        EXPECT_TRUE(std::filesystem::exists(dir / "file::memory:?cache=shared"));
    }

    TEST(Connection, BindsParametersByPositionAndReadsStorageClasses)
    {
        TempDir dir;
        auto connection = open_memory_like(dir);
        ASSERT_TRUE(connection->execute("CREATE TABLE t (t TEXT, r REAL, i INTEGER, b BLOB, n)"));
        std::string text = "quote \" backslash \\ line\nbreak é \xF0\x9F\x8E\xAC";
        // The zero in front would end a C string at once, and 255 never occurs in UTF-8, so these
        // bytes survive only if bound and read as a blob with its length.
        std::uint8_t const bytes[] = { 0, 1, 2, 255 };
        // An empty optional is bound as NULL, read back below as absent.
        std::optional<double> absent;
        ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
            { text, 0.1, std::int64_t { -5 }, std::span<std::uint8_t const>(bytes), absent }));
        auto row = connection->fetch_one("SELECT t, r, i, b, n FROM t");
        ASSERT_TRUE(row) << row.error().to_string();
        EXPECT_EQ(*row->text("t"), text);
        // Exact equality is right here: the double is stored as its eight bytes, never turned into
        // text.
        EXPECT_EQ(*row->real("r"), 0.1);
        EXPECT_EQ(*row->int32("i"), -5);
        EXPECT_EQ(std::get<Blob>(*row->value("b").value()), Blob(std::begin(bytes), std::end(bytes)));
        EXPECT_EQ(*row->optional_real("n"), std::nullopt);
    }

    // The reading rules every table reader relies on: NULL as a neutral value for
    // plain columns and as absent for optional ones; another storage class, a
    // missing column and an integer beyond 32 bits are errors naming the column.
    TEST(Row, NullRulesAndTypeErrors)
    {
        // Names and values are paired by position, so both lists must keep the same order and
        // length.
        auto columns = std::make_shared<std::vector<std::string> const>(
            std::vector<std::string> { "null", "text", "real", "int", "big", "five", "zero" });
        // The shifted value is 1099511627776, far over the 32-bit maximum of 2147483647.
        Row row(columns,
            { std::monostate {}, std::string("x"), 2.5, std::int64_t { 7 }, std::int64_t { 1 } << 40,
                std::int64_t { 5 }, std::int64_t { 0 } });

        EXPECT_EQ(*row.text("null"), "");
        EXPECT_EQ(*row.optional_text("null"), std::nullopt);
        EXPECT_EQ(*row.real("null"), 0.0);
        EXPECT_EQ(*row.optional_real("null"), std::nullopt);
        EXPECT_EQ(*row.int32("null"), 0);
        EXPECT_EQ(*row.optional_int32("null"), std::nullopt);
        EXPECT_EQ(*row.flag("null"), false);
        EXPECT_EQ(*row.optional_flag("null"), std::nullopt);
        // A flag need not be stored as 1: five reads as true.
        EXPECT_EQ(*row.flag("five"), true);
        // A stored zero is a present false, distinct from the absent value that NULL gives.
        EXPECT_EQ(*row.optional_flag("zero"), std::optional<bool>(false));
        // An integer may be read as a real, but not the other way round, as the second case below
        // shows.
        EXPECT_EQ(*row.real("int"), 7.0);

        struct Case {
            std::string_view name;
            Result<void> result;
            std::string_view expected;
        };
        // Drops the value and keeps the error, so that readers of different types fit into one
        // table of cases.
        auto as_void = [](auto result) -> Result<void> {
            if (!result)
                return std::move(result).error();
            return {};
        };
        Case const cases[] = {
            { "text read as real", as_void(row.real("text")),
                "mismatched types; column \"text\" holds TEXT, expected REAL" },
            { "real read as integer", as_void(row.int32("real")),
                "mismatched types; column \"real\" holds REAL, expected INTEGER" },
            { "integer read as text", as_void(row.text("int")),
                "mismatched types; column \"int\" holds INTEGER, expected TEXT" },
            { "beyond 32 bits", as_void(row.int32("big")),
                "column \"big\": integer 1099511627776 is out of range for a 32-bit integer" },
            { "missing column", as_void(row.flag("absent")), "no column found for name: absent" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_FALSE(c.result);
            EXPECT_EQ(c.result.error().to_string(), c.expected);
        }
    }

    TEST(Connection, FetchVariantsAndErrors)
    {
        TempDir dir;
        auto connection = open_memory_like(dir);
        ASSERT_TRUE(connection->execute("CREATE TABLE t (id TEXT PRIMARY KEY)"));
        auto none = connection->fetch_one("SELECT id FROM t");
        ASSERT_FALSE(none);
        // No row is an error for `fetch_one`, while `fetch_optional` reports the same empty table
        // as an absent value.
        EXPECT_EQ(none.error().message(), no_rows_message);
        EXPECT_EQ(*connection->fetch_optional("SELECT id FROM t"), std::nullopt);

        // The result is the number of rows changed: one statement, two rows.
        ASSERT_EQ(*connection->execute("INSERT INTO t VALUES (?), (?)", { "a", "b" }), 2u);
        EXPECT_EQ(connection->fetch_all("SELECT id FROM t ORDER BY id")->size(), 2u);

        auto clash = connection->execute("INSERT INTO t VALUES (?)", { "a" });
        ASSERT_FALSE(clash);
        // 1555 is the extended code for a primary key clash, 19 + 6 * 256; the plain constraint
        // code would be 19.
        EXPECT_EQ(clash.error().message(), "UNIQUE constraint failed: t.id (sqlite code 1555)");

        // SQLite itself reads an unbound parameter as NULL, so without a count check this would
        // add a row with a NULL id.
        auto wrong_count = connection->execute("INSERT INTO t VALUES (?)", {});
        ASSERT_FALSE(wrong_count);
        EXPECT_EQ(wrong_count.error().message(), "statement expects 1 parameters, 0 were given");

        auto bad = connection->execute("SELEC 1");
        ASSERT_FALSE(bad);
        EXPECT_NE(bad.error().message().find("syntax error"), std::string::npos);

        // A failed statement leaves its cached twin ready for the next use.
        EXPECT_TRUE(connection->execute("INSERT INTO t VALUES (?)", { "c" }));
    }

    TEST(Connection, ScriptsRunWholeButTakeNoParameters)
    {
        TempDir dir;
        auto connection = open_memory_like(dir);
        ASSERT_TRUE(connection->execute("CREATE TABLE a (x); CREATE TABLE b (x);"));
        EXPECT_EQ(connection->fetch_all("SELECT name FROM sqlite_master")->size(), 2u);
        // The same kind of script is refused once values are given, even though their number
        // matches the question marks of both statements together.
        auto with_params = connection->execute("INSERT INTO a VALUES (?); INSERT INTO b VALUES (?)", { 1, 2 });
        ASSERT_FALSE(with_params);
        EXPECT_EQ(with_params.error().message(), "statement text holds more than one statement");
    }

    TEST(Connection, StatementCacheKeepsAtMostItsCapacity)
    {
        TempDir dir;
        auto connection = open_memory_like(dir);
        for (int i = 0; i < 150; ++i) {
            // The number makes each text different, so no turn can reuse an earlier statement.
            auto sql = fmt::format("SELECT {} AS v", i);
            auto row = connection->fetch_one(sql);
            ASSERT_EQ(*row->int64("v"), i);
        }
        // Of 150 different statements 100 remain, so the cache is full and at least 50 had to go.
        EXPECT_EQ(connection->cached_statement_count(), 100u);
        // An evicted statement is prepared again and still gives its answer.
        EXPECT_EQ(*connection->fetch_one("SELECT 0 AS v")->int64("v"), 0);
    }

}
}
