#include <zevrat/test_support/child_process.hpp>

#include <zevrat/platform/process.hpp>

#include <cstdlib>
#include <stdexcept>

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
