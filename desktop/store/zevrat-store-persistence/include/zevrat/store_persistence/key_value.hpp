#pragma once

// The settings, activity and account databases hold one row per key: the
// key's fixed name and the compact JSON text of its value. A key without a
// row reads as absent. Reads and writes run on the connection of a
// transaction the owning actor opened with `SqliteManager::acquire`; the
// stores never commit, except `AccountStore::replace_session`. Writers
// rewrite a table whole in one transaction (`clear`, then one `set` per key),
// because `set` is a plain insert that fails on a key already present.
// Errors come back unchanged; nothing is logged here.

#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store_persistence/value_codec.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store_persistence {

struct KeyValueTable {
    std::string_view select_value;
    std::string_view insert;
    std::string_view delete_all;
};

namespace detail {

    Result<std::optional<std::string>> get_text(sqlite_manager::Connection&, KeyValueTable const&, std::string_view key);
    Result<void> set_text(sqlite_manager::Connection&, KeyValueTable const&, std::string_view key, std::string_view json);

}

template<KeyValueTable const& Table> class KeyValueStore {
public:
    // The value of `key` read as a T, absent when the table has no row for it.
    // A NULL, a text that is not JSON or JSON of another type is an error.
    template<typename T> static Result<std::optional<T>> get(sqlite_manager::Connection& connection, std::string_view key)
    {
        ZV_TRY(auto text, detail::get_text(connection, Table, key));
        if (!text)
            return std::optional<T> {};
        ZV_TRY(auto value, ValueCodec<T>::read(*text));
        return std::optional<T> { std::move(value) };
    }

    // Adds the row of `key`; fails with the primary-key error when it exists.
    template<typename T> static Result<void> set(sqlite_manager::Connection& connection, std::string_view key, T const& value)
    {
        return detail::set_text(connection, Table, key, write_json(value));
    }

    // The stored JSON text of `key` as it stands (NULL reads as the empty
    // text), absent without a row.
    static Result<std::optional<std::string>> get_text(sqlite_manager::Connection& connection, std::string_view key)
    {
        return detail::get_text(connection, Table, key);
    }
    static Result<void> set_text(sqlite_manager::Connection& connection, std::string_view key, std::string_view json)
    {
        return detail::set_text(connection, Table, key, json);
    }

    // Deletes every row of the key-value table.
    static Result<void> clear(sqlite_manager::Connection& connection)
    {
        auto result = connection.execute(Table.delete_all);
        if (!result)
            return std::move(result).error();
        return {};
    }
};

inline constexpr KeyValueTable settings_table {
    "SELECT value FROM settings WHERE key = ?",
    "INSERT INTO settings (key, value) VALUES (?, ?)",
    "DELETE FROM settings",
};
inline constexpr KeyValueTable activity_table {
    "SELECT value FROM activity WHERE key = ?",
    "INSERT INTO activity (key, value) VALUES (?, ?)",
    "DELETE FROM activity",
};
inline constexpr KeyValueTable account_table {
    "SELECT value FROM account_values WHERE key = ?",
    "INSERT INTO account_values (key, value) VALUES (?, ?)",
    "DELETE FROM account_values",
};

// `settings.db`. Values: booleans, except `playback_quality` (a persisted
// playback quality), `teleprompter_transparency` (a number or null) and
// `preferred_video_encoder` (a persisted encoder kind; null is accepted).
class SettingsStore : public KeyValueStore<settings_table> {
public:
    static constexpr std::string_view show_timeline_diagnostics = "show_timeline_diagnostics";
    static constexpr std::string_view use_source_timestamps_synchronization = "use_source_timestamps_synchronization";
    static constexpr std::string_view playback_quality = "playback_quality";
    static constexpr std::string_view show_floating_recorder_labels = "show_floating_recorder_labels";
    static constexpr std::string_view show_recorder_preview_grid = "show_recorder_preview_grid";
    static constexpr std::string_view teleprompter_transparency = "teleprompter_transparency";
    static constexpr std::string_view preferred_video_encoder = "preferred_video_encoder";
    static constexpr std::string_view preserve_original_cursor = "preserve_original_cursor";
    static constexpr std::string_view show_screen_capture_overlay = "show_screen_capture_overlay";
};

// A row of `recent_projects` in `activity.db`. A project without a name has
// NULL there, which is not the empty name.
struct RecentProject {
    std::string project_id;
    std::optional<std::string> name;
    std::string path;
    double last_opened_at { 0 };

    bool operator==(RecentProject const&) const = default;
};

// `activity.db`. Values: booleans, and `latest_project_sources_configs`, a
// JSON array of persisted latest source configurations.
class ActivityStore : public KeyValueStore<activity_table> {
public:
    static constexpr std::string_view has_clicked_get_started = "has_clicked_get_started";
    static constexpr std::string_view has_skipped_screen_recording_permissions
        = "has_skipped_screen_recording_permissions";
    static constexpr std::string_view has_skipped_camera_permissions = "has_skipped_camera_permissions";
    static constexpr std::string_view has_skipped_microphone_permissions = "has_skipped_microphone_permissions";
    static constexpr std::string_view has_skipped_accessibility_permissions = "has_skipped_accessibility_permissions";
    static constexpr std::string_view latest_project_sources_configs = "latest_project_sources_configs";

    // Every recent project, in the order the file returns them. A NULL path
    // reads as the empty text, a NULL time as 0.
    static Result<std::vector<RecentProject>> read_recent_projects(sqlite_manager::Connection&);
    // Replaces every recent-project row with `projects`.
    static Result<void> write_recent_projects(sqlite_manager::Connection&, std::span<RecentProject const> projects);
};

// The account session and the user's identity, each optional.
struct AccountValues {
    std::optional<std::string> session;
    std::optional<std::string> id;
    std::optional<std::string> email;
    std::optional<std::string> picture_url;

    bool operator==(AccountValues const&) const = default;
};

// `account.db`. Every value is a JSON string.
class AccountStore : public KeyValueStore<account_table> {
public:
    static constexpr std::string_view account_session = "account_session";
    static constexpr std::string_view account_id = "account_id";
    static constexpr std::string_view account_email = "account_email";
    static constexpr std::string_view account_picture_url = "account_picture_url";

    // Replaces all account rows with the present fields of `values`, in its
    // own transaction: on any failure the previous rows stay.
    static Result<void> replace_session(sqlite_manager::SqliteManager const&, AccountValues const& values);

    // Reads the four keys back.
    static Result<AccountValues> read_values(sqlite_manager::Connection&);
};

}
