/*
 * Runs a second copy of the test's own binary as a helper process and talks to it through
 * environment variables and an output file. The parent starts the binary with a filter for one
 * test, and the helper half of that test recognizes itself by the role that helper_role() finds.
 * Lines from helper_say() land in the file "out", which wait_for_line() polls. The folder with
 * that file belongs to the parent's object, whose end also kills the helper.
 */
#include <zevrat/test_support/helper_process.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace zevrat::test_support {

namespace {

    constexpr char const* role_variable = "ZEVRAT_TEST_HELPER";
    constexpr char const* args_variable = "ZEVRAT_TEST_HELPER_ARGS";

    std::map<std::string, std::string> current_environment()
    {
        // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
        std::map<std::string, std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto eq = text.find('=');
            if (eq != std::string::npos)
                env[text.substr(0, eq)] = text.substr(eq + 1);
        }
        return env;
    }

}

HelperProcess::HelperProcess(std::string const& test_name, std::string const& role, std::vector<std::string> const& args)
    : HelperProcess(test_name, role, args, {})
{
}

HelperProcess::HelperProcess(std::string const& test_name, std::string const& role, std::vector<std::string> const& args,
    std::map<std::string, std::string> const& environment)
    : m_dir("zevrat-helper")
{
    auto env = current_environment();
    for (auto const& [key, value] : environment)
        env[key] = value;
    // Set after the caller's variables, so that those cannot replace the role or the arguments.
    env[role_variable] = role;
    // {"a", "b"} travels as "a\nb" and helper_args() splits it at the newlines, so an argument
    // must not contain one.
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i)
        joined += (i ? "\n" : "") + args[i];
    env[args_variable] = joined;
    platform::SpawnOptions options;
    options.environment = env;
    options.input = "/dev/null";
    options.output = m_dir.path() / "out";
    auto exe = std::filesystem::read_symlink("/proc/self/exe");
    auto process = platform::Process::spawn(exe, { "--gtest_filter=" + test_name }, options);
    if (!process)
        throw std::runtime_error(process.error().to_string());
    m_process = std::move(*process);
}

HelperProcess::~HelperProcess()
{
    kill();
}

std::optional<std::string> HelperProcess::wait_for_line(std::string const& prefix, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A line that getline ends at the end of the file has no newline yet and may be half
        // written, so it is passed over until a later round.
        std::istringstream lines(read_file(m_dir.path() / "out"));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(prefix) && !lines.eof())
                return line;
        if (m_process->try_wait() || std::chrono::steady_clock::now() > deadline) {
            // Read once more, for what the helper wrote between the read above and its end; now an
            // unterminated last line counts too.
            std::istringstream last(read_file(m_dir.path() / "out"));
            for (std::string line; std::getline(last, line);)
                if (line.starts_with(prefix))
                    return line;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string HelperProcess::output() const
{
    return read_file(m_dir.path() / "out");
}

void HelperProcess::kill()
{
    if (!m_process)
        return;
    (void)m_process->kill();
    m_process->wait();
}

std::optional<platform::ExitStatus> HelperProcess::wait()
{
    return m_process->wait();
}

std::string helper_role()
{
    // Empty in the parent, where the variable is not set.
    char const* role = std::getenv(role_variable);
    return role ? role : "";
}

std::vector<std::string> helper_args()
{
    std::vector<std::string> args;
    char const* joined = std::getenv(args_variable);
    if (!joined)
        return args;
    std::istringstream in(joined);
    for (std::string arg; std::getline(in, arg);)
        args.push_back(arg);
    return args;
}

void helper_say(std::string const& line)
{
    // Flushed at once: stdout is a file here and thus fully buffered, and a killed helper would
    // lose what it still held.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void helper_park()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

}
