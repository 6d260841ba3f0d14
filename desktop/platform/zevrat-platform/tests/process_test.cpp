/*
 * Starts short shell commands and programs and checks how their end, output and environment come
 * back through a process object. An end is observed by polling for the status, by waiting on a
 * process id or by polling an exit handle. A status once reaped stays with the object, while
 * captured output can be collected only once and only if the options asked for it.
 */
#include <zevrat/platform/process.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <thread>

namespace zevrat::platform {
namespace {

    using namespace std::chrono_literals;

    ExitStatus wait_for(Process& process)
    {
        // Polls rather than blocks, so a child that hangs fails the test after 20 seconds instead
        // of stalling the run. The steady clock keeps that limit even when the system time is
        // changed.
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            if (auto status = process.try_wait())
                return *status;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "process " << process.pid() << " did not end";
        return {};
    }

    TEST(ProcessTest, ExitStatusOfSpawnedChild)
    {
        struct Case {
            char const* name;
            char const* script;
            ExitStatus expected;
            char const* described;
        };
        // A status holds either an exit code or a signal. `$$` is the shell's own id, so the last
        // script kills itself and has no code, only signal 9.
        Case const cases[] = {
            { "success", "exit 0", { 0, 0 }, "exit code: 0" },
            { "exit code", "exit 3", { 3, 0 }, "exit code: 3" },
            { "signal", "kill -9 $$", { std::nullopt, 9 }, "signal: 9" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto process = Process::spawn("/bin/sh", { "-c", c.script });
            ASSERT_TRUE(process.has_value()) << process.error().to_string();
            EXPECT_GT((*process)->pid(), 0);
            auto status = wait_for(**process);
            EXPECT_EQ(status, c.expected);
            EXPECT_EQ(status.describe(), c.described);
            // The system hands out a child's status only once, so this second answer has to come
            // from the object.
            EXPECT_EQ((*process)->try_wait(), c.expected) << "a reaped status is kept";
            EXPECT_TRUE((*process)->kill().has_value()) << "killing a reaped process is no error";
        }
    }

    // A process's end is seen whoever reaps it: a child still running past
    // the limit, the same child once killed (not reaped here), and an id no
    // process has.
    TEST(ProcessTest, EndsWithinSeesTheEndOfAnyProcess)
    {
        // exec puts sleep in place of the shell under the same id, so the kill below reaches the
        // sleeper and leaves no orphan running.
        auto process = Process::spawn("/bin/sh", { "-c", "exec sleep 30" });
        ASSERT_TRUE(process.has_value()) << process.error().to_string();
        auto const pid = static_cast<std::uint32_t>((*process)->pid());
        EXPECT_FALSE(process_ends_within(pid, 50ms)) << "still running";
        ASSERT_TRUE((*process)->kill().has_value());
        // Killed but not yet reaped, the child still occupies its id, so a mere test for the id's
        // existence would call it running.
        EXPECT_TRUE(process_ends_within(pid, 20s));
        EXPECT_EQ(wait_for(**process).signal, 9);
        EXPECT_FALSE(process_ends_within(0, 50ms));
    }

    // Both pipes are drained together: a child that fills its standard error
    // (well past a pipe's buffer) before it writes its output is not stalled,
    // and what it wrote arrives whole, with its exit status.
    TEST(ProcessTest, CollectsOutputAndErrorTogether)
    {
        SpawnOptions options;
        options.capture_output = true;
        // 300000 bytes of 'e' go to standard error before `out` is printed. A Linux pipe holds 64
        // KiB by default, so a parent that read the output first would wait for a child that is
        // itself blocked writing errors.
        auto process = Process::spawn("/bin/sh",
            { "-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; printf 'out\\n'; exit 1" }, options);
        ASSERT_TRUE(process.has_value()) << process.error().to_string();
        auto collected = (*process)->collect_output();
        ASSERT_TRUE(collected.has_value()) << collected.error().to_string();
        EXPECT_EQ(collected->output, "out\n");
        EXPECT_EQ(collected->error, std::string(300000, 'e'));
        EXPECT_EQ(collected->status, (ExitStatus { 1, 0 }));
        EXPECT_TRUE((*process)->collect_output().is_error()) << "the pipes are gone after the first call";

        auto plain = Process::spawn("/bin/true", {}).value();
        EXPECT_EQ(plain->collect_output().error().to_string(), "The child process has no captured output");
    }

    // Defaults fill in what the child's environment (this process's, or the
    // one given) leaves out, and change nothing it names.
    TEST(ProcessTest, DefaultsOnlyFillTheEnvironment)
    {
        auto seen = [](SpawnOptions options) {
            options.capture_output = true;
            options.defaults = { { "ZEVRAT_DEFAULT_A", "a" }, { "PATH", "/nowhere" } };
            auto process = Process::spawn(
                "/bin/sh", { "-c", "printf '%s|%s|%s' \"$ZEVRAT_DEFAULT_A\" \"$PATH\" \"$ZEVRAT_GIVEN\"" }, options);
            EXPECT_TRUE(process.has_value()) << process.error().to_string();
            return process ? (*process)->collect_output().value().output : std::string();
        };
        // Here this process's environment is inherited: PATH is already set and keeps its value,
        // the missing ZEVRAT_DEFAULT_A takes its default, and the last field is empty.
        EXPECT_EQ(seen({}), std::string("a|") + std::getenv("PATH") + "|");
        SpawnOptions given;
        // A given environment replaces the inherited one, so PATH is absent and its default
        // applies, while ZEVRAT_DEFAULT_A stays `mine`. The shell is started by its full path, so
        // the useless PATH does not stop it.
        given.environment = std::map<std::string, std::string> { { "ZEVRAT_GIVEN", "g" }, { "ZEVRAT_DEFAULT_A", "mine" } };
        EXPECT_EQ(seen(given), "mine|/nowhere|g");
    }

    TEST(ProcessTest, CodeWithHighBitIsDescribedInHexadecimal)
    {
        // As an int this code is negative, -1073741819; the description shows its unsigned bits
        // instead.
        EXPECT_EQ((ExitStatus { static_cast<int>(0xC0000005u), 0 }).describe(), "exit code: 0xc0000005");
    }

    TEST(ProcessTest, KillEndsRunningChild)
    {
        auto process = Process::spawn("/bin/sleep", { "30" }).value();
        EXPECT_FALSE(process->try_wait().has_value());
        ASSERT_TRUE(process->kill().has_value());
        EXPECT_EQ(wait_for(*process), (ExitStatus { std::nullopt, 9 }));
    }

    TEST(ProcessTest, MissingProgramFailsToStart)
    {
        auto process = Process::spawn("/nonexistent/program", {});
        ASSERT_TRUE(process.is_error());
        EXPECT_EQ(process.error().to_string(),
            "Failed to start /nonexistent/program: No such file or directory (os error 2)");
    }

    // The exit handle is what an event loop waits on: not readable while the
    // child runs, readable once it has ended.
    TEST(ProcessTest, ExitHandleBecomesReadableWhenChildEnds)
    {
        auto process = Process::spawn("/bin/sleep", { "30" }).value();
        auto handle = process->exit_handle().value();
        pollfd waiter { handle.get(), POLLIN, 0 };
        EXPECT_EQ(::poll(&waiter, 1, 0), 0);
        ASSERT_TRUE(process->kill().has_value());
        // Returns as soon as the child has ended; 20 seconds is only the limit. The status must
        // then be there for a single try_wait, without polling.
        EXPECT_EQ(::poll(&waiter, 1, 20000), 1);
        EXPECT_EQ(process->try_wait(), (ExitStatus { std::nullopt, 9 }));
    }

}
}
