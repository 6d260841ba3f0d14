// Region selection against a scripted picker process: what it prints (and
// how it exits) decides the binding or the log line; the main window is
// hidden while it runs and shown again on every path.

#include "fixture.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <zevrat/platform/process.hpp>

#include <filesystem>
#include <sstream>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    std::string const region = R"({"Success":{"Region":{"display_id":"T-2","logical_x":10,"logical_y":20,)"
                               R"("logical_width":300,"logical_height":200,"logical_absolute_x":1930,)"
                               R"("logical_absolute_y":20,"physical_x":15,"physical_y":30,"physical_width":450,)"
                               R"("physical_height":300,"physical_absolute_x":1935,"physical_absolute_y":30}}})";

    struct PickerFixture : EffectsFixture {
        PickerFixture()
        {
            context.screen_picker_program = folder / "picker.sh";
            EXPECT_TRUE(windows.run(windows.actor->create_main_window()));
            edit_store([](store::Root& root) {
                auto add = [&](std::string id, bool is_window) {
                    auto& source = root.app.sources[id];
                    source.id = id;
                    source.kind = store::SourceKind::Screen { is_window };
                };
                add("T-1", false);
                add("T-2", false);
                add("W-1", true);
            });
        }

        // The picker prints `output` (and a line on its standard error) and
        // exits with `code`; it notes its arguments in "args".
        void script(std::string const& output, int code)
        {
            test_support::write_file(folder / "output", output);
            test_support::write_file(folder / "picker.sh",
                fmt::format("#!/bin/sh\necho \"$@\" > '{0}/args'\ncat '{0}/output'\necho noise >&2\nexit {1}\n",
                    folder.path().string(), code));
            std::filesystem::permissions(folder / "picker.sh", std::filesystem::perms::owner_all);
        }

        void select(std::string project_source = "ps")
        {
            dispatch(command_of(Kind::RequestProjectSourceSelectRegionWithScreenPicker {},
                store::Scope(store::ProjectSourceScope { .project_source_id = std::move(project_source), .project_id = "p" })));
        }

        // The main window was hidden and has come back.
        bool shown_again()
        {
            return windows.wait_for_packet("Activate(1)")
                && windows.packets() == std::vector<std::string> { "CreateWindow(main)", "Hide(1)", "Show(1)", "Activate(1)" };
        }

        test_support::TempDir folder { "zevrat-picker" };
    };

    // A region, even from a picker that exits 1, binds the project source to
    // the display's screen source with the physical rectangle.
    TEST(RegionSelection, RegionBindsTheProjectSource)
    {
        PickerFixture f;
        f.script(region + "\n", 1);
        f.select();
        auto binding = f.next(*f.commands);
        ASSERT_TRUE(binding);
        auto const* update = binding->kind.get_if<Kind::ProjectSourceBindingUpdate>();
        ASSERT_TRUE(update) << binding->kind.name();
        EXPECT_EQ(update->source, "T-2");
        EXPECT_EQ(update->configuration,
            store::SourceConfiguration(store::SourceConfiguration::Screen { store::ScreenRegion { 15, 30, 450, 300 } }));
        EXPECT_EQ(binding->scope,
            store::Scope(store::ProjectSourceScope { .project_source_id = "ps", .project_id = "p" }));
        EXPECT_FALSE(binding->interaction);
        EXPECT_FALSE(binding->transaction);
        EXPECT_FALSE(binding->source_window);
        EXPECT_EQ(test_support::read_file(f.folder / "args"), "screen-picker --mode region\n");
        EXPECT_TRUE(f.shown_again());
        EXPECT_EQ(f.log.count("Failed to"), 0u);
    }

    // Every other outcome is logged by the handler, binds nothing, and
    // still lets the main window come back.
    TEST(RegionSelection, OtherOutcomesAreLogged)
    {
        struct Case {
            std::string_view name;
            std::string output;
            int code;
            std::string line;
        };
        std::string window_display = region;
        window_display.replace(window_display.find("T-2"), 3, "W-1");
        Case const cases[] = {
            { "cancelled", "\"Canceled\"\n", 0, "INFO zevrat::process::main::runtime::actors::command: Screen picker cancelled" },
            { "the picker's error", "{\"Error\":\"boom\"}\n", 1,
                "Failed to select region with screen picker: Failed to get screen picker result: boom" },
            { "empty output", "", 0, "ERROR zevrat::process::main::runtime::actors::command: Failed to select region with screen picker: " },
            { "garbage", "{\"Success\":", 0, "Failed to select region with screen picker: " },
            { "not UTF-8", "\"Canceled\xff\"", 0, "Failed to select region with screen picker: Screen picker output is not valid UTF-8" },
            { "a window selection", "{\"Success\":{\"Window\":{}}}", 0,
                "Invalid screen picker selection for region selection" },
            { "a window source with the display's id", window_display, 0,
                "No matching source found for screen picker selection with display ID: W-1" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            PickerFixture f;
            f.script(c.output, c.code);
            f.select();
            ASSERT_TRUE(f.logged(c.line)) << ::testing::PrintToString(f.log.lines());
            EXPECT_TRUE(f.shown_again());
            EXPECT_FALSE(f.commands->try_recv());
            EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
        }
    }

    // A failure to start the picker is logged in the detailed form, whose
    // causes follow the message.
    TEST(RegionSelection, StartFailureIsLoggedInDetail)
    {
        PickerFixture f;
        f.context.screen_picker_program = f.folder / "missing";
        f.select();
        ASSERT_TRUE(f.logged("Failed to select region with screen picker: Failed to start "));
        EXPECT_TRUE(f.shown_again());
    }

    // An open picker holds no thread of the runtime, and one is open at a
    // time: each request ends the picker before it, whose run answers as
    // cancelled, and the actor's end closes the last one.
    TEST(RegionSelection, ANewerPickerReplacesTheOpenOne)
    {
        PickerFixture f;
        auto const pids_file = f.folder / "pids";
        test_support::write_file(f.folder / "picker.sh",
            fmt::format("#!/bin/sh\necho $$ >> '{}'\nexec sleep 600\n", pids_file.string()));
        std::filesystem::permissions(f.folder / "picker.sh", std::filesystem::perms::owner_all);
        auto pids = [&] {
            std::vector<std::uint32_t> started;
            std::istringstream lines(std::filesystem::exists(pids_file) ? test_support::read_file(pids_file) : "");
            for (std::uint32_t pid = 0; lines >> pid;)
                started.push_back(pid);
            return started;
        };
        auto eventually = [](std::function<bool()> const& done) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return done();
        };
        // More requests than the runtime has blocking threads.
        std::size_t const requests = 6;
        for (std::size_t i = 1; i <= requests; ++i) {
            f.select();
            ASSERT_TRUE(eventually([&] { return pids().size() == i; })) << i;
        }
        ASSERT_TRUE(eventually([&] { return f.log.count("Screen picker cancelled") == requests - 1; }))
            << ::testing::PrintToString(f.log.lines());
        auto const started = pids();
        for (std::size_t i = 0; i + 1 < requests; ++i)
            EXPECT_TRUE(eventually([&] { return !platform::process_exists(started[i]); })) << i;
        EXPECT_TRUE(platform::process_exists(started.back()));
        auto blocking = f.windows.run(rt::spawn_blocking([] { return 7; }));
        EXPECT_EQ(blocking, 7);

        f.context.screen_picker->close();
        EXPECT_TRUE(eventually([&] { return f.log.count("Screen picker cancelled") == requests; }));
        EXPECT_TRUE(eventually([&] { return !platform::process_exists(started.back()); }));
        EXPECT_FALSE(f.commands->try_recv());
    }

    // Without the window actor no picker starts: the frame logs the closed
    // channel.
    TEST(RegionSelection, ClosedWindowActorStartsNoPicker)
    {
        PickerFixture f;
        f.script("\"Canceled\"", 0);
        f.windows.run(f.windows.actor->shutdown());
        f.select();
        ASSERT_TRUE(f.logged("Failed to dispatch command: channel closed"));
        EXPECT_FALSE(std::filesystem::exists(f.folder / "args"));
    }

}
}
