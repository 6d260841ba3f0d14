/*
 * Starts real shell programs with spawn_detached and checks how they are cut off from this
 * process: session, parentage, input and open descriptors. A detached program cannot be waited
 * for, so each script reports through a file that read_line polls. Programs that cannot start must
 * instead fail in the call itself, with the system's reason.
 */
#include "temp_folder.hpp"

#include <zevrat/platform/process.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zevrat::platform {
namespace {

    using namespace std::chrono_literals;
    namespace fs = std::filesystem;

    // Opens the file afresh every 5 ms for up to 20 s, as it may not exist yet. Text counts only
    // once it ends in a newline, so a half-written line is not returned; on timeout the result is
    // empty.
    std::string read_line(fs::path const& path)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            auto line = text.str();
            if (!line.empty() && line.back() == '\n')
                return line;
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }

    // The program runs on while the call has returned, in a session of its
    // own (led by the intermediate child, so it can never take a terminal),
    // reads end of file on its input and is no child of this process; its
    // arguments arrive as given. It waits at most 20 s for its release.
    TEST(DetachedProcess, RunsOnItsOwn)
    {
        testing::TempFolder folder;
        auto out = folder.path() / "out";
        auto release = folder.path() / "release";
        // After -c and the script, "a b" becomes $0, the output file $1 and the release file $2;
        // the space in $0 shows that arguments are not split again. Field 6 of /proc/PID/stat is
        // the session id. The loop of 2000 sleeps of 0.01 s is what limits the program to about 20
        // s.
        ASSERT_TRUE(spawn_detached("/bin/sh",
            { "-c",
                "exec >/dev/null 2>&1; read line; "
                "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) [$line] [$0]\" > \"$1\"; "
                "for i in $(seq 2000); do [ -e \"$2\" ] && break; sleep 0.01; done",
                "a b", out.string(), release.string() }));
        auto line = read_line(out);
        int pid = 0;
        int sid = 0;
        bool const read = std::sscanf(line.c_str(), "%d %d", &pid, &sid) == 2;
        EXPECT_TRUE(read) << line;
        // A session's leader has the session id as its own process id, so a difference shows that
        // the program does not lead it.
        EXPECT_NE(pid, sid);
        EXPECT_NE(::getsid(0), sid);
        // The empty brackets are the line read from standard input, which was at its end.
        EXPECT_NE(line.find("[] [a b]"), std::string::npos) << line;
        // waitpid fails with ECHILD for a process that is not a child of the caller, so no zombie
        // is left for this process to collect.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_TRUE(read && ::getpgid(pid) == sid) << "the session's one process group holds it";
        std::ofstream(release).put('\n');
    }

    // Descriptors this process holds without close-on-exec, low or high, do
    // not reach the program; its standard streams do.
    TEST(DetachedProcess, StartsWithOnlyTheStandardDescriptors)
    {
        testing::TempFolder folder;
        auto out = folder.path() / "descriptors";
        int const low = ::open("/dev/urandom", O_RDONLY);
        ASSERT_GE(low, 3);
        // dup2 leaves close-on-exec off on the copy, so 200 would be inherited unless it is closed
        // on purpose, well above the low numbers.
        int const high = ::dup2(low, 200);
        ASSERT_EQ(high, 200);
        // Only the listed numbers are tested, so descriptors the shell opens for itself do not
        // matter. The list is written to a .part file and renamed, so the reader sees it whole.
        auto const script = "for fd in 0 1 2 " + std::to_string(low) + " " + std::to_string(high)
            + "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done > \"$1.part\"; echo >> \"$1.part\"; "
              "mv \"$1.part\" \"$1\"";
        auto started = spawn_detached("/bin/sh", { "-c", script, "sh", out.string() });
        ::close(low);
        ::close(high);
        // Checked after both descriptors are closed, as a failed ASSERT leaves the test at once.
        ASSERT_TRUE(started) << started.error().to_string();
        EXPECT_EQ(read_line(out), "0 1 2 \n");
    }

    TEST(DetachedProcess, AProgramThatCannotStartIsAnError)
    {
        testing::TempFolder folder;
        auto plain = folder.path() / "plain";
        std::ofstream(plain) << "#!/bin/sh\n";
        auto interpreter = folder.path() / "interpreter";
        // The script itself exists and is executable; it is its interpreter that is missing, and
        // exec reports that with the same error as a missing program.
        std::ofstream(interpreter) << "#!/nonexistent/sh\n";
        ::chmod(interpreter.c_str(), 0755);
        struct Case {
            char const* name;
            fs::path program;
            std::string error;
        };
        Case const cases[] = {
            { "missing", folder.path() / "gone", "No such file or directory (os error 2)" },
            { "not executable", plain, "Permission denied (os error 13)" },
            { "a bad interpreter", interpreter, "No such file or directory (os error 2)" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto started = spawn_detached(c.program, {});
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().to_string(), "Failed to start " + c.program.string() + ": " + c.error);
        }
    }

}
}
