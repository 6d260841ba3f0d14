/*
 * Checks how the settings and activity actors load their rows from an SQLite file, hand them to
 * the store and save later changes back. A Harness runs the real actor beside a real store, while
 * the test takes the announced load, applies it, applies further changes and reads the file with
 * the sqlite3 shell. The load has to be applied before a change counts, or the store's own
 * defaults would overwrite the rows. Saves run in the background, so a check of the file first
 * waits, through logged() or settle(). The last test calls the two batch filters directly, without
 * an actor.
 */
#include "persisted_entity_harness.hpp"
#include "process/main/runtime/actors/activity/activity_actor.hpp"
#include "process/main/runtime/actors/settings/settings_actor.hpp"

#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace zevrat::process::main::runtime::actors {
namespace {

    using namespace std::chrono_literals;
    using entity_harness::at;
    using entity_harness::command;
    using entity_harness::execute;
    using entity_harness::Harness;
    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
    using test_support::sqlite3_shell;

    // Covers a first start: the file is made with no rows, the announced values are the defaults,
    // and the first real change writes the full set of rows.
    TEST(SettingsActor, LoadsDefaultsFromANewFileAndSavesOnlyOnASettingsChange)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        test_support::CapturedLog log;
        Harness harness(settings::settings_entity(at(file)));
        auto announced = harness.announced();
        ASSERT_TRUE(announced);
        auto const* update = announced->kind.get_if<Kind::SettingsUpdate>();
        ASSERT_NE(update, nullptr);
        // A default Settings differs from a loaded one only in this flag, so it is set before the
        // comparison of the whole struct.
        store::Settings defaults;
        defaults.loaded = true;
        EXPECT_EQ(update->settings, defaults);
        EXPECT_FALSE(update->settings.teleprompter_transparency);
        EXPECT_EQ(update->settings.preferred_video_encoder, store::VideoEncoderKind::HardwareLegacy);

        // The hand-over is a root change: no save.
        harness.apply(std::move(*announced));
        // Without this wait the two checks below would pass merely because the actor had not run
        // yet.
        harness.settle();
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM settings"), "0\n");
        EXPECT_FALSE(log.contains("Persisting settings"));

        // The default is false, so one toggle makes it true, the only value in the rows below that
        // is not a default.
        harness.apply(command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
        ASSERT_TRUE(harness.logged(log, "Settings updated and saved to storage."));
        // One changed field writes all nine rows. Values are JSON texts: enums become objects with
        // a kind, and an unset transparency becomes the word null, not an SQL NULL. The rowid
        // order shows the order of insertion.
        EXPECT_EQ(sqlite3_shell(file, "SELECT key, value FROM settings ORDER BY rowid"),
            "show_timeline_diagnostics|true\n"
            "use_source_timestamps_synchronization|true\n"
            "playback_quality|{\"kind\":\"Balanced\"}\n"
            "show_floating_recorder_labels|true\n"
            "show_recorder_preview_grid|false\n"
            "teleprompter_transparency|null\n"
            "preferred_video_encoder|{\"kind\":\"HardwareLegacy\"}\n"
            "preserve_original_cursor|false\n"
            "show_screen_capture_overlay|true\n");
        // The hand-over and the toggle together caused one save, not two.
        EXPECT_EQ(log.count("Persisting settings to storage..."), 1u);
    }

    // Loading accepts older and looser texts, and the next save replaces them with the current
    // form.
    TEST(SettingsActor, StoredValuesLoadAndOldEncoderKindsAreWrittenBackAsHardware)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        // The rows are put in before the actor starts. The text 1 loads as the double 1.0, the
        // spaces around true are allowed as JSON whitespace, and the kind FFmpeg loads as
        // Hardware. Keys not listed here are missing from the table, which does not fail the load.
        execute(file, store_persistence::settings_migrations(),
            "INSERT INTO settings VALUES ('preferred_video_encoder', '{\"kind\":\"FFmpeg\"}'),"
            "('teleprompter_transparency', '1'), ('playback_quality', '{\"kind\":\"Fastest\"}'),"
            "('show_recorder_preview_grid', ' true ')");
        test_support::CapturedLog log;
        Harness harness(settings::settings_entity(at(file)));
        auto announced = harness.announced();
        ASSERT_TRUE(announced) << ::testing::PrintToString(log.lines());
        // This is a copy, because the command is moved into the store below. From here on the name
        // hides the settings namespace within this test.
        auto settings = (*announced->kind.get_if<Kind::SettingsUpdate>()).settings;
        EXPECT_EQ(settings.preferred_video_encoder, store::VideoEncoderKind::Hardware);
        EXPECT_EQ(settings.teleprompter_transparency, 1.0);
        EXPECT_EQ(settings.playback_quality, store::PlaybackQuality::Fastest);
        EXPECT_TRUE(settings.show_recorder_preview_grid);
        harness.apply(std::move(*announced));

