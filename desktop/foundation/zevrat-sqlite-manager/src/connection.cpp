/*
 * Opens one SQLite database file and runs SQL texts on it, turning result rows into values that no
 * longer depend on SQLite's memory. The execute and fetch calls go through `run`, which takes a
 * prepared statement from the cache or prepares it, binds the parameters, steps it and hands each
 * row to the caller's sink. Only `execute` lets a text of several statements pass on to
 * `execute_script`. Typed getters on `Row` then check the storage class of a value before
 * converting it. A lock held elsewhere is waited out in the busy handler, against a deadline kept
 * in the connection.
 */
#include <zevrat/sqlite_manager/connection.hpp>

#include "long_paths.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <thread>
#include <limits>
#include <list>
#include <unordered_map>

namespace zevrat::sqlite_manager {

namespace {

    constexpr std::string_view log_target = "zevrat::sqlite_manager";

    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    // Semicolons count as blank, so the "; " left after a statement does not look like a second
    // one, while "; SELECT 2" does. The cast is needed because `std::isspace` is undefined for
    // negative `char` values, which UTF-8 bytes can be.
    bool is_blank(std::string_view text)
    {
        for (char c : text) {
            if (!std::isspace(static_cast<unsigned char>(c)) && c != ';')
                return false;
        }
        return true;
    }

    // Names the storage class that was found but not the value, so the contents of a row do not
    // end up in error messages.
    Error column_error(std::string_view column, std::string_view expected, Value const& found)
    {
        return Error(fmt::format(
            "mismatched types; column \"{}\" holds {}, expected {}", column, storage_class_name(found), expected));
    }

}

// The numbers are positions of the alternatives inside `Value`; reordering them there without
// changing this switch would mislabel every mismatch.
std::string_view storage_class_name(Value const& value)
{
    switch (value.index()) {
    case 0:
        return "NULL";
    case 1:
        return "INTEGER";
    case 2:
        return "REAL";
    case 3:
        return "TEXT";
    default:
        return "BLOB";
    }
}

Error sqlite_error(sqlite3* db, int code)
{
    // Without a handle only the generic text for `code` is available. With one, the extended code
    // is reported: a broken UNIQUE constraint reads 2067, whose low byte is the plain constraint
    // code 19.
    char const* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    int extended = db ? sqlite3_extended_errcode(db) : code;
    // A file SQLite could not open because it was refused: said as such,
    // not as what SQLite made of it ("unable to open database file", or,
    // for a journal it then took for one to roll back, "attempt to write a
    // readonly database").
    if (auto refused = take_open_refusal())
        return Error(fmt::format("{} (sqlite code {})", *refused, extended));
    return Error(fmt::format("{} (sqlite code {})", message, extended));
}

// Least recently used statements are finalized first once the cache is full.
class StatementCache {
public:
    explicit StatementCache(std::size_t capacity)
        : m_capacity(capacity)
    {
    }

    // Looks up by exact text, so two spellings of one query are two entries. A hit moves to the
    // front of the list; `splice` relinks the node without invalidating its iterator, so the one
    // stored in the index stays right.
    sqlite3_stmt* find(std::string_view sql)
    {
        auto it = m_index.find(sql);
        if (it == m_index.end())
            return nullptr;
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->second.get();
    }

    // Takes ownership; returns the statement, which stays valid until it is
    // evicted by a later insert.
    sqlite3_stmt* insert(std::string sql, StatementPtr statement)
    {
        // With no capacity the statement still needs an owner while it runs, so a single slot
        // holds it until the next insert replaces it.
        if (m_capacity == 0) {
            m_uncached = std::move(statement);
            return m_uncached.get();
        }
        // Eviction takes the back of the list. With a capacity of 2 and entries A and B, a `find`
        // of A puts it in front, so inserting C drops B. The index entry goes first because its
        // key is read from the list entry that `pop_back` destroys.
        while (m_entries.size() >= m_capacity) {
            m_index.erase(m_entries.back().first);
            m_entries.pop_back();
        }
        // The text must not be in the cache yet, which `run` ensures by inserting only after
        // `find` has missed. For a duplicate, `emplace` would leave the index on the old entry,
        // and evicting either one would remove the shared key.
        m_entries.emplace_front(std::move(sql), std::move(statement));
        m_index.emplace(m_entries.front().first, m_entries.begin());
        return m_entries.front().second.get();
    }

