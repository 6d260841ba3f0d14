// `zevrat screen-picker` as the main process runs it: a child under an X
// server with two monitors, driven with xdotool as a user would (no window
// manager runs, so keys go to the window given focus), its one line of
// output read back with the result reader.

#include "process/small_command_types.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/test_support/web_processes.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/types.h>

namespace zevrat::process {
namespace {

    using namespace std::chrono_literals;
    using screen_picker::RegionSelection;

    // One X server serves the whole suite, while gtest builds a new fixture, and with it a new
    // `m_home`, for each test. A picker test runs start(), pages_ready(), input through xdotool,
    // then finish(). It may start its next picker only after finish() has waited for the last one,
    // since the pickers of one test write to the same two files.
    class ScreenPickerProcess : public ::testing::Test {
    protected:
        static void SetUpTestSuite()
        {
            // Two monitors of 1920x1080 side by side: T-1 covers x 0 to 1919, T-2 x 1920 to 3839.
            // T-1 takes the output `screen`; `none` defines T-2 without an output of its own.
            s_display = std::make_unique<test_support::VirtualDisplay>(test_support::VirtualDisplay::Options { 3840, 1080 });
            ASSERT_EQ(shell("xrandr --setmonitor T-1 1920/508x1080/286+0+0 screen && "
                            "xrandr --setmonitor T-2 1920/508x1080/286+1920+0 none"),
                0);
        }
        static void TearDownTestSuite() { s_display.reset(); }

        // Exported rather than put in front of the command, so that it reaches both sides of an
        // `&&`: `DISPLAY=... a && b` would set it for `a` alone.
        static std::string display_prefix() { return "export DISPLAY=" + s_display->name() + "; "; }

        static int shell(std::string const& command)
        {
            return std::system((display_prefix() + command + " >/dev/null 2>&1").c_str());
        }

        // The command's exit status is dropped: one that fails gives whatever it printed, perhaps
        // nothing. text_shown() then answers false and last_window() an empty id.
        static std::string shell_output(std::string const& command)
        {
            std::string out;
            if (auto* pipe = popen((display_prefix() + command + " 2>/dev/null").c_str(), "r")) {
                char buffer[4096];
                while (auto n = std::fread(buffer, 1, sizeof buffer, pipe))
                    out.append(buffer, n);
                pclose(pipe);
            }
            return out;
        }

        // `process` stays null when the spawn failed, so a test has to assert on it before
        // finish(), which dereferences it.
        struct Picker {
            std::unique_ptr<platform::Process> process;
            std::filesystem::path out;
        };

        Picker start(std::string const& mode, std::map<std::string, std::string> extra = {})
        {
            auto environment = s_display->environment();
            for (auto& [key, value] : extra)
                environment[key] = value;
            Picker picker { nullptr, m_home.path() / "picker.out" };
            platform::SpawnOptions options;
            options.environment = m_home.environment(environment);
            options.output = picker.out;
            options.error = m_home.path() / "picker.err";
            auto process
                = platform::Process::spawn(test_support::zevrat_binary(), { "screen-picker", "--mode", mode }, options);
            // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and
            // wouldn't compile in a function that returns a Picker. error() is evaluated only when
            // the check fails.
            EXPECT_TRUE(process) << process.error().to_string();
            if (process)
                picker.process = std::move(process).value();
            return picker;
        }

        // Whether white (text) shows in the rectangle: the page has rendered
        // its guide or its waiting text there.
        static bool text_shown(int x, int y, int width, int height)
        {
            // Prints one line per pixel with its colour in hex at 8 bits a channel, so a single
            // fully white pixel is enough and the grey edges of smoothed letters don't count.
            auto pixels = shell_output("import -silent -window root -crop " + std::to_string(width) + "x"
                + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:-");
            return pixels.find("#FFFFFF") != std::string::npos;
        }

        // Waits (a hang guard, not a timing) until both pages show their text
        // in the middle band of their monitor, where the guide or the waiting
        // text sits at every scale.
        static bool pages_ready()
        {
            auto end = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < end) {
                // Each box is centred on its monitor: 760 + 400 / 2 = 960 is the middle of T-1,
                // 2680 + 200 = 2880 that of T-2, and 150 + 780 / 2 = 540 is half the height.
                if (text_shown(760, 150, 400, 780) && text_shown(2680, 150, 400, 780))
                    return true;
                std::this_thread::sleep_for(100ms);
            }
            return false;
        }

        // xdotool prints one id per line and the last one is kept; the result is empty when no
        // window bears the name.
        static std::string last_window()
        {
            auto ids = shell_output("xdotool search --name 'Zevrat Screen Picker'");
            std::istringstream lines(ids);
            std::string id, last;
            while (lines >> id)
                last = id;
            return last;
        }

        struct Outcome {
            int status = -1;
            std::string out;
            std::string err;
        };
        Outcome finish(Picker& picker)
        {
            // The wait comes first: the files are complete only once the child has ended.
            auto status = picker.process->wait();
            auto text = [](std::filesystem::path const& path) {
                // A file that can't be opened reads as empty text, not as an error.
                std::ifstream file(path);
                std::stringstream read;
                read << file.rdbuf();
                return read.str();
            };
            // -1 stands for a failed wait or an end without an exit code, so neither can pass for
            // the 0 or 1 the tests expect.
            return { status && status->code ? *status->code : -1, text(picker.out), text(m_home.path() / "picker.err") };
        }

        static ScreenPickerResult read(std::string const& text)
        {
            auto result = json::from_text<ScreenPickerResult>(text);
            EXPECT_TRUE(result) << text << ": " << result.error().to_string();
            // The fallback keeps value() from being called on an error. A test that wants a Failed
            // would accept it, but the EXPECT above has failed that test already.
            return result ? result.value() : ScreenPickerResult(Failed { "unreadable" });
        }

