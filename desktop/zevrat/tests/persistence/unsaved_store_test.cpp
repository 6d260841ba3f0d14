// Stores that cannot hold the user's changes: a folder or a FIFO where
// `settings.db` goes, a newer version's file, a damaged file in a folder that
// cannot be written, and another program's SQLite file. The first four leave
// the entry as it was and tell the user once that nothing will be saved; the
// last is moved aside untouched and a fresh store takes its place.

#include "../account/persisted_entity_harness.hpp"
#include "process/main/runtime/actors/settings/settings_actor.hpp"

#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/small_disk.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace zevrat::process::main::runtime::actors {
namespace unsaved_store_test {

    namespace fs = std::filesystem;
    using namespace entity_harness;
    using test_support::read_file;
    using test_support::sqlite3_shell;

    // A folder whose entries cannot be renamed or made, even by root, for as
    // long as it lives.
    class ImmutableFolder {
    public:
        explicit ImmutableFolder(fs::path folder)
            : m_folder(std::move(folder))
        {
            // The shell prints "set" only when chattr succeeds, so m_set records whether the flag
            // really took hold. A file system without immutable support, or a user who may not set
            // the flag, leaves it false without throwing here.
            m_set = test_support::run_shell("chattr +i '" + m_folder.native() + "' 2>/dev/null && echo set") == "set\n";
        }
        // Clears the flag only if this object set it. An entry in an immutable folder cannot be
        // unlinked, so this has to run before the temporary directory around it is deleted.
        ~ImmutableFolder()
        {
            if (m_set)
                test_support::run_shell("chattr -i '" + m_folder.native() + "'");
        }
        // Callers must check this before relying on the folder: construction does not report a
        // refused chattr in any other way.
        bool set() const { return m_set; }

    private:
        fs::path m_folder;
        bool m_set = false;
    };