    std::size_t size() const { return m_entries.size(); }

private:
    using Entry = std::pair<std::string, StatementPtr>;
    std::size_t m_capacity;
    std::list<Entry> m_entries;
    struct TextHash {
        using is_transparent = void;
        // Together with `is_transparent` and `std::equal_to<>`, this lets `find` search with a
        // `string_view` without building a string for every lookup.
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    std::unordered_map<std::string, std::list<Entry>::iterator, TextHash, std::equal_to<>> m_index;
    StatementPtr m_uncached;
};

Result<Value const*> Row::value(std::string_view column) const
{
    // The comparison is exact, case included, and the first match wins when a query returns the
    // same name twice. The returned pointer refers into this row and must not outlive it.
    for (std::size_t i = 0; i < m_columns->size(); ++i) {
        if ((*m_columns)[i] == column)
            return &m_values[i];
    }
    return Error(fmt::format("no column found for name: {}", column));
}

Result<std::optional<std::string>> Row::optional_text(std::string_view column) const
{
    ZV_TRY(auto value, this->value(column));
    if (std::holds_alternative<std::monostate>(*value))
        return std::optional<std::string> {};
    if (auto const* text = std::get_if<std::string>(value))
        return std::optional<std::string> { *text };
    return column_error(column, "TEXT", *value);
}

Result<std::string> Row::text(std::string_view column) const
{
    ZV_TRY(auto text, optional_text(column));
    // NULL becomes an empty string here; callers that must tell the two apart use `optional_text`.
    // A missing column or another storage class is still an error.
    return text ? std::move(*text) : std::string {};
}

Result<std::optional<double>> Row::optional_real(std::string_view column) const
{
    ZV_TRY(auto value, this->value(column));
    if (std::holds_alternative<std::monostate>(*value))
        return std::optional<double> {};
    if (auto const* real = std::get_if<double>(value))
        return std::optional<double> { *real };
    // SQLite may hand back a whole number as INTEGER even where a real is expected, so 3 is
    // accepted as 3.0. Integers beyond 2^53 may be rounded by the conversion.
    if (auto const* integer = std::get_if<std::int64_t>(value))
        return std::optional<double> { static_cast<double>(*integer) };
    return column_error(column, "REAL", *value);
}

Result<double> Row::real(std::string_view column) const
{
    ZV_TRY(auto real, optional_real(column));
    return real.value_or(0.0);
}

namespace {

