/*
 * Runs command lines through popen and returns their combined output, which the sqlite3 helpers
 * build on or discard.
 */
#include <zevrat/test_support/shell.hpp>

#include <cstdio>
#include <system_error>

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

// With a one-page cache SQLite spills changed pages before the commit, journalling them first. The
// quoted heredoc leaves `$PPID` unexpanded until the inner shell reads it.
bool sqlite3_killed_mid_transaction(std::filesystem::path const& file, std::string const& statements)
{
    // `.shell` runs /bin/sh as the shell's child: its parent is the shell.
    run_shell("sqlite3 '" + file.string() + "' <<'ZEVRAT_END'\nPRAGMA cache_size = 1;\nBEGIN;\n" + statements
        + "\n.shell kill -KILL $PPID\nZEVRAT_END");
    auto journal = file;
    journal += "-journal";
    std::error_code code;
    // On failure file_size returns the largest uintmax_t, which passes the comparison, so the
    // error code decides.
    return std::filesystem::file_size(journal, code) > 0 && !code;
}

}
