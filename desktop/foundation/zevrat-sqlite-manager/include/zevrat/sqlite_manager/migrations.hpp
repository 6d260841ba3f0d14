#pragma once

// A migration list is the file format of a database: an ordered list of SQL
// texts whose ids are their positions. Once a text has been applied to any
// file it keeps its position and its exact bytes; a change of schema appends
// a new entry. Every file records what it applied in `_zevrat_migrations`.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zevrat::sqlite_manager {

class Connection;

using Migrations = std::vector<std::string>;

struct AppliedMigration {
    std::int64_t id;
    std::string sql;
};

namespace migrations {

    // Checks the rows of `_zevrat_migrations` (in id order) against the list: ids
    // must run 0, 1, 2, ... ("Inconsistent sequence") and each text must equal the
    // list's text byte for byte ("Inconsistent migration"). A file that holds
    // more rows than the list has entries was written by a newer version and is
    // refused, so nothing of it is dropped or rewritten. The first failing row
    // decides.
    Result<void> verify_applied(std::span<std::string const> migrations, std::span<AppliedMigration const> applied);

    // Runs the pending migrations of the list on `connection`, which must be
    // inside a transaction that the caller commits. Creates the migrations table
    // when missing.
    Result<void> run_pending(Connection& connection, std::span<std::string const> migrations);

}

}