        static inline std::unique_ptr<test_support::VirtualDisplay> s_display;
        test_support::TempHome m_home;
    };

    TEST_F(ScreenPickerProcess, RegionDrawnOnTheSecondMonitor)
    {
        // At scale 2 the press lies (2020 - 1920) / 2 = 50 logical pixels into T-2, and the drag
        // covers 400 / 2 by 300 / 2. The absolute x is the monitor's 1920 plus 50, so 1970, and
        // its physical counterpart is that doubled, 3940.
        struct Case {
            char const* scale;
            RegionSelection expected;
        };
        // A drag from (2020, 100) to (2420, 400) on the screen: 100 page
        // pixels into the second monitor at 100 %; at GDK_SCALE=2 the page's
        // pixels are twice as large and the physical values twice the logical.
        Case const cases[] = {
            { "1", { "T-2", 100, 100, 400, 300, 2020, 100, 100, 100, 400, 300, 2020, 100 } },
            { "2", { "T-2", 50, 50, 200, 150, 1970, 50, 100, 100, 400, 300, 3940, 100 } },
        };
        auto listed = shell_output("xrandr --listmonitors");
        // Checked before a picker starts, so that a display without the second monitor fails here
        // and not as a wrong region. The spaces keep a longer name from matching.
        ASSERT_NE(listed.find(" T-2 "), std::string::npos) << listed;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.scale);
            auto picker = start("region", { { "GDK_SCALE", c.scale } });
            ASSERT_TRUE(picker.process);
            ASSERT_TRUE(pages_ready());
            // The stop at (2200, 250) makes the pointer move in more than one step while the
            // button is down.
            ASSERT_EQ(shell("xdotool mousemove 2020 100 mousedown 1 mousemove 2200 250 mousemove 2420 400 mouseup 1"), 0);
            // The toolbar below the region shows once the host's state has
            // come back to the page.
            auto end = std::chrono::steady_clock::now() + 30s;
            // Looks at the 80 rows under the region's lower edge, y = 400. Running out of time
            // isn't asserted: Return is sent all the same and the result decides.
            while (!text_shown(2020, 400, 400, 80) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(100ms);
            // Kept for looking into a failure, so its exit status is ignored; the scale in the
            // name stops the second case from overwriting the first.
            shell("import -silent -window root picker-region-" + std::string(c.scale) + ".png");
            // `--sync` holds the key back until the window has the focus.
            ASSERT_EQ(shell("xdotool windowfocus --sync " + last_window() + " key Return"), 0);
            auto outcome = finish(picker);
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            // Has to be fatal: back() on an empty string is undefined.
            ASSERT_FALSE(outcome.out.empty());
            EXPECT_EQ(outcome.out.back(), '\n');
            EXPECT_EQ(read(outcome.out), ScreenPickerResult(Success { c.expected }));
        }
    }

    TEST_F(ScreenPickerProcess, EscapeReturnInOtherModesAndClosingCancel)
    {
        struct Case {
            char const* mode;
            char const* action;
        };
        // The `key` actions are handed to xdotool as they stand; the other two only choose a
        // branch below.
        Case const cases[] = {
            { "region", "key Escape" },
            { "window", "key Return" },
            { "screen", "key Return" },
            { "region", "windowclose" },
            // The page shows nothing more and takes no key: the picker
            // ends as its Escape ends it.
            { "region", "kill the page's process" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + " " + c.action);
            auto picker = start(c.mode);
            ASSERT_TRUE(picker.process);
            ASSERT_TRUE(pages_ready());
            auto window = last_window();
            if (std::string(c.action) == "kill the page's process") {
                // A region is drawn first, so that the cancel can't be put down to there being
                // nothing to select.
                ASSERT_EQ(shell("xdotool mousemove 2020 100 mousedown 1 mousemove 2420 400 mouseup 1"), 0);
                auto pages = test_support::web_processes_below(picker.process->pid());
                ASSERT_FALSE(pages.empty());
                // SIGKILL can't be caught, so the page gets no chance to send a cancel of its own.
                ASSERT_EQ(::kill(pages.front(), SIGKILL), 0);
            } else if (std::string(c.action) == "windowclose") {
                // With a region drawn, closing a window still cancels.
                ASSERT_EQ(shell("xdotool mousemove 2020 100 mousedown 1 mousemove 2420 400 mouseup 1"), 0);
                ASSERT_EQ(shell("xdotool windowclose " + window), 0);
            } else {
                ASSERT_EQ(shell("xdotool windowfocus --sync " + window + " " + c.action), 0);
            }
            auto outcome = finish(picker);
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            // Compared as raw text, which pins the bare string form and its single newline;
            // reading it back would accept other spellings too.
            EXPECT_EQ(outcome.out, "\"Canceled\"\n");
        }
    }

    TEST_F(ScreenPickerProcess, NoDisplayIsAnError)
    {
        auto environment = m_home.environment();
        // Both go, since either one could lead the picker to a running desktop session.
        environment.erase("DISPLAY");
        environment.erase("WAYLAND_DISPLAY");
        auto child = test_support::run_child(test_support::zevrat_binary(), { "screen-picker", "--mode", "region" },
            environment);
        // Unlike a cancel, which exits with 0, an error exits with 1, and its result still has to
        // arrive on standard output.
        EXPECT_EQ(child.status, 1);
        auto result = read(child.out);
        ASSERT_TRUE(std::holds_alternative<Failed>(result)) << child.out;
        EXPECT_FALSE(std::get<Failed>(result).message.empty());
    }

}
}
