// Fresh project folders in a temporary home.

#include "process/main/runtime/actors/path/unique_project_path.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors {
namespace {

    namespace fs = std::filesystem;

    std::size_t taken_records(test_support::CapturedLog const& log)
    {
        return log.count(
            "INFO zevrat::process::main::runtime::actors::path: Project file already exists, generating a new one: ");
    }

    // A projects folder that is another user's (uid 65534), open to all or
    // reached through a link: no project folder is made there, and the
    // error names the folder, whose it is and what to do.
    TEST(UniqueProjectPath, AnotherUsersProjectsFolderHoldsNoProject)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make a folder of another user";
        for (bool as_link : { true, false }) {
            SCOPED_TRACE(as_link ? "a link to their folder" : "their folder");
            test_support::TempDir home("zevrat-aux-home");
            test_support::ScopedEnvironment environment;
            environment.set("HOME", home.path().string());
            auto const projects = home.path() / "Zevrat Projects";
            auto const theirs = as_link ? home.path() / "theirs" : projects;
            ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
            ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
            if (as_link)
                fs::create_directory_symlink(theirs, projects);
            auto made = path::unique_project_path("Name");
            ASSERT_FALSE(made);
            auto const words = made.error().to_string();
            EXPECT_NE(words.find(projects.string()), std::string::npos) << words;
            EXPECT_NE(words.find("belongs to user nobody (uid 65534): nothing of yours is kept there. Move it aside or "
                                 "remove it, then start Zevrat again"),
                std::string::npos)
                << words;
            EXPECT_TRUE(fs::is_empty(theirs));
        }
    }

    // In a fresh home the projects folder is made on the way; every kind of
    // entry on a candidate's name is taken; after 100 taken candidates the
    // call gives up without trying a 101st.
    TEST(UniqueProjectPath, TakesTheFirstFreeCandidate)
    {
        struct Case {
            std::string_view name;
            int taken_dirs; // "Name", "Name 2", ... made as folders first
            bool plain_file; // "Name.zvprojbundle" made as a file instead
            std::string_view outcome; // the folder's name, or the error
            std::size_t records;
        };
        Case const cases[] = {
            { "fresh home", 0, false, "Name.zvprojbundle", 0 },
            { "plain name taken", 1, false, "Name 2.zvprojbundle", 1 },
            { "a plain file is taken too", 0, true, "Name 2.zvprojbundle", 1 },
            { "all 100 taken", 100, false, "Failed to generate a unique project path for: Name", 100 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::TempDir home("zevrat-aux-home");
            test_support::ScopedEnvironment environment;
            environment.set("HOME", home.path().string());
            auto projects = home.path() / "Zevrat Projects";
            ASSERT_EQ(*path::default_projects_directory(), projects);
            if (c.taken_dirs || c.plain_file)
                fs::create_directories(projects);
            if (c.plain_file)
                test_support::write_file(projects / "Name.zvprojbundle", "");
            for (int i = 1; i <= c.taken_dirs; ++i)
                fs::create_directory(projects
                    / (i == 1 ? std::string("Name.zvprojbundle") : "Name " + std::to_string(i) + ".zvprojbundle"));

            test_support::CapturedLog log;
            auto made = path::unique_project_path("Name");
            EXPECT_EQ(taken_records(log), c.records);
            if (made) {
                EXPECT_EQ(*made, projects / std::string(c.outcome));
                EXPECT_TRUE(fs::is_directory(*made));
                EXPECT_TRUE(fs::is_empty(*made));
            } else {
                EXPECT_EQ(made.error().message(), c.outcome);
                EXPECT_FALSE(fs::exists(projects / "Name 101.zvprojbundle"));
            }
        }
    }

}
}
