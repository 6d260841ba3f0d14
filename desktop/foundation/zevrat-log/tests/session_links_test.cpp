// Links planted in the log folder: where the main process's session folder
// goes, where a log file or the lock goes inside a session. Nothing is ever
// created or written where a link points; the process logs to the terminal.

#include <zevrat/log/file_output.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/test_support/helper_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace zevrat::log {
namespace session_links_test {

    namespace fs = std::filesystem;
    using test_support::TempDir;

    bool empty(fs::path const& folder)
    {
        return fs::is_empty(folder);
    }

    // The helper: a main process's logger start in the log folder it is given.
    TEST(LogSessionLinkHelper, Role)
    {
        if (test_support::helper_role() != "master")
            GTEST_SKIP() << "runs only as a helper process";
        // The terminal's lines go to the file the test reads.
        auto args = test_support::helper_args();
        int terminal = ::open(args.at(1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int own = ::dup(1);
        ::dup2(terminal, 1);
        logger::LoggerConfig config;
        config.process_name = "main";
        config.log_dir = fs::path(args.at(0));
        auto started = logger::init_master(std::move(config));
        if (started.has_value())
            ZV_INFO("zevrat::test", "logged after start, variable {}",
                std::getenv(logger::session_id_variable) ? "set" : "unset");
        flush();
        ::dup2(own, 1);
        test_support::helper_say(started.is_error() ? "result failed " + started.error().to_string() : "result done");
    }

    // Links stand where every session of the next minute would go: the main
    // process refuses its session with one warning, logs to the terminal,
    // hands no session to its children, and the folder a link points to
    // stays empty.
    TEST(LogSessionLinks, TheMasterRefusesALinkWhereItsSessionGoes)
    {
        TempDir dir;
        auto logs = dir / "logs";
        auto outside = dir / "outside";
        fs::create_directories(logs);
        fs::create_directories(outside);
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count();
        for (auto second = now - 1; second < now + 60; ++second)
            fs::create_directory_symlink(outside, logs / std::to_string(second));

        auto terminal = dir / "terminal.txt";
        test_support::HelperProcess master("LogSessionLinkHelper.Role", "master", { logs.string(), terminal.string() });
        auto said = master.wait_for_line("result ");
        ASSERT_EQ(said, "result done");
        (void)master.wait();
        auto output = std::optional(test_support::read_file(terminal));
        std::size_t warnings = 0;
        for (std::size_t at = 0; (at = output->find("Refusing the log session folder", at)) != std::string::npos; ++at)
            ++warnings;
        EXPECT_EQ(warnings, 1u) << *output;
        EXPECT_NE(output->find("[WARN ] [main:"), std::string::npos) << *output;
        EXPECT_NE(output->find("Is a link, not a folder: \""), std::string::npos) << *output;
        EXPECT_NE(output->find("logged after start, variable unset"), std::string::npos) << *output;
        EXPECT_TRUE(empty(outside));
        for (auto const& entry : fs::directory_iterator(logs))
            EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
    }

    // A child joining a session: a session folder that is a link is refused
    // outright; inside a real one, a log file name taken by a link is passed
    // over and a link in place of the lock is refused. What the links point
    // to is never created, emptied or written.
    TEST(LogSessionLinks, FileOutputNeverWritesThroughALink)
    {
        TempDir dir;
        auto outside = dir / "outside";
        fs::create_directories(outside);
        test_support::write_file(outside / "target.log", "outside\n");

        fs::create_directory_symlink(outside, dir / "100");
        auto linked = FileOutput::create(Level::Info, "child", dir / "100");
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().to_string(), "Is a link, not a folder: \"" + (dir / "100").string() + "\"");

        fs::create_directory(dir / "200");
        auto pid = std::to_string(::getpid());
        fs::create_symlink(outside / "target.log", dir / "200" / (pid + "-0.log"));
        fs::create_symlink(outside / "missing.log", dir / "200" / (pid + "-1.log"));
        auto output = FileOutput::create(Level::Info, "child", dir / "200");
        ASSERT_TRUE(output) << output.error().to_string();
        EXPECT_EQ(output.value()->path(), dir / "200" / (pid + "-2.log"));
        output.value()->write_record(1, Level::Info, "a record");

        fs::create_directory(dir / "300");
        fs::create_symlink(outside / "lock", dir / "300" / "lock");
        EXPECT_FALSE(FileOutput::create(Level::Info, "child", dir / "300"));

        EXPECT_EQ(test_support::read_file(outside / "target.log"), "outside\n");
        EXPECT_FALSE(fs::exists(outside / "missing.log"));
        EXPECT_FALSE(fs::exists(outside / "lock"));
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }

}
}
