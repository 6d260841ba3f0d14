#pragma once

// The migration lists of the four kinds of database. They are the file
// formats: every opening compares the texts a file recorded with these byte
// for byte, so an entry is never edited once released; a schema change is a
// new entry at the end of its list.

#include <zevrat/sqlite_manager/migrations.hpp>

namespace zevrat::store_persistence {

// `project.zvproj` in a project's folder.
sqlite_manager::Migrations project_migrations();
// `settings.db`, `activity.db` and `account.db` in the per-user runtime folder.
sqlite_manager::Migrations settings_migrations();
sqlite_manager::Migrations activity_migrations();
sqlite_manager::Migrations account_migrations();

}
