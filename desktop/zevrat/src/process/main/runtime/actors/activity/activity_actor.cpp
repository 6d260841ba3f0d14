/*
 * Moves the user's activity between the store and its SQLite file. The load and save functions
 * mirror each other, and both walk one table that pairs each flag's key with its field, so a flag
 * added there is read and written alike. The entity function bundles the two with a filter, a
 * selector and a command builder, and the shared persistence loop started by spawn receives that
 * bundle instead of knowing the type itself.
 */
#include "process/main/runtime/actors/activity/activity_actor.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/store_persistence/key_value.hpp>
#include <zevrat/store_persistence/persisted.hpp>
#include <zevrat/store_persistence/schemas.hpp>

#include <utility>
#include <vector>

namespace zevrat::process::main::runtime::actors::activity {

namespace {

    using store_persistence::ActivityStore;
    using SourceConfigs = std::vector<store::LatestProjectSourceConfig>;

    // The five flags, in the order they are read and written.
    std::pair<std::string_view, bool store::Activity::*> const flags[] = {
        { ActivityStore::has_clicked_get_started, &store::Activity::has_clicked_get_started },
        { ActivityStore::has_skipped_screen_recording_permissions,
            &store::Activity::has_skipped_screen_recording_permissions },
        { ActivityStore::has_skipped_camera_permissions, &store::Activity::has_skipped_camera_permissions },
        { ActivityStore::has_skipped_microphone_permissions, &store::Activity::has_skipped_microphone_permissions },
        { ActivityStore::has_skipped_accessibility_permissions,
            &store::Activity::has_skipped_accessibility_permissions },
    };

}

Result<store::Activity> load_activity(sqlite_manager::SqliteManager const& database)
{
    // One transaction spans all the reads, so flags, source configurations and projects come from
    // the same state of the file. It is not committed, as nothing is written.
    ZV_TRY(auto transaction, database.acquire());
    auto& connection = transaction.connection();
    store::Activity activity;
    for (auto const& [key, field] : flags) {
        // A key with no row gives an empty value and the field keeps its default, so a fresh
        // database loads without error.
        ZV_TRY(auto value, ActivityStore::get<bool>(connection, key));
        if (value)
            activity.*field = *value;
    }
    ZV_TRY(auto configs, ActivityStore::get<SourceConfigs>(connection, ActivityStore::latest_project_sources_configs));
    if (configs)
        activity.latest_project_sources_configs = std::move(*configs);
    ZV_TRY(auto projects, ActivityStore::read_recent_projects(connection));
    for (auto& row : projects) {
        // The id is copied here, not moved, because the next line still needs it as the map's key.
        // Should two rows carry one id, the later row wins.
        store::RecentProject project { row.project_id, std::move(row.name), std::move(row.path), row.last_opened_at };
        activity.recent_projects.insert_or_assign(std::move(row.project_id), std::move(project));
    }
    // Set last, after every read has succeeded; empty tables count as loaded too.
    activity.loaded = true;
    return activity;
}

Result<void> save_activity(sqlite_manager::SqliteManager const& database, store::Activity const& activity)
{
    ZV_TRY(auto transaction, database.acquire());
    auto& connection = transaction.connection();
    // Old rows go first, inside the transaction: an early return further down skips the commit, so
    // the clearing is not kept on its own.
    ZV_TRY_VOID(ActivityStore::clear(connection));
    // False flags are written as well, so each key has a row after a save.
    for (auto const& [key, field] : flags)
        ZV_TRY_VOID(ActivityStore::set(connection, key, activity.*field));
    ZV_TRY_VOID(ActivityStore::set(
        connection, ActivityStore::latest_project_sources_configs, activity.latest_project_sources_configs));
    std::vector<store_persistence::RecentProject> rows;
    rows.reserve(activity.recent_projects.size());
    // Keyed by the map's key, which is the project's id.
    for (auto const& [id, project] : activity.recent_projects)
        rows.push_back({ id, project.name, project.path, project.last_opened_at });
    ZV_TRY_VOID(ActivityStore::write_recent_projects(connection, rows));
    return transaction.commit();
}

bool update_touches_activity(store::StoreUpdate const& update)
{
    return helpers::update_touches<store::ActivityPatch>(update);
}

helpers::PersistedEntity<store::Activity> activity_entity(helpers::DatabasePath database_path)
{
    // The values are matched by position, so their order must follow the fields of the entity
    // type. The selector returns a reference into the root it is given, which must outlive its
    // use.
    return {
        log_target,
        "activity",
        "Activity",
        std::move(database_path),
        store_persistence::activity_migrations,
        load_activity,
        save_activity,
        update_touches_activity,
        [](store::Root const& root) -> store::Activity const& { return root.app.activity; },
        [](store::Activity loaded) {
            using Kind = store::commands::CommandKind;
            return store::commands::GenericCommand { Kind(Kind::AppActivityUpdate { std::move(loaded) }) };
        },
        "Recent projects and activity could not be read and were reset",
        "Recent projects and activity",
    };
}

void ActivityActor::spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
    command::CommandSender commands, rt::CancellationToken shutdown, helpers::DatabasePath database_path)
{
    (void)rt::spawn(executor, "activity-actor",
        helpers::run_persisted_entity(activity_entity(std::move(database_path)), std::move(store_manager),
            std::move(commands), std::move(shutdown)));
}

}
