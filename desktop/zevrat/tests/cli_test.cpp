#include <zevrat/test_support/child_process.hpp>

#include "cli.hpp"
#include "process/main/main_process.hpp"

#include <zevrat/screen_picker/screen_picker.hpp>

#include "main/fixture.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace zevrat;
using zevrat::test_support::run_child;
using zevrat::test_support::TempHome;
using zevrat::test_support::zevrat_binary;

namespace {

constexpr std::string_view injected = "Injecting 'main' subcommand\n";

struct ProcessCase {
    std::string_view name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    // The whole standard output, when given. Cases that run `main` may log info
    // records to standard output after it, so for them this is a prefix.
    std::optional<std::string> out_exact;
    std::string out_contains;
    std::string err_contains; // looked for in standard error, then in both outputs
    bool logs_to_stdout { false };
};

}

// Every argv case runs against the built executable, each with its own HOME.
TEST(Cli, ProcessCases)
{
    std::string const main_help = "Usage: zevrat main [OPTIONS] [TARGET]";
    std::vector<ProcessCase> const cases = {
        { "--help alone prints the help of main", { "--help" }, {}, 0, std::nullopt, main_help, "" },
        { "--version alone is an error of main", { "--version" }, {}, 2, std::string(injected), "",
            "unexpected argument '--version'" },
        { "--help after another subcommand prints that subcommand's help", { "log", "--help" }, {}, 0, std::nullopt,
            "Usage: zevrat log [OPTIONS]", "" },
        { "the largest target id parses", { "screen-overlay", "--target", "screen", "--target-id", "4294967295" }, {},
            0, "", "", "" },
        { "a negative target id does not parse", { "screen-overlay", "--target", "screen", "--target-id", "-1" }, {}, 2,
            "", "", "error:" },
        // A subcommand's faulty line is reported as its own, with its usage;
        // nothing injects main, which would take the name for a project.
        { "an overlay without its options gives its own usage", { "screen-overlay" }, {}, 2, "", "",
            "Usage: zevrat screen-overlay" },
        { "an unknown service option gives the service's error", { "service", "--bogus" }, {}, 2, "", "",
            "unexpected argument '--bogus'" },
        { "an unknown service option gives the service's usage", { "service", "--bogus" }, {}, 2, "", "",
            "Usage: zevrat service" },
        { "a target id past u32 does not parse",
            { "screen-overlay", "--target", "screen", "--target-id", "4294967296" }, {}, 2, std::nullopt, "", "" },
        { "a target id that is no number does not parse", { "screen-overlay", "--target", "screen", "--target-id=abc" },
            {}, 2, std::nullopt, "", "" },
        { "an attached negative region parses",
            { "screen-overlay", "--target", "window", "--target-id", "1", "--region-x=-2147483648" }, {}, 0, "", "",
            "" },
        { "a detached negative region reads as an option",
            { "screen-overlay", "--target", "screen", "--target-id", "1", "--region-x", "-2147483648" }, {}, 2,
            std::nullopt, "", "" },
        { "a region past i32 does not parse",
            { "screen-overlay", "--target", "screen", "--target-id", "1", "--region-x=2147483648" }, {}, 2,
            std::nullopt, "", "" },
        { "regions without the target id do not parse",
            { "screen-overlay", "--target", "screen", "--region-x", "1", "--region-y", "2", "--region-width", "3",
                "--region-height", "4" },
            {}, 2, std::nullopt, "", "" },
        { "an unknown overlay target is fatal", { "screen-overlay", "--target", "display", "--target-id", "1" }, {},
            101, "", "", "Invalid target: display" },
        // A failed first parse is retried with main injected even after an explicit
        // main, so the second parse sees "main" as the target.
        { "a repeated flag fails", { "main", "--recorder", "--recorder" }, {}, 2, std::string(injected), "",
            "cannot be used multiple" },
        { "two targets fail", { "main", "a", "b" }, {}, 2, std::string(injected), "", "unexpected argument" },
        { "a faulty service line is reported as the service's", { "service", "--service", "x" }, {}, 2, "", "",
            "Usage: zevrat service" },
        { "a ui target differing in case is fatal after the scope record", { "main", "--ui", "Dev" }, {}, 101, "",
            "Using execution scope: prod", "Invalid ui target", true },
        { "dump-build-info prints the path", { "dump-build-info" }, { { "PATH", "/usr/bin:C:\\tools\"x" } }, 0,
            "{\n  \"Path\": \"/usr/bin:C:\\\\tools\\\"x\"\n}\n", "", "" },
        { "a bogus scope is fatal before the subcommand", { "dump-build-info" },
            { { "ZEVRAT_EXECUTION_SCOPE", "bogus" } }, 101, "", "", "Invalid execution scope: bogus" },
        { "an empty scope is fatal", { "dump-build-info" }, { { "ZEVRAT_EXECUTION_SCOPE", "" } }, 101, "", "",
            "Invalid execution scope: \n" },
        { "an upper-case scope is fatal", { "dump-build-info" }, { { "ZEVRAT_EXECUTION_SCOPE", "DEV" } }, 101, "", "",
            "Invalid execution scope: DEV" },
        { "the sidekick scope is accepted", { "dump-build-info" }, { { "ZEVRAT_EXECUTION_SCOPE", "sidekick" } }, 0,
            std::nullopt, "\"Path\"", "" },
        { "a capitalised picker mode is fatal", { "screen-picker", "--mode", "Region" }, {}, 101, "", "",
            "Invalid mode: Region" },
        { "an unavailable picker reports an error result", { "screen-picker", "--mode", "region" }, {}, 1, std::nullopt,
            "{\"Error\":\"", "" },
        { "a service with an unusable address is fatal", { "service", "--service", "local_capture", "--ipc", "x" }, {},
            101, "", "", "Failed to create IPC port" },
    };
    TempHome home;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_child(zevrat_binary(), c.args, home.environment(c.env));
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.out_exact && c.logs_to_stdout) {
            EXPECT_TRUE(result.out.starts_with(*c.out_exact)) << result.out;
        } else if (c.out_exact) {
            EXPECT_EQ(result.out, *c.out_exact);
        }
        EXPECT_NE(result.out.find(c.out_contains), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err_contains), std::string::npos) << result.err;
    }
}

