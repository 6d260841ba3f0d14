/*
 * Brings a database's schema up to the list of migrations the program carries, keeping each
 * applied one's position and full text in a table of that database. `run_pending` loads the stored
 * rows, has `verify_applied` compare them with the list, and only then runs what is left. Neither
 * starts a transaction: `SqliteManager::open` calls `run_pending` inside one, so a migration that
 * fails midway is rolled back with its row.
 */
#include <zevrat/sqlite_manager/connection.hpp>
#include <zevrat/sqlite_manager/migrations.hpp>

#include <fmt/format.h>

namespace zevrat::sqlite_manager::migrations {

namespace {

    // The migrations table's creation text, kept byte for byte as files have it.
    constexpr std::string_view create_table_sql = "CREATE TABLE _zevrat_migrations (\n"
                                                  "            id INTEGER PRIMARY KEY,\n"
                                                  "            sql TEXT NOT NULL\n"
                                                  "        )";

}

Result<void> verify_applied(std::span<std::string const> migrations, std::span<AppliedMigration const> applied)
{
    for (std::size_t i = 0; i < applied.size(); ++i) {
        auto const& row = applied[i];
        if (row.id < 0)
            return Error(fmt::format("Migration id {} is not a valid position", row.id));
        // Ids are positions from 0 with no gaps, so rows must come sorted by id: ids 0, 2 fail at
        // i = 1.
        if (static_cast<std::uint64_t>(row.id) != i)
            return Error("Inconsistent sequence");
        // Reached only after every known row matched, so an altered migration is reported before a
        // newer file is.
        if (i >= migrations.size()) {
            return Error(fmt::format("Database was written by a newer version: it holds {} migrations, this "
                                     "version knows {}",
                applied.size(), migrations.size()));
        }
        if (row.sql != migrations[i])
            return Error("Inconsistent migration");
    }
    return {};
}

Result<void> run_pending(Connection& connection, std::span<std::string const> migrations)
{
    ZV_TRY(auto tables,
        connection.fetch_all("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '_zevrat_migrations'"));
    if (tables.empty())
        ZV_TRY_VOID(connection.execute(create_table_sql));

    ZV_TRY(auto rows, connection.fetch_all("SELECT id, sql FROM _zevrat_migrations ORDER BY id"));
    std::vector<AppliedMigration> applied;
    applied.reserve(rows.size());
    for (auto const& row : rows) {
        ZV_TRY(auto id, row.int64("id"));
        ZV_TRY(auto sql, row.text("sql"));
        applied.push_back({ id, std::move(sql) });
    }
    ZV_TRY_VOID(verify_applied(migrations, applied));

    // With no rows this is -1 and id 0 runs; with rows 0 to 2, the first to run is 3.
    std::int64_t last = applied.empty() ? -1 : applied.back().id;
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        auto id = static_cast<std::int64_t>(i);
        if (id <= last)
            continue;
        ZV_TRY_VOID(connection.execute(migrations[i]));
        ZV_TRY_VOID(connection.execute(
            "INSERT INTO _zevrat_migrations (id, sql) VALUES (?1, ?2)", { id, std::string_view(migrations[i]) }));
    }
    return {};
}

}
