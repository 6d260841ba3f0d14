// A login token handed to the program in a command-line argument, or by the
// deep-link entry in its environment, never reaches its log: not as a link, not as a link refused for its slashes spelt
// as percent-escapes, and not when a spelling that is no link ("ZEVRAT://...",
// "zevrat:account/...") makes it a project path that is opened, normalised
// and logged.

#include "fixture.hpp"

#include <zevrat/test_support/child_process.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zevrat::testing {
namespace token_redaction_test {

    namespace fs = std::filesystem;

    constexpr std::string_view token = "TOKEN-q7Zr2x";

    // Every log file the program wrote under `home`.
    std::string all_logs(fs::path const& home)
    {
        std::string text;
        for (auto const& entry : fs::recursive_directory_iterator(home))
            if (entry.is_regular_file() && entry.path().extension() == ".log")
                text += test_support::read_file(entry.path());
        return text;
    }

    // The processes whose /proc/<pid>/cmdline holds `text`, each as
    // "<pid>: <command line>".
    std::vector<std::string> command_lines_holding(std::string_view text)
    {
        std::vector<std::string> found;
        std::error_code ignored;
        for (auto const& entry : fs::directory_iterator("/proc", ignored)) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // A process that ends while its line is read fails the read
            // (ESRCH), which the stream throws: it holds nothing any more.
            std::string line;
            try {
                std::ifstream file(entry.path() / "cmdline", std::ios::binary);
                line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            } catch (std::exception const&) {
                continue;
            }
            if (line.find(text) != std::string::npos) {
                std::replace(line.begin(), line.end(), '\0', ' ');
                found.push_back(name + ": " + line);
            }
        }
        return found;
    }

    // The first instance gets one spelling on its command line, later
    // launches hand it the other two; every one of them is logged (as a path
    // opened, or as a login tried) with the token redacted, in the debug
    // records of the dev scope too.
    TEST(TokenRedaction, ATokenInAnArgumentIsNeverLogged)
    {
        test_support::TempHome home;
        auto env = with_display(home.environment({ { "ZEVRAT_EXECUTION_SCOPE", "dev" } }));
        std::string const upper = "ZEVRAT://account/authorize/" + std::string(token);
        std::string const opaque = "zevrat:account/authorize/" + std::string(token);
        std::string const link = "zevrat://account/authorize/" + std::string(token);

        Child main({ upper }, env);
        ASSERT_TRUE(main.wait_for("Opening project from path: ")) << main.printed();
        ASSERT_TRUE(main.wait_for(listening)) << main.printed();
        // While it runs, no process's command line (which every local user
        // may read) holds the token: not the main process's, not a service's.
        EXPECT_EQ(command_lines_holding(token), std::vector<std::string> {});
        std::string seconds;
        // Links the deep link actor refuses, spelt with escaped slashes: the
        // refusal quotes them.
        std::string const escaped = "zevrat://account/authorize%2F" + std::string(token);
        std::string const escaped_twice = "zevrat://account%2fAuthorize%5C" + std::string(token);
        for (auto const& argument : { opaque, link, escaped, escaped_twice }) {
            auto second = test_support::run_child(test_support::zevrat_binary(), { argument }, env);
            EXPECT_EQ(second.status, 0) << second.err;
            seconds += second.out + second.err;
        }
        // As the deep-link entry starts the program: the link in its
        // environment, which its own children never inherit.
        auto entry = test_support::run_child(
            "/usr/bin/env", { "ZEVRAT_DEEP_LINK=" + link, test_support::zevrat_binary().string() }, env);
        EXPECT_EQ(entry.status, 0) << entry.err;
        seconds += entry.out + entry.err;
        ASSERT_TRUE(main.wait_for("Authorizing with token...")) << main.printed();
        ASSERT_TRUE(main.wait_for("Failed to handle account actor request: ")) << main.printed();
        ASSERT_TRUE(main.wait_for("Invalid deep link URL: zevrat://account%2fAuthorize%5C<redacted>")) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();

        auto printed = main.printed();
        std::size_t authorized = 0;
        for (std::size_t at = 0; (at = printed.find("Authorizing with token...", at)) != std::string::npos; ++at)
            ++authorized;
        EXPECT_EQ(authorized, 2u) << printed;
        std::size_t opened = 0;
        for (std::size_t at = 0; (at = printed.find("Opening project from path: ", at)) != std::string::npos; ++at)
            ++opened;
        EXPECT_EQ(opened, 2u) << printed;
        EXPECT_NE(printed.find("account/authorize/<redacted>"), std::string::npos) << printed;
        auto logs = all_logs(home.path());
        EXPECT_NE(logs.find("Opening project from path: "), std::string::npos);
        for (auto const* text : { &printed, &seconds, &logs })
            EXPECT_EQ(text->find(token), std::string::npos) << *text;
    }

}
}
