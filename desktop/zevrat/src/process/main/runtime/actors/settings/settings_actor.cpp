/*
 * Loads and saves the user's settings as keyed rows and plugs both into the shared
 * persisted-entity loop. `settings_entity` bundles the load and save functions with the database
 * path, the migrations, the update filter and two closures, one reading the settings out of the
 * store's root, the other wrapping loaded ones in a command; `SettingsActor::spawn` hands that
 * bundle to the loop. The load and save functions have to agree on every key and its type: a
 * setting handled by only one of them would come back as its default after a restart.
 */
#include "process/main/runtime/actors/settings/settings_actor.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/store_persistence/key_value.hpp>
#include <zevrat/store_persistence/persisted.hpp>
#include <zevrat/store_persistence/schemas.hpp>

#include <cmath>

namespace zevrat::process::main::runtime::actors::settings {

namespace {

    using store_persistence::SettingsStore;

    // The stored encoder kinds "FFmpeg", "Native" and "Hardware" all load as
    // Hardware; a null keeps the default.
    using StoredEncoder = std::optional<store::VideoEncoderKind>;

    // A missing row leaves `field` untouched, so whatever the caller put there beforehand acts as
    // the default. A failed read is passed on as an error and leaves the field alone too.
    template<typename T> Result<void> read_into(sqlite_manager::Connection& connection, std::string_view key, T& field)
    {
        ZV_TRY(auto value, SettingsStore::get<T>(connection, key));
        if (value)
            field = std::move(*value);
        return {};
    }

}

Result<store::Settings> load_settings(sqlite_manager::SqliteManager const& database)
{
    ZV_TRY(auto transaction, database.acquire());
    auto& connection = transaction.connection();
    store::Settings settings;
    settings.loaded = false;
    ZV_TRY_VOID(read_into(connection, SettingsStore::show_timeline_diagnostics, settings.show_timeline_diagnostics));
    ZV_TRY_VOID(read_into(connection, SettingsStore::use_source_timestamps_synchronization,
        settings.use_source_timestamps_synchronization));
    ZV_TRY_VOID(read_into(connection, SettingsStore::playback_quality, settings.playback_quality));
    ZV_TRY_VOID(
        read_into(connection, SettingsStore::show_floating_recorder_labels, settings.show_floating_recorder_labels));
    ZV_TRY_VOID(read_into(connection, SettingsStore::show_recorder_preview_grid, settings.show_recorder_preview_grid));
    // The value has two optional layers: the outer one is empty when there is no row, the inner
    // one when the row holds null. A missing row therefore keeps the default, while a stored null
    // is carried over and empties the setting.
    ZV_TRY(auto transparency, SettingsStore::get<std::optional<double>>(connection, SettingsStore::teleprompter_transparency));
    if (transparency)
        settings.teleprompter_transparency = *transparency;
    // Unlike the transparency, a stored null counts here as no choice, so both layers must be
    // filled before the default is replaced.
    ZV_TRY(auto encoder, SettingsStore::get<StoredEncoder>(connection, SettingsStore::preferred_video_encoder));
    if (encoder && *encoder)
        settings.preferred_video_encoder = **encoder;
    ZV_TRY_VOID(read_into(connection, SettingsStore::preserve_original_cursor, settings.preserve_original_cursor));
    ZV_TRY_VOID(read_into(connection, SettingsStore::show_screen_capture_overlay, settings.show_screen_capture_overlay));
    // Set only after the last read: a failed read returns its error earlier, so a partly filled
    // value never leaves this function.
    settings.loaded = true;
    return settings;
}

Result<void> save_settings(sqlite_manager::SqliteManager const& database, store::Settings const& settings)
{
    ZV_TRY(auto transaction, database.acquire());
    auto& connection = transaction.connection();
    // Clearing first also removes rows whose keys are not written below, so a retired key does not
    // linger. It shares the transaction with the writes, which keeps the emptied table from being
    // stored on its own.
    ZV_TRY_VOID(SettingsStore::clear(connection));
    ZV_TRY_VOID(SettingsStore::set(connection, SettingsStore::show_timeline_diagnostics, settings.show_timeline_diagnostics));
    ZV_TRY_VOID(SettingsStore::set(connection, SettingsStore::use_source_timestamps_synchronization,
        settings.use_source_timestamps_synchronization));
    ZV_TRY_VOID(SettingsStore::set(connection, SettingsStore::playback_quality, settings.playback_quality));
    ZV_TRY_VOID(SettingsStore::set(
        connection, SettingsStore::show_floating_recorder_labels, settings.show_floating_recorder_labels));
    ZV_TRY_VOID(SettingsStore::set(connection, SettingsStore::show_recorder_preview_grid, settings.show_recorder_preview_grid));
    // JSON has no form for NaN or infinity, so such a value is written as an empty optional: 0.4
    // is stored as 0.4, NaN as null, which loads back as an empty setting and not as the default.
    std::optional<double> transparency;
    if (settings.teleprompter_transparency && std::isfinite(*settings.teleprompter_transparency))
        transparency = settings.teleprompter_transparency;
    ZV_TRY_VOID(SettingsStore::set(connection, SettingsStore::teleprompter_transparency, transparency));
    // Wrapped in the same optional type that `load_settings` asks for, so both directions share
    // one stored form.
    ZV_TRY_VOID(SettingsStore::set(
        connection, SettingsStore::preferred_video_encoder, StoredEncoder(settings.preferred_video_encoder)));
    ZV_TRY_VOID(SettingsStore::set(connection, SettingsStore::preserve_original_cursor, settings.preserve_original_cursor));
    ZV_TRY_VOID(
        SettingsStore::set(connection, SettingsStore::show_screen_capture_overlay, settings.show_screen_capture_overlay));
    return transaction.commit();
}

bool update_touches_settings(store::StoreUpdate const& update)
{
    return helpers::update_touches<store::SettingsPatch>(update);
}

helpers::PersistedEntity<store::Settings> settings_entity(helpers::DatabasePath database_path)
{
    // The values are matched by position, and several neighbours are plain strings, so a swapped
    // pair could compile unnoticed. The root accessor spells out its return type because a deduced
    // one would copy the settings.
    return {
        log_target,
        "settings",
        "Settings",
        std::move(database_path),
        store_persistence::settings_migrations,
        load_settings,
        save_settings,
        update_touches_settings,
        [](store::Root const& root) -> store::Settings const& { return root.settings; },
        [](store::Settings loaded) {
            using Kind = store::commands::CommandKind;
            return store::commands::GenericCommand { Kind(Kind::SettingsUpdate { std::move(loaded) }) };
        },
        "Settings could not be read and were reset to their defaults",
        "Settings",
    };
}

// Everything the loop needs is moved into its coroutine, since the task is detached and outlives
// this call. The result of the spawn is dropped, which leaves `shutdown` as the caller's means to
// end it.
void SettingsActor::spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
    command::CommandSender commands, rt::CancellationToken shutdown, helpers::DatabasePath database_path)
{
    (void)rt::spawn(executor, "settings-actor",
        helpers::run_persisted_entity(settings_entity(std::move(database_path)), std::move(store_manager),
            std::move(commands), std::move(shutdown)));
}

}