    // Returns the names of the tables, one per line in name order, not the rows they hold. A file
    // whose single table is notes gives "notes\n".
    std::string settings_rows(fs::path const& file)
    {
        return sqlite3_shell(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    }

    TEST(UnsavedStore, EachStoreThatCannotBeSavedIsToldOnceOrMovedAside)
    {
        // Must outlive the cases: the lambda for the newer file captures it by reference, and its
        // size decides both the extra row's id and the counts in the expected text.
        auto migrations = store_persistence::settings_migrations();
        struct Case {
            std::string_view name;
            std::function<void(fs::path const& file)> make;
            // The notification's title after "Settings cannot be saved: ",
            // starting with the path; empty when the file is moved aside.
            std::string reason_after_path;
            // Asks for the folder to be frozen once the entry is made, so that moving the damaged
            // file aside fails as well.
            bool unwritable_folder = false;
        };
        Case const cases[] = {
            { "a folder", [](fs::path const& file) { fs::create_directory(file); },
                " is a folder, not a database file" },
            { "a FIFO", [](fs::path const& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
                " is not a regular file" },
            { "a newer version's file",
                [&](fs::path const& file) {
                    // Records one migration more than this build knows. If it knows 5, the added
                    // row has id 5 and the expected text says the file holds 6 while this version
                    // knows 5.
                    entity_harness::execute(file, migrations,
                        "INSERT INTO _zevrat_migrations (id, sql) VALUES (" + std::to_string(migrations.size())
                            + ", 'CREATE TABLE later (a)')");
                },
                fmt::format(" cannot be opened: Database was written by a newer version: it holds {} migrations, "
                            "this version knows {}",
                    migrations.size() + 1, migrations.size()) },
            { "a damaged file in a folder that cannot be written",
                [](fs::path const& file) { std::ofstream(file) << std::string(4096, 'x'); },
                " cannot be read (file is not a database (sqlite code 26)) and could not be moved aside: Failed to "
                "move \"settings.db\" aside: Operation not permitted",
                true },
            { "another program's SQLite file",
                [](fs::path const& file) {
                    // A valid database with a foreign table and a row in it, so the checks below
                    // can tell a file kept whole from one that was altered or reused.
                    sqlite3_shell(file, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');");
                },
                "" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::TempDir dir;
            auto runtime = dir / "runtime";
            fs::create_directory(runtime);
            auto file = runtime / "settings.db";
            c.make(file);
            // Only a regular file is read: opening a FIFO for reading would block until a writer
            // came, and a folder has no bytes to read. Both give an empty string here and in the
            // later comparison.
            auto before = fs::is_regular_file(file) ? read_file(file) : std::string();
            // Declared after dir, so every early exit from the loop body thaws the folder before
            // dir is destroyed. It is filled only after c.make, which could not create the entry
            // in a frozen folder.
            std::optional<ImmutableFolder> frozen;
            if (c.unwritable_folder) {
                frozen.emplace(runtime);
                if (!frozen->set()) {
                    // Fails this case but lets the loop go on to the next one, where a fatal
                    // assertion would end the whole test.
                    ADD_FAILURE() << "this file system cannot make a folder immutable (chattr +i)";
                    continue;
                }
            }
            test_support::CapturedLog log;
            // Lives outside the harness block because the notifications are counted after the
            // harness is gone.
            std::vector<store::commands::GenericCommand> queued;
            {
                Harness harness(settings::settings_entity(at(file)));
                if (!c.reason_after_path.empty())
                    ASSERT_TRUE(harness.logged(log, "Failed to initialize settings actor: "));
                else {
                    ASSERT_TRUE(harness.logged(log, "the old file was kept as"));
                }
                while (auto next = harness.announced()) {
                    // Apply comes first because the next line moves the command out of next.
                    harness.apply(*next);
                    queued.push_back(std::move(*next));
                }
                if (c.reason_after_path.empty()) {
                    // Proves that the fresh store takes writes. The toggle turns the setting from
                    // its default to true, the value read back from the file below.
                    harness.apply(entity_harness::command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
                    ASSERT_TRUE(harness.logged(log, "updated and saved to storage."));
                }
            }
            std::vector<store::Notification> told;
            for (auto const& queued_command : queued)
                if (auto const* created = queued_command.kind.get_if<Kind::NotificationCreate>())
                    told.push_back(created->notification);
            ASSERT_EQ(told.size(), 1u);
            // Thawed only now, so the folder stayed immutable through the harness's whole life,
            // its shutdown included.
            frozen.reset();

            if (!c.reason_after_path.empty()) {
                EXPECT_EQ(told[0].kind, store::NotificationKind::Failure);
                auto prefix = "Settings cannot be saved: " + file.native() + c.reason_after_path;
                // Only the beginning is compared, so the title may carry more text after the
                // reason.
                EXPECT_TRUE(told[0].title.starts_with(prefix)) << told[0].title;
                EXPECT_EQ(log.count("Failed to initialize settings actor: "), 1u);
                // The entry stays as it was, nothing beside it.
                EXPECT_EQ(fs::is_regular_file(file) ? read_file(file) : std::string(), before);
                // Tied to the case's name: renaming "a folder" in the table means changing it here
                // too.
                EXPECT_EQ(fs::is_directory(file), c.name == "a folder");
                EXPECT_TRUE(beside(runtime, "settings.db.").empty());
            } else {
                EXPECT_EQ(told[0].kind, store::NotificationKind::Warning);
                EXPECT_EQ(told[0].title, "Settings could not be read and were reset to their defaults");
                EXPECT_EQ(log.count("the old file was kept as"), 1u);
                EXPECT_EQ(log.count("the database was made by another application"), 1u);
                EXPECT_EQ(log.count("Failed to initialize"), 0u);
                auto kept = beside(runtime, "settings.db.damaged-");
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(read_file(kept[0]), before);
                EXPECT_EQ(settings_rows(kept[0]), "notes\n");
                EXPECT_EQ(sqlite3_shell(file, "SELECT value FROM settings WHERE key = 'show_timeline_diagnostics'"),
                    "true\n");
                EXPECT_EQ(settings_rows(file).find("notes"), std::string::npos);
            }
        }
    }

}
}

namespace zevrat::process::main::runtime::actors {
namespace unsaved_store_test {

    // A settings store on a small disk that fills while the program runs. The
    // change that cannot be written is told once, however often it fails,
    // and reaches the file once there is room again: by the retry that needs
    // no further change, or, when no retry came before, at exit.
    TEST(UnsavedStore, ASaveOnAFullDiskIsToldOnceAndMadeWhenThereIsRoomAgain)
    {
        test_support::TempDir dir;
        test_support::SmallDisk disk(dir.path(), 512);
        // Mounting a tmpfs usually needs privileges, so a machine that refuses it skips the test
        // instead of failing it.
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        struct Case {
            std::string_view name;
            // Ten milliseconds lets a retry come while the harness runs; an hour is far longer
            // than the test, which leaves the save at exit as the one that can succeed.
            rt::Duration retry_every;
            bool saved_before_exit;
        };
        Case const cases[] = {
            { "retried while running", std::chrono::milliseconds(10), true },
            { "saved at exit", std::chrono::hours(1), false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto file = disk.path() / "settings.db";
            // Both cases use the same disk, so each has to start without a store. Removing a path
            // that does not exist is not an error.
            fs::remove(file);
            test_support::CapturedLog log;
            std::vector<store::Notification> told;
            {
                auto entity = settings::settings_entity(at(file));
                entity.retry_every = c.retry_every;
                Harness harness(std::move(entity));
                // The first announcement is taken and applied while there is still room, so that
                // the failures below come from saving changes and not from opening the store.
                auto loaded = harness.announced();
                ASSERT_TRUE(loaded);
                harness.apply(std::move(*loaded));
                disk.fill();
                harness.apply(entity_harness::command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
                ASSERT_TRUE(harness.logged(log, "Failed to save settings to storage: "));
                harness.apply(entity_harness::command(Kind::SettingsShowRecorderPreviewGridUpdate { true }));
                // A second failure is needed before notifications are gathered; otherwise a single
                // one would not show that repeats stay quiet.
                ASSERT_TRUE(harness.logged(log, "Failed to save settings to storage: ", 2));
                while (auto next = harness.announced()) {
                    // created points into next, so the notification is copied before the command
                    // is moved away.
                    if (auto const* created = next->kind.get_if<Kind::NotificationCreate>())
                        told.push_back(created->notification);
                    harness.apply(std::move(*next));
                }
                disk.free();
                if (c.saved_before_exit)
                    ASSERT_TRUE(harness.logged(log, "Settings updated and saved to storage."));
                else
                    harness.settle();
                // One save carries both changes in the retry case. Zero in the other shows that
                // nothing had been written before the harness was destroyed, so the values read
                // below come from the save at exit.
                EXPECT_EQ(log.count("Settings updated and saved to storage."), c.saved_before_exit ? 1u : 0u);
            }
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].kind, store::NotificationKind::Failure);
            EXPECT_TRUE(told[0].title.starts_with("Settings cannot be saved: ")) << told[0].title;
            EXPECT_NE(told[0].title.find("disk is full"), std::string::npos) << told[0].title;
            // Both changes must have reached the file. The two values are equal, so the order in
            // which group_concat joins them does not matter; a lost change would give something
            // other than "true,true".
            EXPECT_EQ(sqlite3_shell(file,
                          "SELECT group_concat(value) FROM settings WHERE key IN "
                          "('show_timeline_diagnostics', 'show_recorder_preview_grid')"),
                "true,true\n");
            fs::remove(file);
        }
    }

}
}
