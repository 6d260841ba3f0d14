#pragma once

// The migration lists of the four kinds of database. They are the file
// formats: every opening compares the texts a file recorded with these byte
// for byte, so an entry is never edited once released; a schema change is a
// new entry at the end of its list.

#include <zevrat/sqlite_manager/migrations.hpp>

namespace zevrat::persistence {

// `project.zvproj` in a project's folder.
sqlite::Migrations project_migrations();
// `settings.db`, `activity.db` and `account.db` in the per-user runtime folder.
sqlite::Migrations settings_migrations();
sqlite::Migrations activity_migrations();
sqlite::Migrations account_migrations();

}
