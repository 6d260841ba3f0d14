#include <zevrat/sqlite_manager/manager.hpp>

#include "long_paths.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/platform/folder.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>

namespace zevrat::sqlite_manager {

namespace {

    using Clock = std::chrono::steady_clock;

    struct Slot {
        std::unique_ptr<Connection> connection;
        Clock::time_point created_at;
        Clock::time_point idle_since;
    };

}

// The connections of one file. At most `max_connections` are open at once,
// idle or in use; a request that finds none free waits its turn in arrival
// order. Idle connections are closed when they were unused or alive too long.
// Shared by the manager and every transaction it handed out, so connections in
// use keep the pool alive after the manager is gone.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    Pool(std::filesystem::path path, PoolOptions const& options)
        : m_path(std::move(path))
        , m_options(options)
    {
    }

    Result<Slot> take();
    void give_back(Slot);

    std::filesystem::path const& path() const { return m_path; }
    std::size_t open_connections() const
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }
    std::size_t waiting_requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting.size();
    }

private:
    bool is_stale(Slot const& slot, Clock::time_point now) const
    {
        return now - slot.idle_since >= m_options.idle_timeout || now - slot.created_at >= m_options.max_lifetime;
    }

    std::filesystem::path m_path;
    PoolOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Slot> m_idle;
    std::deque<std::uint64_t> m_waiting;
    std::uint64_t m_next_ticket { 0 };
    std::size_t m_open { 0 };
};

Result<Slot> Pool::take()
{
    std::unique_lock lock(m_mutex);
    auto ticket = m_next_ticket++;
    m_waiting.push_back(ticket);
    auto deadline = Clock::now() + m_options.acquire_timeout;
    auto my_turn
        = [&] { return m_waiting.front() == ticket && (!m_idle.empty() || m_open < m_options.max_connections); };
    if (!m_changed.wait_until(lock, deadline, my_turn)) {
        std::erase(m_waiting, ticket);
        m_changed.notify_all();
        return Error(std::string(pool_timeout_message));
    }
    m_waiting.pop_front();

    // Close what went stale while idle, then hand out the most recently used
    // idle connection, or open a new one in a free place.
    auto now = Clock::now();
    std::vector<Slot> stale;
    while (!m_idle.empty() && is_stale(m_idle.front(), now)) {
        stale.push_back(std::move(m_idle.front()));
        m_idle.pop_front();
        --m_open;
    }
    std::optional<Slot> slot;
    if (!m_idle.empty()) {
        slot.emplace(std::move(m_idle.back()));
        m_idle.pop_back();
    } else {
        ++m_open;
    }
    m_changed.notify_all();
    lock.unlock();
    stale.clear();

    // The check before handing out: a connection that carries an open
    // transaction is replaced by a new one in the same place.
    if (slot && !slot->connection->is_autocommit())
        slot.reset();
    if (slot)
        return std::move(*slot);

    auto connection = Connection::open(m_path, m_options.connection);
    if (!connection) {
        lock.lock();
        --m_open;
        m_changed.notify_all();
        return std::move(connection).error();
    }
    auto created = Clock::now();
    return Slot { std::move(connection).value(), created, created };
}

void Pool::give_back(Slot slot)
{
    std::unique_lock lock(m_mutex);
    auto now = Clock::now();
    std::vector<Slot> closing;
    // A connection that comes back with a transaction still open (its
    // rollback failed) is not handed out again.
    if (!slot.connection->is_autocommit()) {
        closing.push_back(std::move(slot));
        --m_open;
    } else {
        slot.idle_since = now;
        m_idle.push_back(std::move(slot));
    }
    // Idle connections are also closed here, so a pool that is only ever
    // given back to does not keep stale ones open.
    while (!m_idle.empty() && is_stale(m_idle.front(), now)) {
        closing.push_back(std::move(m_idle.front()));
        m_idle.pop_front();
        --m_open;
    }
    m_changed.notify_all();
    lock.unlock();
    // `closing` closes its connections here, outside the lock.
}

