#include "process/main/runtime/helpers/store_recovery.hpp"

#include "process/main/runtime/actors/notification/notification.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/platform/folder.hpp>

namespace zevrat::process::main::runtime::helpers {

Result<OpenedStore> open_store(std::filesystem::path const& path, sqlite_manager::Migrations const& migrations)
{
    auto opened = sqlite_manager::SqliteManager::open(path, migrations);
    if (opened)
        return OpenedStore { std::move(opened).value(), std::nullopt };
    if (!sqlite_manager::database_is_unusable(path, migrations))
        return std::move(opened).error();

    ZV_TRY(auto folder, platform::Folder::open(path.parent_path()));
    auto name = path.filename().native();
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
    ZV_TRY(auto fresh, sqlite_manager::SqliteManager::open(path, migrations));
    return OpenedStore { std::move(fresh),
        OpenedStore::MovedAside { path.parent_path() / aside, std::move(opened).error() } };
}

asio::awaitable<void> tell_replaced(std::string_view target, actors::command::CommandSender commands, std::string title,
    std::filesystem::path kept, std::string reason)
{
    std::string quoted;
    json::debug_string(quoted, kept.native());
    ZV_WARN(target, "{}; the old file was kept as {}: {}", title, quoted, reason);
    actors::notification::NewNotification notice;
    notice.title = std::move(title);
    notice.description = "The old file was kept as " + kept.native() + ".";
    notice.kind = store::NotificationKind::Warning;
    notice.closeable = true;
    auto created = co_await actors::notification::create(commands, std::move(notice));
    if (created.is_error())
        ZV_ERROR(target, "Failed to create notification: {}", created.error().to_string());
}

}
