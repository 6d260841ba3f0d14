/*
 * Supplies the ordered lists of SQL statements that build four SQLite schemas, for a project, the
 * settings, the activity and the account. Each function returns a fresh list and touches no
 * database itself; the tests hand such a list to `SqliteManager::open` with a file. The last three
 * schemas each hold a key-value table, with values stored as text.
 */
#include <zevrat/store_persistence/schemas.hpp>

namespace zevrat::store_persistence {

sqlite_manager::Migrations project_migrations()
{
    // Order matters: each ALTER needs the table created above it. Added columns come last, so
    // `project_sources` ends with `enabled`, `preferred_source_affinities`,
    // `preferred_source_configuration`, and rows older than an added column hold NULL there.
    return {
        "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT)",
        "CREATE TABLE scenes (id TEXT PRIMARY KEY, project_id TEXT, seq TEXT, name TEXT, script TEXT)",
        "CREATE TABLE takes (id TEXT PRIMARY KEY, scene_id TEXT, name TEXT, started_at REAL, ended_at REAL)",
        "CREATE TABLE clips (id TEXT PRIMARY KEY, take_id TEXT, media TEXT, source TEXT, start_offset REAL, duration "
        "REAL)",
        "CREATE TABLE medias (id TEXT PRIMARY KEY, project_id TEXT, kind TEXT, status TEXT, source TEXT, "
        "project_source TEXT, duration REAL)",
        "CREATE TABLE project_sources (id TEXT PRIMARY KEY, project_id TEXT, name TEXT, kind TEXT, seq TEXT, "
        "preferred_source TEXT, enabled INTEGER)",
        "CREATE TABLE scene_timeline_segments (id TEXT PRIMARY KEY, scene_id TEXT, start REAL, duration REAL, edited "
        "INTEGER, segment_group TEXT, kind TEXT, segment_order INTEGER, created_at REAL)",
        "ALTER TABLE medias ADD COLUMN transcription_status TEXT",
        "ALTER TABLE project_sources DROP COLUMN preferred_source",
        "ALTER TABLE project_sources ADD COLUMN preferred_source_affinities TEXT",
        "ALTER TABLE project_sources ADD COLUMN preferred_source_configuration TEXT",
        "ALTER TABLE medias ADD COLUMN hidden_cursor INTEGER",
    };
}

sqlite_manager::Migrations settings_migrations()
{
    return { "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)" };
}

sqlite_manager::Migrations activity_migrations()
{
    return {
        "CREATE TABLE activity (key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE recent_projects (project_id TEXT PRIMARY KEY, name TEXT, path TEXT, last_opened_at REAL)",
    };
}

sqlite_manager::Migrations account_migrations()
{
    return { "CREATE TABLE account_values (key TEXT PRIMARY KEY, value TEXT)" };
}

}