// A connection on loan from its pool; returned when destroyed.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<Pool> pool, Slot slot)
        : m_pool(std::move(pool))
        , m_slot(std::move(slot))
    {
    }
    ~PooledConnection() { m_pool->give_back(std::move(m_slot)); }

    Connection& connection() { return *m_slot.connection; }

private:
    std::shared_ptr<Pool> m_pool;
    Slot m_slot;
};

Transaction::Transaction(std::unique_ptr<PooledConnection> connection)
    : m_connection(std::move(connection))
{
}

Transaction::Transaction(Transaction&&) noexcept = default;

Transaction& Transaction::operator=(Transaction&& other) noexcept
{
    if (this != &other) {
        finish("ROLLBACK");
        m_connection = std::move(other.m_connection);
    }
    return *this;
}

Transaction::~Transaction()
{
    finish("ROLLBACK");
}

void Transaction::finish(std::string_view sql)
{
    if (!m_connection)
        return;
    if (!m_connection->connection().is_autocommit())
        (void)m_connection->connection().execute(sql);
    m_connection->connection().end_transaction_deadline();
    m_connection.reset();
}

Connection& Transaction::connection()
{
    ZV_CHECK(m_connection);
    return m_connection->connection();
}

Result<void> Transaction::commit()
{
    ZV_CHECK(m_connection);
    ZV_TRY_VOID(m_connection->connection().execute("COMMIT"));
    m_connection->connection().end_transaction_deadline();
    m_connection.reset();
    return {};
}

namespace {

    // The first bytes of every SQLite database file.
    constexpr std::string_view sqlite_magic { "SQLite format 3\0", 16 };
    // The first bytes of SQLite's rollback journal while it holds a
    // transaction's pages.
    constexpr std::string_view journal_magic { "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8 };

    bool has_rollback_journal(std::filesystem::path const& path)
    {
        auto journal = path;
        journal += "-journal";
        auto start = platform::read_file_start(journal, journal_magic.size(), not_sqlite_message);
        return start && start.value().bytes == journal_magic;
    }

}

Result<void> check_files_beside(std::filesystem::path const& path)
{
    for (char const* suffix : { "-journal", "-wal", "-shm" }) {
        auto beside = path;
        beside += suffix;
        if (auto refused = platform::refusal_to_open(beside, false))
            return Error(std::move(*refused));
    }
    return {};
}

Result<void> check_database_is_ours(std::filesystem::path const& path)
{
    (void)take_open_refusal();
    // The header first, by hand: SQLite would take an empty file, or a short
    // one, for a new database.
    auto start = platform::read_file_start(path, sqlite_magic.size(), not_sqlite_message);
    if (start.is_error() && start.error().message() != not_sqlite_message)
        return std::move(start).error().context("Failed to open " + path.string());
    if (start.is_error() || start.value().bytes != sqlite_magic)
        return Error(std::string(not_sqlite_message));

    // A read-only connection cannot roll a hot journal back and refuses the
    // file; one that may write does so on its first read. It never creates.
    int mode = has_rollback_journal(path) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX, long_paths_vfs());
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close_v2);
    if (code != SQLITE_OK)
        return sqlite_error(db, code);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* raw = nullptr;
    code = sqlite3_prepare_v2(db,
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name = '_zevrat_migrations'", -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    if (code != SQLITE_OK)
        return sqlite_error(db, code);
    code = sqlite3_step(raw);
    if (code == SQLITE_DONE)
        return Error(std::string(foreign_database_message));
    if (code != SQLITE_ROW)
        return sqlite_error(db, code);
    return {};
}

