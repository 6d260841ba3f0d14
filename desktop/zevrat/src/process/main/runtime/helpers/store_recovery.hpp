#pragma once

// The application's own stores (`settings.db`, `activity.db`, `account.db`)
// must never leave the user at defaults for good: a file that SQLite calls no
// database or corrupt, or whose migrations are not ours, would fail every
// start and swallow every later change. Such a file is moved aside (renamed
// "<name>.damaged-<UTC time>" beside it, with its journal), a fresh store is
// made in its place, and the user is told once. So is an SQLite file of
// another application found where the store goes: it is moved aside before
// anything is written into it, its bytes untouched. A failure that may pass
// (the file busy elsewhere, no permission, a full disk) moves nothing and
// stays the actor's start-up error; so does a file a newer version wrote,
// which is kept for that version, and a folder or a special file (a FIFO) of
// the store's name. A store that can be neither opened nor moved aside
// leaves the user's changes unsaved: the actor tells the user so once.

#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/sqlite_manager/manager.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::helpers {

struct OpenedStore {
    sqlite_manager::SqliteManager database;
    // Where the unusable file went, and why it could not be opened.
    struct MovedAside {
        std::filesystem::path path;
        Error reason;
    };
    std::optional<MovedAside> moved_aside;
};

// Blocks: run it on the pool for blocking work.
Result<OpenedStore> open_store(std::filesystem::path const& path, sqlite_manager::Migrations const& migrations);

// The one telling of the user when a store or the session key was replaced:
// one warning record under `target`, then a notification with `title` that
// names where the old file was kept. A failed notification is only logged.
asio::awaitable<void> tell_replaced(std::string_view target, actors::command::CommandSender commands, std::string title,
    std::filesystem::path kept, std::string reason);

// The one telling of the user when a store cannot be opened, moved aside or
// written: a notification "<what> cannot be saved: <reason>" with
// `description` below it. A failed notification is only logged.
inline constexpr std::string_view unsaved_until_exit = "Changes made now last only until the application closes.";
asio::awaitable<void> tell_unsaved(std::string_view target, actors::command::CommandSender commands,
    std::string_view what, Error const& reason, std::string_view description = unsaved_until_exit);

}