// No arguments, or a lone "help" (a project folder of that name), run main
// after the injection notice.
TEST(Cli, NoSubcommandRunsMain)
{
    for (std::vector<std::string> args : { std::vector<std::string> {}, std::vector<std::string> { "help" } }) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        TempHome home;
        auto result = zevrat::testing::run_main_until_listening(args, home.environment());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out.starts_with(injected)) << result.out;
        EXPECT_NE(result.out.find("Loading UI from target: Bundled (Ok(App("), std::string::npos) << result.out;
    }
}

TEST(Cli, HelpGoesToStdoutAfterInjection)
{
    TempHome home;
    auto result = run_child(zevrat_binary(), { "--help" }, home.environment());
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with(injected));
    EXPECT_NE(result.out.find("-u, --ui <UI>"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

// Every process, the small ones included, creates its log folder before it logs.
TEST(Cli, EveryProcessPreparesItsLogFolder)
{
    TempHome home;
    auto result = run_child(
        zevrat_binary(), { "screen-overlay", "--target", "screen", "--target-id", "0" }, home.environment());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "data" / "zevrat" / "logs"));
}

namespace {

Cli parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "zevrat");
    auto result = Cli::try_parse(args);
    if (auto* failure = std::get_if<util::cli::Failure>(&result))
        ADD_FAILURE() << failure->text;
    return std::get<Cli>(std::move(result));
}

}

