/*
 * Tests the JSON value codecs and the settings, activity and account stores against real SQLite
 * files in temporary directories. The codec tests pin exact texts and error messages. The store
 * tests write through a transaction, commit, and then check the rows either through the store
 * again or with a SQL query on the file. Together they show that a store is rewritten whole:
 * cleared first, then filled, with nothing kept if a step fails.
 */
#include <zevrat/store_persistence/key_value.hpp>
#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::store_persistence {
namespace {

    using test_support::sqlite3_shell;
    using test_support::TempDir;

    sqlite_manager::SqliteManager open(std::filesystem::path const& file, sqlite_manager::Migrations const& migrations)
    {
        auto manager = sqlite_manager::SqliteManager::open(file, migrations);
        // A failed open is reported with its message here, before the value is taken out of the
        // result.
        EXPECT_TRUE(manager) << manager.error().to_string();
        return std::move(manager).value();
    }

    TEST(ValueCodec, WritesCompactJson)
    {
        EXPECT_EQ(write_json(true), "true");
        EXPECT_EQ(write_json(std::string("q\" b\\ n\n t\t \x01 é")), R"("q\" b\\ n\n t\t \u0001 é")");
        EXPECT_EQ(write_json(1.0), "1.0");
        EXPECT_EQ(write_json(0.5), "0.5");
        EXPECT_EQ(write_json(-0.1), "-0.1");
        // JSON has no NaN, so it is written as null, the same text an empty optional gives.
        EXPECT_EQ(write_json(std::nan("")), "null");
        EXPECT_EQ(write_json(std::optional<double>()), "null");
        EXPECT_EQ(write_json(std::optional<double>(0.75)), "0.75");
    }