    Result<std::optional<std::int64_t>> optional_integer(Row const& row, std::string_view column)
    {
        ZV_TRY(auto value, row.value(column));
        if (std::holds_alternative<std::monostate>(*value))
            return std::optional<std::int64_t> {};
        // There is no conversion from REAL, so a stored 2.0 is refused rather than truncated. The
        // integer and flag getters share this rule.
        if (auto const* integer = std::get_if<std::int64_t>(value))
            return std::optional<std::int64_t> { *integer };
        return column_error(column, "INTEGER", *value);
    }

}

Result<std::int64_t> Row::int64(std::string_view column) const
{
    ZV_TRY(auto integer, optional_integer(*this, column));
    return integer.value_or(0);
}

Result<std::optional<std::int32_t>> Row::optional_int32(std::string_view column) const
{
    ZV_TRY(auto integer, optional_integer(*this, column));
    if (!integer)
        return std::optional<std::int32_t> {};
    // The range is checked before narrowing: 3000000000 exceeds 2147483647 and gives an error
    // instead of wrapping to a negative number.
    if (*integer < std::numeric_limits<std::int32_t>::min() || *integer > std::numeric_limits<std::int32_t>::max())
        return Error(fmt::format("column \"{}\": integer {} is out of range for a 32-bit integer", column, *integer));
    return std::optional<std::int32_t> { static_cast<std::int32_t>(*integer) };
}

Result<std::int32_t> Row::int32(std::string_view column) const
{
    ZV_TRY(auto integer, optional_int32(column));
    return integer.value_or(0);
}

Result<std::optional<bool>> Row::optional_flag(std::string_view column) const
{
    ZV_TRY(auto integer, optional_integer(*this, column));
    if (!integer)
        return std::optional<bool> {};
    // Any integer other than 0 counts as true, so 2 and -1 do as well.
    return std::optional<bool> { *integer != 0 };
}

Result<bool> Row::flag(std::string_view column) const
{
    ZV_TRY(auto flag, optional_flag(column));
    return flag.value_or(false);
}

Result<std::unique_ptr<Connection>> Connection::open(
    std::filesystem::path const& path, ConnectionOptions const& options)
{
    // An absolute path matters for long names: the long-path layer takes one as it is only when it
    // begins with a slash, and hands others to the default layer with its shorter limit.
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        return Error(fmt::format("unable to resolve database path {}: {}", path.string(), error.message()));

    // SQLite would create the file with the process's default mode; the
    // account database holds a session token, so every database file is
    // created private to its owner before SQLite opens it. When this fails
    // (for example the folder is missing), SQLite's own open reports it.
    (void)platform::create_private_file(absolute);

    (void)take_open_refusal();
    // Any refusal left on this thread by an earlier open has just been dropped, so a failure below
    // cannot be reported with another file's reason.
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX;
    int code = sqlite3_open_v2(absolute.c_str(), &db, flags, long_paths_vfs());
    if (code != SQLITE_OK) {
        // The error is built before the close because its message belongs to the handle. SQLite
        // usually returns a handle even when opening fails, and it has to be closed all the same.
        auto failure = sqlite_error(db, code);
        sqlite3_close_v2(db);
        return failure;
    }
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<Connection> connection(new Connection(db, options));
    // SQLite keeps this raw pointer. The object lives on the heap and stays at its address when
    // the `unique_ptr` is moved, so the handler remains valid as long as the handle.
    sqlite3_busy_handler(db, &Connection::wait_while_busy, connection.get());
    // A commit is on the disk once it returns: with the rollback journal, the
    // journal's deletion that ends a commit is synced too (its folder with
    // it), or a power cut soon after would bring the journal back and undo
    // the commit. WAL would keep the journal in files beside the database,
    // and a project is one file that may be copied or moved on its own.
    ZV_TRY_VOID(connection->execute("PRAGMA synchronous = EXTRA"));
    // SQLite keeps this setting per connection and ignores a change inside a transaction, so it is
    // made here, before one can begin.
    ZV_TRY_VOID(connection->execute("PRAGMA foreign_keys = ON"));
    return connection;
}

Connection::Connection(sqlite3* db, ConnectionOptions const& options)
    : m_db(db)
    , m_options(options)
    , m_cache(std::make_unique<StatementCache>(options.statement_cache_capacity))
{
}

Connection::~Connection()
{
    // Statements are finalized before the handle is closed; otherwise `sqlite3_close_v2` would
    // leave the connection lingering until the last of them was gone.
    m_cache.reset();
    sqlite3_close_v2(m_db);
}

// Called by SQLite when a lock is held elsewhere: a nonzero result makes it try again, 0 makes the
// call fail as busy. `attempts` counts the earlier calls for the same lock, so 0 marks a new wait.
// At attempt 3 the delay is 10 ms, but with 4 ms left it sleeps only 4; from attempt 11 on it is
// 100 ms.
int Connection::wait_while_busy(void* opaque, int attempts)
{
    auto& self = *static_cast<Connection*>(opaque);
    auto now = std::chrono::steady_clock::now();
    if (attempts == 0)
        self.m_wait_deadline = now + self.m_options.busy_timeout;
    // The transaction's deadline takes precedence, so several waits within one transaction cannot
    // each use up a full time-out.
    auto deadline = self.m_transaction_deadline.value_or(self.m_wait_deadline);
    if (now >= deadline)
        return 0;
    // Short sleeps first, as a lock is usually held briefly, then steadier ones.
    constexpr int delays_ms[] = { 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100 };
    constexpr int last = static_cast<int>(std::size(delays_ms)) - 1;
    auto delay = std::chrono::milliseconds(delays_ms[std::min(attempts, last)]);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(delay, deadline - now));
    return 1;
}

void Connection::start_transaction_deadline()
{
    m_transaction_deadline = std::chrono::steady_clock::now() + m_options.busy_timeout;
}

void Connection::end_transaction_deadline()
{
    m_transaction_deadline.reset();
}

bool Connection::is_autocommit() const
{
    return sqlite3_get_autocommit(m_db) != 0;
}

std::size_t Connection::cached_statement_count() const
{
    return m_cache->size();
}

namespace {

