#include <zevrat/test_support/shell.hpp>

#include <cstdio>

namespace zevrat::test_support {

std::string run_shell(std::string const& command)
{
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

std::string sqlite3_shell(std::filesystem::path const& file, std::string const& command)
{
    return run_shell("sqlite3 '" + file.string() + "' \"" + command + "\"");
}

}
