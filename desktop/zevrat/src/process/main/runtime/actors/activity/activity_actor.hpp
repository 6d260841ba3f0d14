#pragma once

// The activity actor keeps the user's activity (the store's `Activity`: the
// wizard's get-started and skipped-permission flags, the latest source
// configurations and the recent projects) in `activity.db` of the runtime
// directory: one JSON row per flag and one for the list in `activity`, one
// row per recent project in `recent_projects` (a project without a name has
// a NULL name). At start it loads them and hands them to the store as one
// "app.activity.update"; from then on it rewrites both tables after every
// update that carries an `ActivityPatch` and after every lag.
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

namespace zevrat::process::main::runtime::actors::activity {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::activity";

// The activity as stored, `loaded` true; an unreadable row fails the whole
// load. Reads only.
Result<store::Activity> load_activity(sqlite_manager::SqliteManager const&);
// Replaces both tables with `activity` in one transaction; on failure they
// stay as they were.
Result<void> save_activity(sqlite_manager::SqliteManager const&, store::Activity const&);
// True for a batch of patch records holding an `ActivityPatch`.
bool update_touches_activity(store::StoreUpdate const&);

helpers::PersistedEntity<store::Activity> activity_entity(helpers::DatabasePath);

class ActivityActor {
public:
    // Starts the detached task; never fails. `database_path` names the file
    // (the runtime directory's `activity.db` in the application).
    static void spawn(rt::Executor const&, store_manager::StoreManager, command::CommandSender,
        rt::CancellationToken shutdown, helpers::DatabasePath database_path);
};

}
