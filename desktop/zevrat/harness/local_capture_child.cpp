#include "local_capture_child.hpp"

#include "util/directory.hpp"

#include <cstdlib>
#include <filesystem>

namespace zevrat::service::harness {

void make_runtime_folder()
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(runtime, ignored);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
}

LocalCaptureArgs args_for(std::vector<std::string> ids)
{
    LocalCaptureArgs args;
    for (auto& id : ids)
        args.sources.push_back({ std::move(id), std::nullopt });
    args.queue_configuration = queue_configuration::Balanced {};
    args.preserve_original_cursor = true;
    return args;
}

asio::awaitable<Result<LocalCapture>> spawn(LocalCaptureArgs args)
{
    ZV_CO_TRY(auto folder, util::directory::ipc_dir());
    ZV_CO_TRY(auto manager, co_await ipc::IpcManager::start(folder));
    co_return co_await LocalCapture::spawn(std::move(manager), std::move(args));
}

bool ready_seen(Messages const& seen)
{
    for (auto const& status : all<local_capture_service::StatusUpdate>(seen))
        if (std::holds_alternative<capture_status::Ready>(status.status))
            return true;
    return false;
}

std::map<std::string, double> durations(Messages const& seen)
{
    std::map<std::string, double> found;
    for (auto const& updates : all<local_capture_service::MediaUpdates>(seen))
        for (auto const& update : updates.updates)
            if (update.duration)
                found[update.source_id] = *update.duration;
    return found;
}

}
