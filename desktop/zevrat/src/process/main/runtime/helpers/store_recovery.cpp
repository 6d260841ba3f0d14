#include "process/main/runtime/helpers/store_recovery.hpp"

#include "process/main/runtime/actors/notification/notification.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/platform/folder.hpp>

#include <fmt/format.h>

namespace zevrat::process::main::runtime::helpers {

namespace {

    // A folder or a special file where the store goes can never be one (and
    // SQLite opening a FIFO might wait for a writer): refused before SQLite
    // sees it. A missing entry is made afresh; a link is followed as SQLite
    // follows it.
    Result<void> check_entry(platform::Folder const& folder, std::filesystem::path const& path)
    {
        auto info = folder.info(path.filename().native());
        if (info.is_error())
            return {};
        switch (info.value().kind) {
        case platform::EntryKind::Folder:
            return Error(fmt::format("{} is a folder, not a database file", path.native()));
        case platform::EntryKind::Special:
            return Error(fmt::format("{} is not a regular file", path.native()));
        case platform::EntryKind::File:
        case platform::EntryKind::Link:
            break;
        }
        return {};
    }

    // Whether the file is an SQLite database of another application, with
    // tables of its own where ours would go: opening it would add our tables
    // beside them. Gives the reason when it is.
    std::optional<Error> foreign_database(
        std::filesystem::path const& path, sqlite_manager::Migrations const& migrations)
    {
        auto ours = sqlite_manager::check_database_is_ours(path);
        if (!ours.is_error() || ours.error().message() != sqlite_manager::foreign_database_message)
            return std::nullopt;
        if (!sqlite_manager::database_is_unusable(path, migrations))
            return std::nullopt; // an SQLite file without tables: ours to fill
        return std::move(ours).error();
    }

    Result<std::string> move_store_aside(platform::Folder const& folder, std::string const& name)
    {
        ZV_TRY(auto aside, folder.move_aside(name, "damaged"));
        // A journal left beside the file belongs to it: replayed into the fresh
        // store it would damage that one too. It goes along, named alike.
        for (std::string_view suffix : { "-journal", "-wal", "-shm" }) {
            auto companion = name + std::string(suffix);
            if (folder.info(companion).is_error())
                continue;
            auto moved = folder.move_aside(companion, "damaged");
            if (moved.is_error())
                return std::move(moved).error().context("Failed to move the journal of a damaged store aside");
        }
        return aside;
    }

}

Result<OpenedStore> open_store(std::filesystem::path const& path, sqlite_manager::Migrations const& migrations)
{
    auto cannot_open = [&](Error cause) { return std::move(cause).context(path.native() + " cannot be opened"); };
    auto folder = platform::Folder::open(path.parent_path());
    if (folder.is_error())
        return cannot_open(std::move(folder).error());
    if (auto refused = check_entry(folder.value(), path); refused.is_error())
        return std::move(refused).error();
    // Nor is what lies at its journal's names opened when it is no file.
    if (auto beside = sqlite_manager::check_files_beside(path); beside.is_error())
        return cannot_open(std::move(beside).error());

    std::optional<Error> reason = foreign_database(path, migrations);
    if (!reason) {
        auto opened = sqlite_manager::SqliteManager::open(path, migrations);
        if (opened)
            return OpenedStore { std::move(opened).value(), std::nullopt };
        if (!sqlite_manager::database_is_unusable(path, migrations))
            return cannot_open(std::move(opened).error());
        reason = std::move(opened).error();
    }

    auto aside = move_store_aside(folder.value(), path.filename().native());
    if (aside.is_error())
        return std::move(aside).error().context(
            fmt::format("{} cannot be read ({}) and could not be moved aside", path.native(), reason->to_string()));
    auto fresh = sqlite_manager::SqliteManager::open(path, migrations);
    if (fresh.is_error())
        return cannot_open(std::move(fresh).error());
    return OpenedStore { std::move(fresh).value(),
        OpenedStore::MovedAside { path.parent_path() / aside.value(), std::move(*reason) } };
}

asio::awaitable<void> tell_replaced(std::string_view target, actors::command::CommandSender commands, std::string title,
    std::filesystem::path kept, std::string reason)
{
    ZV_WARN(target, "{}; the old file was kept as {}: {}", title, quoted_text(kept.native()), reason);
    actors::notification::NewNotification notice;
    notice.title = std::move(title);
    notice.description = "The old file was kept as " + kept.native() + ".";
    notice.kind = store::NotificationKind::Warning;
    notice.closeable = true;
    auto created = co_await actors::notification::create(commands, std::move(notice));
    if (created.is_error())
        ZV_ERROR(target, "Failed to create notification: {}", created.error().to_string());
}

asio::awaitable<void> tell_unsaved(std::string_view target, actors::command::CommandSender commands,
    std::string_view what, Error const& reason, std::string_view description)
{
    co_await actors::notification::tell(target, std::move(commands), store::NotificationKind::Failure,
        fmt::format("{} cannot be saved: {}", what, reason.to_string()), std::string(description));
}

}
