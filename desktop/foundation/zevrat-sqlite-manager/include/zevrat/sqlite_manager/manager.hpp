#pragma once

// `SqliteManager` owns the connection pool of one database file. Opening it
// creates the file when missing and brings its schema up to date with the
// caller's migration list; every read and write then runs in a `Transaction`
// from `acquire`.
//
// The calls block the calling thread (on the file, on SQLite's busy timeout or
// on the pool's wait), so tasks of the asynchronous runtime run them on its
// pool for blocking work. The manager logs nothing of its own: every failure
// comes back as an error value.

#include <zevrat/base/result.hpp>
#include <zevrat/sqlite_manager/connection.hpp>
#include <zevrat/sqlite_manager/migrations.hpp>

#include <chrono>
#include <filesystem>
#include <memory>

namespace zevrat::sqlite_manager {

struct PoolOptions {
    std::size_t max_connections { 10 };
    // Longest wait for a free connection; then `acquire` fails.
    std::chrono::milliseconds acquire_timeout { std::chrono::seconds(30) };
    // An idle connection is closed after this long unused.
    std::chrono::milliseconds idle_timeout { std::chrono::minutes(10) };
    // A connection is replaced once it is this old.
    std::chrono::milliseconds max_lifetime { std::chrono::minutes(30) };
    ConnectionOptions connection {};
};

class Pool;
class PooledConnection;

// An open transaction on a connection of the pool. Dropping it without a
// commit rolls it back, and the connection goes back to the pool. Used by one
// thread at a time.
class Transaction {
public:
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) noexcept;
    ~Transaction();

    Connection& connection();
    Connection* operator->() { return &connection(); }

    // Commits; on failure the transaction stays open until it is dropped,
    // which rolls it back.
    Result<void> commit();
    // Ends the transaction without writing anything.
    Result<void> rollback();

private:
    friend class SqliteManager;
    explicit Transaction(std::unique_ptr<PooledConnection>);
    void finish(std::string_view sql);

    std::unique_ptr<PooledConnection> m_connection;
};

// Copies share one pool, so a copy can be moved into a job on another thread.
class SqliteManager {
public:
    // Opens the pool of the file at `path` (created when missing, its folder
    // not), then applies every migration of `migrations` the file lacks, in
    // one transaction, after checking the ones it has. The list is only read.
    static Result<SqliteManager> open(
        std::filesystem::path const& path, Migrations const& migrations, PoolOptions const& = {});

    // Takes a connection (waiting at most the pool's acquire timeout, in
    // arrival order) and begins a deferred transaction on it. All the waits of
    // the transaction for a file locked elsewhere share one deadline, the busy
    // time-out counted from here.
    Result<Transaction> acquire() const;

    std::filesystem::path const& path() const;

    // Connections open right now, idle or in use, and requests waiting for
    // one; for diagnostics.
    std::size_t open_connections() const;
    std::size_t waiting_requests() const;

private:
    explicit SqliteManager(std::shared_ptr<Pool> pool)
        : m_pool(std::move(pool))
    {
    }

    std::shared_ptr<Pool> m_pool;
};

// Whether the existing file at `path` is a database this application made: an
// SQLite file that holds the migrations table. It is opened read-only and no
// byte of it changes, unless SQLite's rollback journal lies beside it: a
// writer that died mid-transaction left it, and only a connection that may
// write can roll it back, so the file is then opened read-write (read-only
// when it cannot be written) and comes back to its last committed state. Fails with `not_sqlite_message` for anything that is not
// an SQLite database (an empty file included), with `foreign_database_message`
// for another application's database, or with the error met while reading.
// Callers that must never write into someone else's file ask this before
// `SqliteManager::open`, which would add its tables to any SQLite file.
Result<void> check_database_is_ours(std::filesystem::path const& path);

// The files SQLite would open beside the database at `path` on its own (its
// rollback journal, WAL and shared-memory file): an error in words when one
// of them is there but is not a regular file (a FIFO would hold the open for
// ever) or is a link (SQLite would write through it), before SQLite is asked
// anything. Every open SQLite makes refuses such a file too; this says so
// first, naming it.
Result<void> check_files_beside(std::filesystem::path const& path);

// Whether the file at `path`, which `SqliteManager::open` with `migrations`
// refused, can never be opened: it is no SQLite database, SQLite finds it
// corrupt, another application's tables stand in the way of ours, or its
// migration rows differ from the list. Such a file can only be moved aside.
// False for a sound file and for every failure that may pass (the file busy
// or locked elsewhere, no permission, a missing file, a folder), and for a
// file a newer version wrote, which is kept for that version. Opened
// read-only; no byte of it changes.
bool database_is_unusable(std::filesystem::path const& path, Migrations const& migrations);

inline constexpr std::string_view not_sqlite_message = "the file is not an SQLite database";
inline constexpr std::string_view foreign_database_message
    = "the database was made by another application (it has no _zevrat_migrations table)";

inline constexpr std::string_view pool_timeout_message = "pool timed out while waiting for an open connection";

}
