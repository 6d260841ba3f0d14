#include "service/handle.hpp"

#include <mutex>

namespace zevrat::service {

namespace {
    std::mutex executable_mutex;
    std::optional<std::filesystem::path>& executable_override()
    {
        static std::optional<std::filesystem::path> program;
        return program;
    }
}

void set_service_executable(std::optional<std::filesystem::path> program)
{
    std::lock_guard lock(executable_mutex);
    executable_override() = std::move(program);
}

Result<std::filesystem::path> service_executable()
{
    {
        std::lock_guard lock(executable_mutex);
        if (executable_override())
            return *executable_override();
    }
    return ipc::current_executable();
}

std::vector<std::string> service_arguments(std::string_view name, ipc::IpcPort const& port, bool enable_gpu)
{
    std::vector<std::string> args { "service", "--service", std::string(name), "--ipc", port.to_string() };
    if (enable_gpu)
        args.emplace_back("--enable-gpu");
    return args;
}

namespace detail {

    std::string prefix(std::string_view name, std::uint32_t pid)
    {
        return fmt::format("service_handle: [name={}, pid={}] ", name, pid);
    }

    void log_kill(std::string const& prefix, ipc::ChildProcess& child)
    {
        auto killed = child.kill();
        if (killed.is_error())
            ZV_ERROR(handle_target, "{}failed to kill service: {}", prefix, killed.error().to_string());
    }

}

}