    Result<void> bind(sqlite3* db, sqlite3_stmt* statement, Params params)
    {
        int expected = sqlite3_bind_parameter_count(statement);
        // A count mismatch is refused up front, since SQLite would silently treat an unbound
        // parameter as NULL.
        if (expected != static_cast<int>(params.size()))
            return Error(fmt::format("statement expects {} parameters, {} were given", expected, params.size()));
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1. Text and blobs are bound with `SQLITE_STATIC`, so
            // SQLite reads the caller's memory directly; it must stay unchanged until `ResetGuard`
            // clears the bindings at the end of `run`.
            int index = static_cast<int>(i) + 1;
            int code = std::visit(
                [&](auto const& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::monostate>)
                        return sqlite3_bind_null(statement, index);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        return sqlite3_bind_int64(statement, index, value);
                    else if constexpr (std::is_same_v<T, double>)
                        return sqlite3_bind_double(statement, index, value);
                    else if constexpr (std::is_same_v<T, std::string_view>)
                        return sqlite3_bind_text64(
                            statement, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
                    else
                        return sqlite3_bind_blob64(statement, index, value.data(), value.size(), SQLITE_STATIC);
                },
                params[i].storage());
            if (code != SQLITE_OK)
                return sqlite_error(db, code);
        }
        return {};
    }

    Value column_value(sqlite3_stmt* statement, int index)
    {
        switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER:
            return std::int64_t { sqlite3_column_int64(statement, index) };
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement, index);
        case SQLITE_TEXT: {
            // The text is fetched before its length, because fetching may convert the value and
            // change the byte count. Using that count keeps embedded zero bytes, and the copy is
            // needed as SQLite's buffer is gone after the next step.
            auto const* data = reinterpret_cast<char const*>(sqlite3_column_text(statement, index));
            return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
        }
        case SQLITE_BLOB: {
            auto const* data = static_cast<std::uint8_t const*>(sqlite3_column_blob(statement, index));
            return Blob(data, data + sqlite3_column_bytes(statement, index));
        }
        default:
            return std::monostate {};
        }
    }

    // Leaves a cached statement ready for its next use, whatever happened.
    struct ResetGuard {
        sqlite3_stmt* statement;
        ~ResetGuard()
        {
            // A SELECT left unreset could keep its read lock on the file. Resetting does not clear
            // bindings, so that is done separately, before the caller's parameter memory can go
            // away.
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    };

}

template<typename Sink>
Result<void> Connection::run(std::string_view sql, Params params, Sink&& sink, std::size_t max_rows,
    std::optional<std::uint64_t>* script_changes)
{
    auto started = std::chrono::steady_clock::now();
    sqlite3_stmt* statement = m_cache->find(sql);
    if (!statement) {
        sqlite3_stmt* prepared = nullptr;
        char const* tail = nullptr;
        int code = sqlite3_prepare_v3(
            m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &prepared, &tail);
        if (code != SQLITE_OK)
            return sqlite_error(m_db, code);
        StatementPtr owned(prepared);
        if (!owned)
            return Error("statement text holds no statement");
        // `tail` points just past the first statement. Only `execute` passes `script_changes`, so
        // a fetch of "SELECT 1; SELECT 2" is refused, as is any such text with parameters.
        if (!is_blank(std::string_view(tail, sql.data() + sql.size() - tail))) {
            if (!script_changes || !params.empty())
                return Error("statement text holds more than one statement");
            // Nothing has been stepped yet, so the script can start again from the beginning of
            // the text without running the first statement twice.
            owned.reset();
            ZV_TRY(*script_changes, execute_script(sql));
            return {};
        }
        statement = m_cache->insert(std::string(sql), std::move(owned));
    }
    // Set up before binding, so that a bind that fails halfway also leaves the cached statement
    // clean.
    ResetGuard guard { statement };
    ZV_TRY_VOID(bind(m_db, statement, params));

    std::shared_ptr<std::vector<std::string>> columns;
    std::size_t rows = 0;
    while (rows < max_rows) {
        int code = sqlite3_step(statement);
        if (code == SQLITE_DONE)
            break;
        if (code != SQLITE_ROW)
            return sqlite_error(m_db, code);
        // The names are read after the first step because SQLite may re-prepare the statement
        // there when the schema has changed, which can alter the columns of a `SELECT *`. All rows
        // of the result share this one list.
        if (!columns) {
            int count = sqlite3_column_count(statement);
            columns = std::make_shared<std::vector<std::string>>();
            columns->reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                columns->emplace_back(sqlite3_column_name(statement, i));
        }
        std::vector<Value> values;
        values.reserve(columns->size());
        for (int i = 0; i < static_cast<int>(columns->size()); ++i)
            values.push_back(column_value(statement, i));
        sink(Row(columns, std::move(values)));
        ++rows;
    }

    // The time covers preparing, waiting for locks and the sink as well as the steps. The log
    // shows the SQL text with its placeholders, not the bound values.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (elapsed >= m_options.slow_statement)
        ZV_WARN(log_target, "slow statement: {}; rows returned: {}, elapsed: {} ms", sql, rows, elapsed.count());
    else
        ZV_DEBUG(log_target, "{}; rows returned: {}, elapsed: {} ms", sql, rows, elapsed.count());
    return {};
}