    TEST(ValueCodec, ReadsOneValueOfTheExpectedType)
    {
        struct Case {
            std::string_view text;
            std::string_view expected_error; // Empty when the read succeeds.
        };
        // Messages are compared whole, position included. Columns count from 1 and name the
        // character where reading stopped: "trux" fails at its fourth character, "tru" runs out
        // after its third. Column 0 means that nothing had been consumed yet, as for the empty
        // text and for the refused array.
        Case const bools[] = {
            { " true\n", "" },
            { "false", "" },
            { "True", "expected value at line 1 column 1" },
            { "1", "invalid type: integer `1`, expected a boolean at line 1 column 1" },
            { "yes", "expected value at line 1 column 1" },
            { "trux", "expected ident at line 1 column 4" },
            { "tru", "EOF while parsing a value at line 1 column 3" },
            { "\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6" },
            { "null", "invalid type: null, expected a boolean at line 1 column 4" },
            { "[true]", "invalid type: sequence, expected a boolean at line 1 column 0" },
            { "true false", "trailing characters at line 1 column 6" },
            { "", "EOF while parsing a value at line 1 column 0" },
        };
        for (auto const& c : bools) {
            SCOPED_TRACE(c.text);
            auto value = ValueCodec<bool>::read(c.text);
            if (c.expected_error.empty())
                EXPECT_TRUE(value) << value.error().to_string();
            else
                EXPECT_EQ(value ? "no error" : value.error().to_string(), c.expected_error);
        }

        EXPECT_EQ(*ValueCodec<std::string>::read(R"( "a\"b\\c\nd\u00e9\ud83c\udfac" )"),
            "a\"b\\c\nd\xC3\xA9\xF0\x9F\x8E\xAC");
        EXPECT_EQ(ValueCodec<std::string>::read("2.5").error().to_string(),
            "invalid type: floating point `2.5`, expected a string at line 1 column 3");
        EXPECT_EQ(ValueCodec<std::string>::read("\"a\nb\"").error().to_string(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0");
        EXPECT_EQ(*ValueCodec<double>::read("3"), 3.0);
        EXPECT_EQ(*ValueCodec<double>::read("-1.5e2"), -150.0);
        EXPECT_EQ(*ValueCodec<std::optional<double>>::read(" null "), std::nullopt);
        // A leading zero is no JSON number: the reader stops at the second digit.
        EXPECT_EQ(ValueCodec<double>::read("01").error().to_string(), "invalid number at line 1 column 2");
    }

    TEST(KeyValueStore, GetSetAndRewriteWhole)
    {
        TempDir dir;
        auto manager = open(dir / "settings.db", settings_migrations());
        // The same rows are written on each call, so the second call passes only because `clear`
        // has removed the first call's keys.
        auto write_all = [&] {
            auto tx = manager.acquire();
            ASSERT_TRUE(tx);
            ASSERT_TRUE(SettingsStore::clear(tx->connection()));
            ASSERT_TRUE(SettingsStore::set(tx->connection(), SettingsStore::show_timeline_diagnostics, true));
            ASSERT_TRUE(SettingsStore::set(
                tx->connection(), SettingsStore::teleprompter_transparency, std::optional<double>()));
            ASSERT_TRUE(
                SettingsStore::set_text(tx->connection(), SettingsStore::playback_quality, R"({"kind":"Fast"})"));
            ASSERT_TRUE(tx->commit());
        };
        write_all();
        auto rows = sqlite3_shell(dir / "settings.db", "SELECT key, value FROM settings ORDER BY key");
        EXPECT_EQ(rows,
            "playback_quality|{\"kind\":\"Fast\"}\nshow_timeline_diagnostics|true\nteleprompter_transparency|null\n");
        write_all();
        EXPECT_EQ(sqlite3_shell(dir / "settings.db", "SELECT key, value FROM settings ORDER BY key"), rows);

        auto tx = manager.acquire();
        ASSERT_TRUE(tx);
        auto& connection = tx->connection();
        EXPECT_EQ(*SettingsStore::get<bool>(connection, SettingsStore::show_timeline_diagnostics), true);
        // `get` tells a missing row from a stored null. A key that was never written gives an
        // empty outer optional, while the null stored for the transparency gives an outer optional
        // that holds an empty inner one.
        EXPECT_EQ(*SettingsStore::get<bool>(connection, SettingsStore::show_recorder_preview_grid), std::nullopt);
        EXPECT_EQ(*SettingsStore::get<std::optional<double>>(connection, SettingsStore::teleprompter_transparency),
            std::optional<std::optional<double>>(std::in_place));
        // `set` only inserts and never overwrites, so a key already present breaks the primary
        // key, which SQLite reports as extended code 1555.
        auto duplicate = SettingsStore::set(connection, SettingsStore::show_timeline_diagnostics, false);
        ASSERT_FALSE(duplicate);
        EXPECT_EQ(duplicate.error().to_string(), "UNIQUE constraint failed: settings.key (sqlite code 1555)");
    }

    TEST(KeyValueStore, StoredValuesOfAnotherTypeAreErrors)
    {
        TempDir dir;
        auto file = dir / "activity.db";
        auto manager = open(file, activity_migrations());
        // The rows are inserted by SQL after `open` has made the table, which allows texts that
        // the store's own writer would not produce.
        sqlite3_shell(file,
            "INSERT INTO activity VALUES ('spaced', '  true '), ('capital', 'True'), ('null', NULL), "
            "('number', '1')");
        auto tx = manager.acquire();
        auto& connection = tx->connection();
        EXPECT_EQ(*ActivityStore::get<bool>(connection, "spaced"), true);
        EXPECT_EQ(
            ActivityStore::get<bool>(connection, "capital").error().to_string(), "expected value at line 1 column 1");
        // A SQL NULL is read like an empty text and is therefore an error, unlike the JSON text
        // null, which an optional type accepts.
        EXPECT_EQ(ActivityStore::get<bool>(connection, "null").error().to_string(),
            "EOF while parsing a value at line 1 column 0");
        EXPECT_EQ(ActivityStore::get<std::string>(connection, "number").error().to_string(),
            "invalid type: integer `1`, expected a string at line 1 column 1");
    }

    TEST(ActivityStore, RecentProjectsAreRewrittenWhole)
    {
        TempDir dir;
        auto manager = open(dir / "activity.db", activity_migrations());
        // "p3" has no name and "p4" has an empty one; the two must stay apart in the file, which
        // the final query checks by finding "p3" alone under IS NULL.
        std::vector<RecentProject> projects = {
            { "p1", "One", "/home/u/One", 1700000000.5 },
            { "p2", "Two", "/home/u/Two", 1700000100.0 },
            { "p3", std::nullopt, "/home/u/Untitled", 1700000200.0 },
            { "p4", "", "/home/u/Empty", 1700000300.0 },
        };
        // The second round inserts the same project ids again, so it fails on the primary key
        // unless `clear` empties `recent_projects` along with the key-value table.
        for (int round = 0; round < 2; ++round) {
            auto tx = manager.acquire();
            ASSERT_TRUE(ActivityStore::clear(tx->connection()));
            ASSERT_TRUE(ActivityStore::set(tx->connection(), ActivityStore::has_clicked_get_started, true));
            ASSERT_TRUE(ActivityStore::write_recent_projects(tx->connection(), projects));
            ASSERT_TRUE(tx->commit());
        }
        auto tx = manager.acquire();
        auto read = ActivityStore::read_recent_projects(tx->connection());
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, projects);
        EXPECT_EQ(sqlite3_shell(dir / "activity.db", "SELECT project_id FROM recent_projects WHERE name IS NULL"), "p3\n");
    }

    TEST(AccountStore, ReplaceSessionWritesPresentFieldsOnly)
    {
        TempDir dir;
        auto file = dir / "account.db";
        auto manager = open(file, account_migrations());
        // The quotes, the newline and the é check that account values survive JSON escaping on the
        // way in and out.
        AccountValues full { "token \"quoted\"\n", "id-1", "é@example.org", "https://example.org/p.png" };
        ASSERT_TRUE(AccountStore::replace_session(manager, full));
        {
            // The block ends this transaction before `replace_session` uses the manager again.
            auto tx = manager.acquire();
            EXPECT_EQ(*AccountStore::read_values(tx->connection()), full);
        }
        // The three fields left out get no row at all, not even a null, and their earlier rows are
        // gone. With no field set, the table ends up empty.
        ASSERT_TRUE(AccountStore::replace_session(manager, { .session = "only" }));
        EXPECT_EQ(sqlite3_shell(file, "SELECT key, value FROM account_values"), "account_session|\"only\"\n");
        ASSERT_TRUE(AccountStore::replace_session(manager, {}));
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM account_values"), "0\n");
    }

    TEST(AccountStore, FailureAtTheThirdInsertKeepsThePreviousRows)
    {
        TempDir dir;
        auto file = dir / "account.db";
        auto manager = open(file, account_migrations());
        AccountValues previous { "old", "id-0", std::nullopt, std::nullopt };
        ASSERT_TRUE(AccountStore::replace_session(manager, previous));
        // The trigger is added after the first session is stored and rejects only the email row,
        // so the replacement breaks partway through.
        sqlite3_shell(file,
            "CREATE TRIGGER fail BEFORE INSERT ON account_values WHEN NEW.key = 'account_email' BEGIN "
            "SELECT RAISE(ABORT, 'injected'); END");
        auto replaced = AccountStore::replace_session(manager, { "new", "id-1", "a@b.c", "u" });
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().to_string(), "injected (sqlite code 1811)");
        auto tx = manager.acquire();
        // Whatever was deleted or inserted before the trigger fired has to be undone, so the old
        // session and id read back unchanged. Code 1811 above is SQLite's constraint error for a
        // trigger.
        EXPECT_EQ(*AccountStore::read_values(tx->connection()), previous);
    }

}
}
