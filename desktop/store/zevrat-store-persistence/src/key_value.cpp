/*
 * Keeps small pieces of application state in SQLite: texts under string keys, the list of recent
 * projects and the account values of a session. The text helpers and the recent-project functions
 * run on the caller's connection and begin or commit nothing themselves, while `replace_session`
 * acquires its own transaction and commits it last. Both set writers remove the old contents
 * before inserting, and a failing step returns its error at once.
 */
#include <zevrat/store_persistence/key_value.hpp>

namespace zevrat::store_persistence {

namespace detail {

    Result<std::optional<std::string>> get_text(
        sqlite_manager::Connection& connection, KeyValueTable const& table, std::string_view key)
    {
        ZV_TRY(auto row, connection.fetch_optional(table.select_value, { key }));
        // A key without a row is a normal outcome, an empty optional; an error means the query or
        // the column read failed.
        if (!row)
            return std::optional<std::string> {};
        ZV_TRY(auto text, row->text("value"));
        return std::optional<std::string> { std::move(text) };
    }

    Result<void> set_text(
        sqlite_manager::Connection& connection, KeyValueTable const& table, std::string_view key, std::string_view json)
    {
        ZV_TRY_VOID(connection.execute(table.insert, { key, json }));
        return {};
    }

}

Result<std::vector<RecentProject>> ActivityStore::read_recent_projects(sqlite_manager::Connection& connection)
{
    // Without an ORDER BY the row order is unspecified, so a caller that needs recency must sort
    // by `last_opened_at`.
    ZV_TRY(auto rows, connection.fetch_all("SELECT project_id, name, path, last_opened_at FROM recent_projects"));
    std::vector<RecentProject> projects;
    projects.reserve(rows.size());
    for (auto const& row : rows) {
        RecentProject project;
        ZV_TRY(project.project_id, row.text("project_id"));
        ZV_TRY(project.name, row.optional_text("name"));
        ZV_TRY(project.path, row.text("path"));
        ZV_TRY(project.last_opened_at, row.real("last_opened_at"));
        projects.push_back(std::move(project));
    }
    return projects;
}

Result<void> ActivityStore::write_recent_projects(
    sqlite_manager::Connection& connection, std::span<RecentProject const> projects)
{
    // The delete and the inserts are atomic only inside a transaction held by the caller. An empty
    // span leaves the table empty.
    ZV_TRY_VOID(connection.execute("DELETE FROM recent_projects"));
    for (auto const& project : projects) {
        ZV_TRY_VOID(connection.execute(
            "INSERT INTO recent_projects (project_id, name, path, last_opened_at) VALUES (?, ?, ?, ?)",
            { project.project_id, project.name, project.path, project.last_opened_at }));
    }
    return {};
}

Result<void> AccountStore::replace_session(sqlite_manager::SqliteManager const& manager, AccountValues const& values)
{
    ZV_TRY(auto transaction, manager.acquire());
    // The loop below skips absent values, so without this the previous session's email could stay
    // beside a new id.
    ZV_TRY_VOID(clear(transaction.connection()));
    std::pair<std::string_view, std::optional<std::string> const*> const fields[] = {
        { account_session, &values.session },
        { account_id, &values.id },
        { account_email, &values.email },
        { account_picture_url, &values.picture_url },
    };
    for (auto const& [key, value] : fields) {
        // Tests presence, not content: an empty string is still stored.
        if (*value)
            ZV_TRY_VOID(set(transaction.connection(), key, **value));
    }
    return transaction.commit();
}

Result<AccountValues> AccountStore::read_values(sqlite_manager::Connection& connection)
{
    AccountValues values;
    ZV_TRY(values.session, get<std::string>(connection, account_session));
    ZV_TRY(values.id, get<std::string>(connection, account_id));
    ZV_TRY(values.email, get<std::string>(connection, account_email));
    ZV_TRY(values.picture_url, get<std::string>(connection, account_picture_url));
    return values;
}

}