// Prepares and runs the statements one by one, so a later one may use a table an earlier one
// created. It opens no transaction of its own: when a statement fails, the effects of those before
// it remain unless the caller rolls back.
Result<std::uint64_t> Connection::execute_script(std::string_view sql)
{
    char const* cursor = sql.data();
    char const* end = sql.data() + sql.size();
    std::uint64_t changes = 0;
    while (cursor < end && !is_blank(std::string_view(cursor, end - cursor))) {
        sqlite3_stmt* prepared = nullptr;
        char const* tail = nullptr;
        int code = sqlite3_prepare_v2(m_db, cursor, static_cast<int>(end - cursor), &prepared, &tail);
        if (code != SQLITE_OK)
            return sqlite_error(m_db, code);
        StatementPtr statement(prepared);
        // Advances before the null check: a stretch holding only a comment yields no statement,
        // and the loop would otherwise prepare it for ever.
        cursor = tail;
        if (!statement)
            continue;
        if (sqlite3_bind_parameter_count(statement.get()) != 0)
            return Error("a text of several statements cannot take parameters");
        // Rows are discarded, but stepping goes on until the statement is done so that it takes
        // full effect.
        while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) { }
        if (code != SQLITE_DONE)
            return sqlite_error(m_db, code);
        changes += static_cast<std::uint64_t>(sqlite3_changes64(m_db));
    }
    ZV_DEBUG(log_target, "{}", sql);
    return changes;
}

Result<std::uint64_t> Connection::execute(std::string_view sql, Params params)
{
    std::optional<std::uint64_t> script_changes;
    ZV_TRY_VOID(run(
        sql, params, [](Row&&) {}, std::numeric_limits<std::size_t>::max(), &script_changes));
    // A script brings its own sum, because `sqlite3_changes64` covers just the most recent
    // statement.
    if (script_changes)
        return *script_changes;
    return static_cast<std::uint64_t>(sqlite3_changes64(m_db));
}

Result<Rows> Connection::fetch_all(std::string_view sql, Params params)
{
    Rows rows;
    ZV_TRY_VOID(run(
        sql, params, [&](Row&& row) { rows.push_back(std::move(row)); }, std::numeric_limits<std::size_t>::max(),
        nullptr));
    return rows;
}

Result<std::optional<Row>> Connection::fetch_optional(std::string_view sql, Params params)
{
    // With a limit of one row, `run` stops stepping after the first and the guard resets the
    // statement, so further rows are neither read nor reported.
    std::optional<Row> first;
    ZV_TRY_VOID(run(
        sql, params, [&](Row&& row) { first.emplace(std::move(row)); }, 1, nullptr));
    return first;
}

Result<Row> Connection::fetch_one(std::string_view sql, Params params)
{
    ZV_TRY(auto row, fetch_optional(sql, params));
    // Only an empty result is an error; a query matching several rows yields the first.
    if (!row)
        return Error(std::string(no_rows_message));
    return std::move(*row);
}

}