        // A transparency that is not finite is stored as null.
        harness.apply(command(Kind::SettingsTeleprompterTransparencyUpdate { std::numeric_limits<double>::quiet_NaN() }));
        ASSERT_TRUE(harness.logged(log, "Settings updated and saved to storage."));
        // The change touched only the transparency, yet the encoder row is rewritten too, since a
        // save writes the whole struct. ORDER BY key puts the encoder first.
        EXPECT_EQ(sqlite3_shell(file,
                      "SELECT value FROM settings WHERE key IN ('preferred_video_encoder', 'teleprompter_transparency') "
                      "ORDER BY key"),
            "{\"kind\":\"Hardware\"}\nnull\n");
    }

    // One bad value fails the whole load. The actor then ends instead of going on with defaults,
    // so the row stays for a later start to read.
    TEST(SettingsActor, AnUnreadableRowEndsTheActorAndNothingIsEverSaved)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        // The bare word yes is not JSON, so it cannot be read as a flag.
        execute(file, store_persistence::settings_migrations(), "INSERT INTO settings VALUES ('show_timeline_diagnostics', 'yes')");
        test_support::CapturedLog log;
        Harness harness(settings::settings_entity(at(file)));
        ASSERT_TRUE(harness.logged(log, "Failed to initialize settings actor: "));
        // The store still takes commands after the actor has ended, so this change succeeds there
        // and only the saving is gone.
        harness.apply(command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
        harness.settle();
        EXPECT_FALSE(log.contains("Persisting settings"));
        EXPECT_EQ(sqlite3_shell(file, "SELECT value FROM settings"), "yes\n");
    }

    // The path callback itself fails here, so no file is ever opened.
    TEST(SettingsActor, NoPathEndsTheActorWithTheCause)
    {
        test_support::CapturedLog log;
        Harness harness(settings::settings_entity([] { return Result<std::filesystem::path>(Error("no home")); }));
        ASSERT_TRUE(harness.logged(log, "Failed to initialize settings actor: "));
        // The log holds the outer message first and the callback's own error under the cause
        // heading, so both are looked for.
        EXPECT_TRUE(log.contains("Failed to obtain the path for the settings storage database file.\n\nCaused by:"));
        EXPECT_TRUE(log.contains("no home"));
        // The start tells the user once of the data folder it goes without,
        // for the logs and every store in it: nothing more here.
        EXPECT_FALSE(harness.announced());
    }

    // A change that overtakes the load must not be saved, or the defaults would wipe out the
    // stored preview grid flag.
    TEST(SettingsActor, AChangeBeforeTheLoadedValuesArriveSavesNothing)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        execute(file, store_persistence::settings_migrations(), "INSERT INTO settings VALUES ('show_recorder_preview_grid', 'true')");
        test_support::CapturedLog log;
        Harness harness(settings::settings_entity(at(file)));
        // The load is taken from the queue but held back, which leaves the store unloaded although
        // the actor has already read the file.
        auto announced = harness.announced();
        ASSERT_TRUE(announced);
        // The user's change reaches the store first: the store still holds
        // the defaults, which must not replace the stored rows.
        harness.apply(command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
        harness.settle();
        EXPECT_EQ(sqlite3_shell(file, "SELECT key, value FROM settings"), "show_recorder_preview_grid|true\n");
        EXPECT_FALSE(log.contains("Settings updated and saved to storage."));
        // Now the store holds the stored rows, so the toggle after it is saved and the preview
        // grid flag must come through as true.
        harness.apply(std::move(*announced));
        harness.apply(command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
        ASSERT_TRUE(harness.logged(log, "Settings updated and saved to storage."));
        EXPECT_EQ(sqlite3_shell(file, "SELECT value FROM settings WHERE key = 'show_recorder_preview_grid'"), "true\n");
    }

    // A save is all or nothing, and a failed one does not end the actor.
    TEST(SettingsActor, AFailedSaveKeepsTheRowsAndTheNextChangeSavesAgain)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        test_support::CapturedLog log;
        Harness harness(settings::settings_entity(at(file)));
        auto announced = harness.announced();
        ASSERT_TRUE(announced);
        harness.apply(std::move(*announced));
        harness.apply(command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
        ASSERT_TRUE(harness.logged(log, "Settings updated and saved to storage."));
        // The refused key is the eighth of the nine rows in insertion order, so
        // show_timeline_diagnostics has already been written when the trigger aborts. Only a
        // rollback of the whole transaction can bring its old value back.
        execute(file, store_persistence::settings_migrations(),
            "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'preserve_original_cursor' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        harness.apply(command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
        ASSERT_TRUE(harness.logged(log, "Failed to save settings to storage: "));
        // The store now holds false after the second toggle, but the row still says true from the
        // first save. The count goes with min() so that one query shows both that the row exists
        // and what it holds.
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*), min(value) FROM settings WHERE key = 'show_timeline_diagnostics'"),
            "1|true\n");
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM settings"), "9\n");
        execute(file, store_persistence::settings_migrations(), "DROP TRIGGER refuse");
        harness.apply(command(Kind::SettingsShowTimelineDiagnosticsToggle {}));
        // The first save already logged this line once, so the test waits for the second. The
        // value alone would prove nothing: the third toggle gives true, which the row held before.
        ASSERT_TRUE(harness.logged(log, "Settings updated and saved to storage.", 2));
        EXPECT_EQ(sqlite3_shell(file, "SELECT value FROM settings WHERE key = 'show_timeline_diagnostics'"), "true\n");
    }

    // An actor that lost updates cannot know whether a settings change was among them, so it has
    // to save to be sure.
    TEST(SettingsActor, ALagSavesEvenWithoutASettingsChange)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        test_support::CapturedLog log;
        // With room for 2 updates, the 5 below overflow the actor's subscription.
        Harness harness(settings::settings_entity(at(file)), 2);
        auto announced = harness.announced();
        ASSERT_TRUE(announced);
        // The copy carries the loaded flag from the announced command, which is itself never
        // applied.
        auto settings = (*announced->kind.get_if<Kind::SettingsUpdate>()).settings;
        std::vector<GenericCommand> root_changes;
        for (int i = 0; i < 5; ++i)
            root_changes.push_back(command(Kind::SettingsUpdate { settings }));
        // Going through one coroutine keeps the actor from running in between and draining the
        // updates. Each of them is a root change, which on its own causes no save, so the save
        // that follows comes from the lag.
        harness.apply_at_once(std::move(root_changes));
        ASSERT_TRUE(harness.logged(log, "Settings updated and saved to storage."));
        EXPECT_TRUE(log.contains("WARN zevrat::process::main::runtime::actors::settings: Settings actor lagged store updates: "));
        EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM settings"), "9\n");
    }

    // Runs two actors one after the other on the same file, to show that what the first saves the
    // second loads, with a missing name kept apart from an empty one.
    TEST(ActivityActor, RoundTripsFlagsSourceConfigsAndRecentProjectsWithoutAName)
    {
        test_support::TempDir dir;
        auto file = dir / "activity.db";
        test_support::CapturedLog log;
        {
            // The inner block ends this actor before the file is edited and opened by the second
            // one.
            Harness harness(activity::activity_entity(at(file)));
            auto announced = harness.announced();
            ASSERT_TRUE(announced);
            // This refers into the announced command, so it must not be used after the move below.
            auto const& empty = (*announced->kind.get_if<Kind::AppActivityUpdate>()).update;
            store::Activity expected;
            expected.loaded = true;
            EXPECT_EQ(empty, expected);
            harness.apply(std::move(*announced));
            harness.settle();
            EXPECT_FALSE(log.contains("Persisting activity"));

            harness.apply(command(Kind::AppActivityRecentProjectsInsert { { "p1", std::nullopt, "/home/u/A", 1.5 } }));
            harness.apply(command(Kind::AppActivityRecentProjectsInsert { { "p2", "", "/home/u/B", 2.5 } }));
            // Two lines are expected because each insert is saved by itself.
            ASSERT_TRUE(harness.logged(log, "Activity updated and saved to storage.", 2));
        }
        // The shell prints NULL and an empty text alike, so the extra column tells them apart: 1
        // for p1, which has no name, and 0 for p2, whose name is empty.
        EXPECT_EQ(sqlite3_shell(file, "SELECT project_id, name IS NULL, name, last_opened_at FROM recent_projects ORDER BY 1"),
            "p1|1||1.5\np2|0||2.5\n");
        EXPECT_EQ(sqlite3_shell(file, "SELECT key, value FROM activity ORDER BY rowid"),
            "has_clicked_get_started|false\n"
            "has_skipped_screen_recording_permissions|false\n"
            "has_skipped_camera_permissions|false\n"
            "has_skipped_microphone_permissions|false\n"
            "has_skipped_accessibility_permissions|false\n"
            "latest_project_sources_configs|[]\n");

        // The flag is changed in the file only, so seeing it as true below proves that it was read
        // from there.
        execute(file, store_persistence::activity_migrations(), "UPDATE activity SET value = 'true' WHERE key = 'has_skipped_camera_permissions'");
        Harness again(activity::activity_entity(at(file)));
        auto announced = again.announced();
        ASSERT_TRUE(announced);
        auto const& loaded = (*announced->kind.get_if<Kind::AppActivityUpdate>()).update;
        EXPECT_TRUE(loaded.has_skipped_camera_permissions);
        ASSERT_EQ(loaded.recent_projects.size(), 2u);
        EXPECT_EQ(loaded.recent_projects.at("p1").name, std::nullopt);
        EXPECT_EQ(loaded.recent_projects.at("p2").name, std::optional<std::string>(""));
        EXPECT_EQ(loaded.recent_projects.at("p2").id, "p2");
    }

    // The text begins with a valid empty array, but the parser must use up the whole value. Only
    // whitespace may follow, as the settings test with spaces around true shows.
    TEST(ActivityActor, TrailingTextInTheSourceConfigsFailsTheLoad)
    {
        test_support::TempDir dir;
        auto file = dir / "activity.db";
        execute(file, store_persistence::activity_migrations(), "INSERT INTO activity VALUES ('latest_project_sources_configs', '[] x')");
        test_support::CapturedLog log;
        Harness harness(activity::activity_entity(at(file)));
        ASSERT_TRUE(harness.logged(log, "Failed to initialize activity actor: "));
    }

    // The filters decide whether a store update leads to a save, so a batch of other patches or a
    // history update must not pass.
    TEST(EntityActors, OnlyABatchWithTheEntitysPatchCounts)
    {
        auto record = [](store::PatchKind kind) {
            return store::GenericPatchRecord { 1, std::make_shared<store::GenericPatch>(std::move(kind), store::Scope {}) };
        };
        // The settings patch comes second, so a filter that looked only at the first record would
        // miss it.
        store::StoreUpdate settings_batch = std::vector { record(store::ActivityPatch {}), record(store::SettingsPatch {}) };
        store::StoreUpdate activity_batch = std::vector { record(store::ActivityPatch {}) };
        store::StoreUpdate history = store::HistoryUpdate {};
        EXPECT_TRUE(settings::update_touches_settings(settings_batch));
        EXPECT_FALSE(settings::update_touches_settings(activity_batch));
        EXPECT_FALSE(settings::update_touches_settings(history));
        EXPECT_TRUE(activity::update_touches_activity(settings_batch));
        EXPECT_TRUE(activity::update_touches_activity(activity_batch));
        EXPECT_FALSE(activity::update_touches_activity(history));
    }

}
}