TEST(Cli, ParsedFields)
{
    auto log = std::get<zevrat::LogCommand>(parse({ "log", "-l", "-w", "-s", "123456789" }).command);
    EXPECT_TRUE(log.list);
    EXPECT_TRUE(log.watch);
    EXPECT_EQ(log.session, "123456789");

    auto grouped = std::get<zevrat::LogCommand>(parse({ "log", "-lw", "--override-log-path=/tmp/x" }).command);
    EXPECT_TRUE(grouped.list && grouped.watch);
    EXPECT_EQ(grouped.override_log_path, "/tmp/x");

    auto overlay
        = std::get<ScreenOverlayCommand>(parse({ "screen-overlay", "--target", "screen", "--target-id", "4294967295",
                                                   "--region-x=-2147483648", "--region-height", "+7" })
                                             .command);
    EXPECT_EQ(overlay.target_id, 4294967295u);
    EXPECT_EQ(overlay.region_x, INT32_MIN);
    EXPECT_EQ(overlay.region_height, 7);
    EXPECT_EQ(overlay.region_y, std::nullopt);

    auto main = std::get<MainCommand>(parse({ "main", "-u", "dev", "--preview-first-take", "--", "-odd-dir" }).command);
    EXPECT_EQ(main.ui, "dev");
    EXPECT_TRUE(main.preview_first_take);
    EXPECT_FALSE(main.recorder);
    EXPECT_EQ(main.target, "-odd-dir");

    // The picker mode is any text here; the subcommand checks it.
    EXPECT_EQ(std::get<ScreenPickerCommand>(parse({ "screen-picker", "--mode", "sideways" }).command).mode, "sideways");
    EXPECT_EQ(process_name(parse({ "service", "--service", "local_capture", "--ipc", "7" }).command), "local_capture");
}

TEST(Cli, TrialParseFailuresAreHelpVersionOrError)
{
    struct Case {
        std::vector<std::string> args;
        util::cli::Failure::Kind kind;
    };
    using Kind = util::cli::Failure::Kind;
    Case const cases[] = {
        { { "zevrat" }, Kind::Error },
        { { "zevrat", "--help" }, Kind::Help },
        { { "zevrat", "-V" }, Kind::Version },
        { { "zevrat", "help" }, Kind::Help },
        { { "zevrat", "/home/me/My Project" }, Kind::Error },
        { { "zevrat", "main", "--version" }, Kind::Error },
        { { "zevrat", "main", "--recorder=yes" }, Kind::Error },
        { { "zevrat", "main", "--ui" }, Kind::Error },
        { { "zevrat", "log", "-h" }, Kind::Help },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto result = Cli::try_parse(c.args);
        ASSERT_TRUE(std::holds_alternative<util::cli::Failure>(result));
        EXPECT_EQ(std::get<util::cli::Failure>(result).kind, c.kind);
    }
}

TEST(Cli, DeepLinkClassification)
{
    struct Case {
        std::string_view target;
        bool deep_link;
    };
    Case const cases[] = {
        { "zevrat://", true },
        { "zevrat://auth?token=x", true },
        { "zevrat-dev://open", true },
        { "ZEVRAT://open", false },
        { "zevrat:/open", false },
        { "zevrat-dev:/", false },
        { "/home/me/project.zvprojbundle", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(process::main::is_deep_link(c.target), c.deep_link);
    }
}

TEST(ScreenPicker, SelectionJson)
{
    using namespace zevrat::screen_picker;
    struct Case {
        ScreenPickerSelection selection;
        std::string_view expected;
    };
    Case const cases[] = {
        { ScreenSelection {}, R"({"Screen":{}})" },
        { WindowSelection {}, R"({"Window":{}})" },
        { RegionSelection { "\\\\.\\DISPLAY1", -1, 2, 3, 4, -5, 6, 7, 8, 4294967295u, 10, -2147483648, 12 },
            R"({"Region":{"display_id":"\\\\.\\DISPLAY1","logical_x":-1,"logical_y":2,"logical_width":3,)"
            R"("logical_height":4,"logical_absolute_x":-5,"logical_absolute_y":6,"physical_x":7,"physical_y":8,)"
            R"("physical_width":4294967295,"physical_height":10,"physical_absolute_x":-2147483648,)"
            R"("physical_absolute_y":12}})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(zevrat::json::to_text(c.selection), c.expected);
}
