#include <zevrat/test_support/child_process.hpp>

#include <zevrat/named_lock/named_lock.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/platform/shared_memory.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // A child of a sanitized test runs under the options the test runs under.
    for (char const* name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
        if (char const* value = std::getenv(name))
            env[name] = value;
    for (auto const& [key, value] : extra)
        env[key] = value;
    return env;
}

TempHome::TempHome()
{
    std::filesystem::create_directory(path() / "run");
    std::filesystem::permissions(path() / "run", std::filesystem::perms::owner_all);
}

namespace {

    // The processes whose environment names `home` as HOME: what a test
    // started in that home and what those started in turn. A process that
    // has ended (a zombie) shows no environment.
    std::vector<pid_t> processes_in(std::filesystem::path const& home)
    {
        std::vector<pid_t> found;
        std::string const wanted = "HOME=" + home.string();
        std::error_code code;
        for (auto const& entry : std::filesystem::directory_iterator("/proc", code)) {
            auto const name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            auto const pid = static_cast<pid_t>(std::stol(name));
            if (pid == ::getpid())
                continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            std::string const variables((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::size_t from = 0; from < variables.size();) {
                auto end = std::min(variables.find('\0', from), variables.size());
                if (variables.compare(from, end - from, wanted) == 0) {
                    found.push_back(pid);
                    break;
                }
                from = end + 1;
            }
        }
        return found;
    }

}

TempHome::~TempHome()
{
    // What still runs in this home (a browser process ending after its host,
    // a helper a killed program left) ends before the home goes: a sound
    // client among them would make its files there again, in a folder of
    // /tmp that nobody removes. The bound only stops a process that cannot
    // be killed from holding the test.
    for (int round = 0; round < 600; ++round) {
        auto const left = processes_in(path());
        if (left.empty())
            break;
        for (auto pid : left)
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The session of the last start is the one its kept key names; a start
    // before it cleared its predecessor's when it began.
    auto const runtime = path() / "data" / "zevrat";
    std::error_code ignored;
    if (!std::filesystem::exists(runtime / "shared-pool-key", ignored))
        return;
    auto const session = shared_pool::session_identity_of(static_cast<std::uint32_t>(::geteuid()), runtime);
    for (auto const& name : platform::SharedMapping::names_with_prefix(shared_pool::mapping_name("", session)))
        platform::SharedMapping::unlink(name);
    named_lock::NamedLock::remove_lock_files(shared_pool::consumer_lock_name("", session));
}

std::filesystem::path zevrat_binary()
{
    char const* path = std::getenv("ZEVRAT_BINARY");
    if (!path)
        throw std::runtime_error("ZEVRAT_BINARY is not set; run the tests through ctest");
    return path;
}

std::filesystem::path source_dir()
{
    char const* path = std::getenv("ZEVRAT_SOURCE_DIR");
    if (!path)
        throw std::runtime_error("ZEVRAT_SOURCE_DIR is not set; run the tests through ctest");
    return path;
}

void end_politely(platform::Process& process, std::chrono::milliseconds patience)
{
    if (process.try_wait() || !process.terminate())
        return;
    if (platform::process_ends_within(static_cast<std::uint32_t>(process.pid()), patience))
        (void)process.try_wait();
}

ChildResult run_child(std::filesystem::path const& program, std::vector<std::string> const& args,
    std::map<std::string, std::string> const& environment)
{
    TempDir scratch;
    platform::SpawnOptions options;
    options.environment = environment;
    options.input = "/dev/null";
    options.output = scratch.path() / "stdout";
    options.error = scratch.path() / "stderr";
    auto child = platform::Process::spawn(program, args, options);
    if (!child)
        throw std::runtime_error(child.error().to_string());
    auto status = (*child)->wait();
    if (!status)
        throw std::runtime_error("Failed to wait for " + program.string());

    ChildResult result;
    result.status = status->code ? *status->code : 128 + status->signal;
    result.out = read_file(*options.output);
    result.err = read_file(*options.error);
    return result;
}

}
