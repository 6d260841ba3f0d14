/*
 * Builds the scope-dependent socket and lock names, and passes a second start's project path and
 * deep link to the instance already running. The forwarding function prepares the arguments, then
 * blocks on a coroutine that does the sending. Failures along the way come back as one result,
 * which becomes the exit status.
 */
#include "process/main/forward.hpp"

#include "ipc/client.hpp"
#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/rt/runtime.hpp>

namespace zevrat::process::main {

namespace {
    constexpr char const* target = "zevrat::process::main";
}

std::string main_socket_name(std::filesystem::path const&)
{
    return fmt::format("{}-zevrat_main.sock", execution_scope::to_string(execution_scope::execution_scope()));
}

std::string single_instance_lock_name()
{
    // The scope is part of the name, so instances of different scopes take different locks and can
    // run side by side.
    return fmt::format("zevrat-single-instance-{}", execution_scope::to_string(execution_scope::execution_scope()));
}

// Parameters are taken by value so they live in the coroutine's frame across suspensions;
// references could dangle.
asio::awaitable<Result<void>> send_control_requests(
    ipc::IpcName name, std::uint32_t id, std::optional<std::string> project_path, std::optional<std::string> deep_link)
{
    ipc::IpcPort port { std::move(name), id };
    co_return co_await ipc::forward_to_running_instance(std::move(port), std::move(project_path), std::move(deep_link));
}

int forward_to_running_instance(MainArgs const& args)
{
    ZV_INFO(target, "Secondary instance detected, sending relevant control requests to main instance...");
    // A present but empty string still counts as something to send.
    if (!args.project_path && !args.deep_link)
        return 0;

    auto forwarded = [&]() -> Result<void> {
        auto folder = util::directory::ipc_dir();
        if (folder.is_error())
            return std::move(folder).error().context("unable to get ipc dir");
        auto name = ipc::IpcName::namespaced(main_socket_name(folder.value()));

        std::optional<std::string> project_path = args.project_path;
        if (project_path && !project_path->empty()) {
            std::error_code ignored;
            // Purely lexical, so the file need not exist: "../a.zvproj" started in /work/b becomes
            // /work/a.zvproj. On an error the path is sent as given.
            auto absolute = std::filesystem::absolute(*project_path, ignored);
            if (!ignored)
                project_path = absolute.lexically_normal().string();
        }

        rt::RuntimeOptions options;
        options.flavor = rt::Flavor::CurrentThread;
        options.blocking_threads = 1;
        ZV_TRY(auto runtime, rt::Runtime::create(std::move(options)));
        return runtime->block_on(send_control_requests(std::move(name), 0, std::move(project_path), args.deep_link));
    }();
    if (forwarded.is_error()) {
        ZV_ERROR(target, "Failed to send control requests to main instance: {}", forwarded.error().to_string());
        return 3;
    }
    return 0;
}

}
