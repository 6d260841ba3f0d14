#pragma once

// The settings actor keeps the user's settings (the store's `Settings`) in
// `settings.db` of the runtime directory, one row per setting: the nine keys
// named after the fields, each holding its value's JSON text (`loaded` is
// never stored). At start it loads them, defaults in place of missing rows,
// and hands them to the store as one "settings.update"; from then on it
// rewrites all nine rows after every update that carries a `SettingsPatch`
// and after every lag. A stored encoder kind other than "HardwareLegacy"
// loads as Hardware; a transparency that is not finite is stored as null.
//
// Shape: the loop of `helpers/persisted_entity.hpp`: one task on the main
// runtime, no request queue, following the store-update broadcast and the
// shutdown token.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/helpers/persisted_entity.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <string_view>

namespace zevrat::process::main::runtime::actors::settings {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::settings";

// The settings as stored, `loaded` true; an unreadable row fails the whole
// load. Reads only.
Result<store::Settings> load_settings(sqlite_manager::SqliteManager const&);
// Replaces every row with `settings` in one transaction; on failure the rows
// stay as they were.
Result<void> save_settings(sqlite_manager::SqliteManager const&, store::Settings const&);
// True for a batch of patch records holding a `SettingsPatch`.
bool update_touches_settings(store::StoreUpdate const&);

helpers::PersistedEntity<store::Settings> settings_entity(helpers::DatabasePath);

class SettingsActor {
public:
    // Starts the detached task; never fails. `database_path` names the file
    // (the runtime directory's `settings.db` in the application).
    static void spawn(rt::Executor const&, store_manager::StoreManager, command::CommandSender,
        rt::CancellationToken shutdown, helpers::DatabasePath database_path);
};

}