bool database_is_unusable(std::filesystem::path const& path, Migrations const& migrations)
{
    (void)take_open_refusal();
    // Not a regular file, or not to be read now: not ours to call damaged.
    auto start = platform::read_file_start(path, sqlite_magic.size(), not_sqlite_message);
    if (start.is_error())
        return false;
    // SQLite takes an empty file for a new database.
    if (start.value().size == 0)
        return false;
    if (start.value().bytes != sqlite_magic)
        return true;

    // Only SQLite's own word that the file is damaged counts; busy, locked,
    // permission and I/O failures may pass.
    auto damaged = [](int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; };
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX, long_paths_vfs());
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close_v2);
    if (code != SQLITE_OK)
        return damaged(code);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 1000);
    // Runs `sql`, handing each row's first column to `row`; false when a
    // step fails, with the code in `failure`.
    auto each_row = [&](char const* sql, auto&& row, int& failure) {
        sqlite3_stmt* raw = nullptr;
        failure = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
        if (failure != SQLITE_OK)
            return false;
        while ((failure = sqlite3_step(raw)) == SQLITE_ROW)
            row(raw);
        return failure == SQLITE_DONE;
    };
    auto text = [](sqlite3_stmt* statement, int column) {
        auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
        return std::string(bytes ? bytes : "");
    };

    bool sound = true;
    if (!each_row(
            "PRAGMA quick_check(1)", [&](sqlite3_stmt* statement) { sound = sound && text(statement, 0) == "ok"; },
            code))
        return damaged(code);
    if (!sound)
        return true;

    std::vector<std::string> tables;
    if (!each_row(
            "SELECT name FROM sqlite_master WHERE type = 'table'",
            [&](sqlite3_stmt* statement) { tables.push_back(text(statement, 0)); }, code))
        return damaged(code);
    if (std::find(tables.begin(), tables.end(), "_zevrat_migrations") == tables.end())
        return !tables.empty(); // another application's tables, where ours go

    std::vector<AppliedMigration> applied;
    if (!each_row(
            "SELECT id, sql FROM _zevrat_migrations ORDER BY id",
            [&](sqlite3_stmt* statement) {
                applied.push_back({ sqlite3_column_int64(statement, 0), text(statement, 1) });
            },
            code))
        return damaged(code);
    std::span<AppliedMigration const> known(applied);
    if (known.size() > migrations.size())
        known = known.first(migrations.size());
    if (migrations::verify_applied(migrations, known).is_error())
        return true;
    // All the rows this version knows agree: either a newer version's file,
    // or a failure that may pass.
    return false;
}

Result<void> Transaction::rollback()
{
    ZV_CHECK(m_connection);
    auto result = m_connection->connection().execute("ROLLBACK");
    m_connection->connection().end_transaction_deadline();
    m_connection.reset();
    if (!result)
        return std::move(result).error();
    return {};
}

Result<SqliteManager> SqliteManager::open(
    std::filesystem::path const& path, Migrations const& migrations, PoolOptions const& options)
{
    auto pool = std::make_shared<Pool>(path, options);
    // The first connection creates the file and applies the pragmas; a file
    // that cannot be opened fails the opening here.
    {
        ZV_TRY(auto slot, pool->take());
        pool->give_back(std::move(slot));
    }
    SqliteManager manager(std::move(pool));
    ZV_TRY(auto transaction, manager.acquire());
    ZV_TRY_VOID(migrations::run_pending(transaction.connection(), migrations));
    ZV_TRY_VOID(transaction.commit());
    return manager;
}

Result<Transaction> SqliteManager::acquire() const
{
    ZV_TRY(auto slot, m_pool->take());
    Transaction transaction(std::make_unique<PooledConnection>(m_pool, std::move(slot)));
    transaction.connection().start_transaction_deadline();
    ZV_TRY_VOID(transaction.connection().execute("BEGIN"));
    return transaction;
}

std::filesystem::path const& SqliteManager::path() const
{
    return m_pool->path();
}

std::size_t SqliteManager::open_connections() const
{
    return m_pool->open_connections();
}

std::size_t SqliteManager::waiting_requests() const
{
    return m_pool->waiting_requests();
}

}
