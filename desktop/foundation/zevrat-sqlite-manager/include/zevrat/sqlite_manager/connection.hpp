#pragma once

// A thin owner of one SQLite connection: parameters bound by position, whole
// results fetched at once, and prepared statements kept in a per-connection
// cache. A connection is used by one thread at a time; the pool of
// `SqliteManager` hands it out inside a `Transaction`.

#include <zevrat/base/result.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;

namespace zevrat::sqlite_manager {

using Blob = std::vector<std::uint8_t>;

// A value read from a result column, in SQLite's storage classes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

std::string_view storage_class_name(Value const&);

// A value bound to a `?` parameter. Texts and blobs are borrowed: they must
// outlive the call that binds them (a temporary in the argument list does).
class Param {
public:
    Param(std::nullptr_t) { }
    Param(std::nullopt_t) { }
    Param(bool value)
        : m_value(std::int64_t { value ? 1 : 0 })
    {
    }
    template<typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Param(T value)
        : m_value(static_cast<std::int64_t>(value))
    {
    }
    Param(double value)
        : m_value(value)
    {
    }
    Param(std::string_view text)
        : m_value(text)
    {
    }
    Param(std::string const& text)
        : m_value(std::string_view(text))
    {
    }
    Param(char const* text)
        : m_value(std::string_view(text))
    {
    }
    Param(std::span<std::uint8_t const> blob)
        : m_value(blob)
    {
    }
    // An absent optional binds NULL.
    template<typename T> Param(std::optional<T> const& value)
    {
        if (value)
            *this = Param(*value);
    }

    using Storage = std::variant<std::monostate, std::int64_t, double, std::string_view, std::span<std::uint8_t const>>;
    Storage const& storage() const { return m_value; }

private:
    Storage m_value;
};

using Params = std::span<Param const>;

// One result row; columns are found by name. The typed readers fail with an
// error naming the column when it is missing or holds another storage class.
// The NULL rules are the ones every table reader of the system relies on.
class Row {
public:
    Row(std::shared_ptr<std::vector<std::string> const> columns, std::vector<Value> values)
        : m_columns(std::move(columns))
        , m_values(std::move(values))
    {
    }

    Result<Value const*> value(std::string_view column) const;

    // TEXT; NULL reads as the empty text.
    Result<std::string> text(std::string_view column) const;
    // TEXT, or NULL for absent.
    Result<std::optional<std::string>> optional_text(std::string_view column) const;
    // REAL (an INTEGER is widened); NULL reads as 0.
    Result<double> real(std::string_view column) const;
    // REAL, or NULL for absent.
    Result<std::optional<double>> optional_real(std::string_view column) const;
    // INTEGER within the signed 32-bit range; NULL reads as 0.
    Result<std::int32_t> int32(std::string_view column) const;
    // INTEGER within the signed 32-bit range, or NULL for absent.
    Result<std::optional<std::int32_t>> optional_int32(std::string_view column) const;
    // INTEGER; NULL reads as 0.
    Result<std::int64_t> int64(std::string_view column) const;
    // INTEGER: 0 is false, anything else true; NULL reads as false.
    Result<bool> flag(std::string_view column) const;
    // INTEGER as a flag, or NULL for absent.
    Result<std::optional<bool>> optional_flag(std::string_view column) const;

    std::vector<Value> const& values() const { return m_values; }

private:
    std::shared_ptr<std::vector<std::string> const> m_columns;
    std::vector<Value> m_values;
};

using Rows = std::vector<Row>;

struct ConnectionOptions {
    std::chrono::milliseconds busy_timeout { 5000 };
    std::size_t statement_cache_capacity { 100 };
    // Statements slower than this are logged at warn level.
    std::chrono::milliseconds slow_statement { 1000 };
};

class StatementCache;

class Connection {
public:
    // Opens (creating when missing) the database file at `path`, read-write
    // with a private cache, and applies the busy timeout and the pragmas
    // `synchronous = FULL` and `foreign_keys = ON`. The path is made absolute
    // and never read as a URI. A file created here is readable by its owner
    // only. The parent folder is not created.
    static Result<std::unique_ptr<Connection>> open(std::filesystem::path const& path, ConnectionOptions const& = {});

    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // Runs a statement to its end and returns the number of rows it changed.
    // A text of several statements is run whole, but only without parameters.
    Result<std::uint64_t> execute(std::string_view sql, Params = {});
    Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<Param> params)
    {
        return execute(sql, Params(params.begin(), params.size()));
    }

    // Runs a query and returns all its rows at once.
    Result<Rows> fetch_all(std::string_view sql, Params = {});
    Result<Rows> fetch_all(std::string_view sql, std::initializer_list<Param> params)
    {
        return fetch_all(sql, Params(params.begin(), params.size()));
    }

    // The first row, or absent when the query returns none.
    Result<std::optional<Row>> fetch_optional(std::string_view sql, Params = {});
    Result<std::optional<Row>> fetch_optional(std::string_view sql, std::initializer_list<Param> params)
    {
        return fetch_optional(sql, Params(params.begin(), params.size()));
    }

    // The first row; no row is an error.
    Result<Row> fetch_one(std::string_view sql, Params = {});
    Result<Row> fetch_one(std::string_view sql, std::initializer_list<Param> params)
    {
        return fetch_one(sql, Params(params.begin(), params.size()));
    }

    // True when no transaction is open on the connection.
    bool is_autocommit() const;
    std::size_t cached_statement_count() const;
    sqlite3* handle() const { return m_db; }

    // While a transaction is open, every wait for a file locked by another
    // connection or process counts against one deadline, `busy_timeout` after
    // this call, instead of each statement waiting the whole time-out anew: a
    // transaction of many statements against a held lock then fails with
    // "database is locked" once, in bounded time. Outside it each statement
    // waits up to `busy_timeout` on its own.
    void start_transaction_deadline();
    void end_transaction_deadline();

private:
    Connection(sqlite3*, ConnectionOptions const&);
    static int wait_while_busy(void* connection, int attempts);

    template<typename Sink>
    Result<void> run(
        std::string_view sql, Params, Sink&&, std::size_t max_rows, std::optional<std::uint64_t>* script_changes);
    Result<std::uint64_t> execute_script(std::string_view sql);

    sqlite3* m_db { nullptr };
    ConnectionOptions m_options;
    std::unique_ptr<StatementCache> m_cache;
    std::optional<std::chrono::steady_clock::time_point> m_transaction_deadline;
    std::chrono::steady_clock::time_point m_wait_deadline; // of the lock wait under way
};

// The error of the last failed call on `db`, with SQLite's extended code.
Error sqlite_error(sqlite3* db, int code);

// The text of the error returned for a query that had to return a row.
inline constexpr std::string_view no_rows_message
    = "no rows returned by a query that expected to return at least one row";

}
