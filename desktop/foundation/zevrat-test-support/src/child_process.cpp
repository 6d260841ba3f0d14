#include <zevrat/test_support/child_process.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zevrat::test_support {

std::map<std::string, std::string> TempHome::environment(std::map<std::string, std::string> const& extra) const
{
    std::map<std::string, std::string> env {
        { "HOME", path().string() },
        { "XDG_DATA_HOME", (path() / "data").string() },
        { "XDG_CACHE_HOME", (path() / "cache").string() },
        { "XDG_RUNTIME_DIR", (path() / "run").string() },
        { "PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin" },
    };
    for (auto const& [key, value] : extra)
        env[key] = value;
    return env;
}

std::filesystem::path zevrat_binary()
{
    char const* path = std::getenv("ZEVRAT_BINARY");
    if (!path)
        throw std::runtime_error("ZEVRAT_BINARY is not set; run the tests through ctest");
    return path;
}

ChildResult run_child(std::filesystem::path const& program, std::vector<std::string> const& args,
    std::map<std::string, std::string> const& environment)
{
    TempDir scratch;
    auto out_path = scratch.path() / "stdout";
    auto err_path = scratch.path() / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argv_storage { program.string() };
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (auto const& [key, value] : environment)
        env_storage.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("posix_spawn failed");
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);

    ChildResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

}
