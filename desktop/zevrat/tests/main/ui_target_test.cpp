// Where pages come from, and the executable as a desktop entry's argument.

#include "process/main/registration.hpp"
#include "process/main/ui_target.hpp"

#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zevrat::process::main {
namespace {

    // Checks the pair `location` and `to_string`: the first turns a target and an executable path
    // into a location or an error, the second writes target and outcome as one escaped line.
    TEST(UiTarget, LocationsAndTheirText)
    {
        using namespace ui_target;
        // `executable` is a Result so that a failed lookup of the program's own path can be passed
        // in as well.
        struct Case {
            UiTarget target;
            Result<std::filesystem::path> executable;
            std::string text;
        };
        // Bundled pages lie in resources/ui beside the executable: /opt/z/zevrat gives
        // /opt/z/resources/ui. A bare "zevrat" has no parent folder and gives an error, and a
        // failed lookup passes its own error on. Dev ignores the executable, so the error given
        // there doesn't show.
        Case const cases[] = {
            { UiTarget::Bundled, std::filesystem::path("/opt/z/zevrat"), R"(Bundled (Ok(App("/opt/z/resources/ui"))))" },
            { UiTarget::Bundled, std::filesystem::path("/opt/a \"b\"\\c/zevrat"),
                R"(Bundled (Ok(App("/opt/a \"b\"\\c/resources/ui"))))" },
            { UiTarget::Bundled, std::filesystem::path("zevrat"), R"(Bundled (Err("Failed to get parent directory")))" },
            { UiTarget::Bundled, Error("no /proc"), R"(Bundled (Err("no /proc")))" },
            { UiTarget::Dev, Error("not read for dev"), R"(Dev (Ok(Url("http://localhost:34256/"))))" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(to_string(c.target, location(c.target, c.executable)), c.text);
        }
        // The running executable's own folder, absolute however it was started.
        auto own = location(UiTarget::Bundled);
        ASSERT_TRUE(own.has_value());
        EXPECT_TRUE(std::get<zevrat::window::ui_location::App>(own.value()).folder.is_absolute());

        // Each kind of location, its text escaped.
        namespace ui_location = zevrat::window::ui_location;
        struct Shown {
            UiLocation location;
            std::string text;
        };
        // "Dev" is only the label passed in; `to_string` doesn't tie a kind of location to a
        // target. The newline in the Html row comes out as a backslash and an n, which keeps the
        // text on one line.
        Shown const shown[] = {
            { { ui_location::Html { "<p class=\"x\">\n</p>" } }, R"(Dev (Ok(Html("<p class=\"x\">\n</p>"))))" },
            { { ui_location::App { "C:\\app\\ui" } }, R"(Dev (Ok(App("C:\\app\\ui"))))" },
            { { ui_location::Url { "http://localhost:5173/" } }, R"(Dev (Ok(Url("http://localhost:5173/"))))" },
        };
        for (auto const& c : shown)
            EXPECT_EQ(to_string(UiTarget::Dev, Result<UiLocation>(c.location)), c.text);
    }

    TEST(Registration, ExecArgument)
    {
        struct Case {
            std::string path;
            std::string exec;
        };
        // Exec values are escaped twice, once for the quoted argument and once for the entry
        // file's string. A quote becomes \" and then \\", and one backslash becomes two and then
        // four. A percent sign is doubled, or it would be read as a field code such as %f.
        Case const cases[] = {
            { "/usr/bin/zevrat", R"("/usr/bin/zevrat")" },
            { "/a dir %x/zevrat", R"("/a dir %%x/zevrat")" },
            { "/q\"b`c$d/z", R"("/q\\"b\\`c\\$d/z")" },
            { "/back\\slash/z", R"("/back\\\\slash/z")" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(exec_argument(c.path).value(), c.exec);
        }
        // A path with a newline is refused rather than escaped.
        EXPECT_TRUE(exec_argument("/new\nline/z").is_error());
        // Dev gets a scheme of its own, so its links don't compete with those of an installed
        // program; Sidekick shares the plain one.
        EXPECT_EQ(protocol_name(execution_scope::ExecutionScope::Dev), "zevrat-dev");
        EXPECT_EQ(protocol_name(execution_scope::ExecutionScope::Sidekick), "zevrat");
    }

    // The entries of a program that lives in an awkward folder pass the
    // desktop's validator, and the desktop's loader (GLib's, through `gio
    // launch`) takes them and starts that very program: with the project
    // file as its argument, and with the link in its environment.
    TEST(Registration, EntriesStartTheProgramInAwkwardFolders)
    {
        namespace fs = std::filesystem;
        using namespace std::chrono_literals;
        // Each name holds something special to the entry format, the shell or the loader, and the
        // last mixes them. "%u %f %%" looks like field codes but must arrive unchanged.
        std::string const folders[] = {
            "a dir", "n\xc3\xa9on \xe6\x97\xa5\xe6\x9c\xac", "q\"uote", "d$ollar", "back\\slash", "back`tick",
            "per%cent", "%u %f %%", "all \" $ \\ ` % \xc3\xa9 '",
        };
        for (auto const& name : folders) {
            SCOPED_TRACE(name);
            test_support::TempDir home;
            auto const folder = home.path() / name;
            fs::create_directories(folder);
            auto const program = folder / "zevrat";
            // Kept outside the awkward folder because the script below puts this path between
            // double quotes, where a $ or a backtick would be expanded. The script writes a .part
            // file and renames it, so once `seen` exists it is complete.
            auto const seen = home.path() / "seen";
            // Writes what it was started with.
            test_support::write_file(program,
                "#!/bin/sh\nprintf '%s|%s|%s' \"$0\" \"$1\" \"$ZEVRAT_DEEP_LINK\" > \"" + seen.native() + ".part\"\nmv \""
                    + seen.native() + ".part\" \"" + seen.native() + "\"\n");
            fs::permissions(program, fs::perms::owner_all);
            auto const data = home.path() / "data";
            ASSERT_TRUE(register_file_and_protocol({ data, program, execution_scope::ExecutionScope::Prod }).has_value());

            // ZEVRAT_DEEP_LINK is left out here, so a link in the script's output can only come
            // from the entry. PATH lets the script find mv.
            std::map<std::string, std::string> env {
                { "HOME", home.path().native() },
                { "PATH", "/usr/bin:/bin" },
                { "XDG_DATA_HOME", data.native() },
                { "DBUS_SESSION_BUS_ADDRESS", "disabled:" },
                { "NO_AT_BRIDGE", "1" },
            };
            struct Launch {
                char const* entry;
                std::string argument;
                std::string expected;
            };
            auto const project = (home.path() / "p.zvproj").native();
            // Expected text is `$0|$1|link`. The project launch leaves the third field empty; the
            // link launch leaves the second empty, which shows that the link isn't passed as an
            // argument.
            Launch const launches[] = {
                { "zevrat-project.desktop", project, program.native() + "|" + project + "|" },
                { "zevrat.desktop", "zevrat://open/x", program.native() + "||zevrat://open/x" },
            };
            for (auto const& launch : launches) {
                SCOPED_TRACE(launch.entry);
                auto const entry = data / "applications" / launch.entry;
                auto validated = test_support::run_child("/usr/bin/desktop-file-validate", { entry.native() }, env);
                EXPECT_EQ(validated.status, 0) << validated.out << validated.err << test_support::read_file(entry);
                // The validator can print warnings and still exit with 0, so its output must be
                // empty too.
                EXPECT_EQ(validated.out, "");
                // Without this, the second launch would find the first one's result and compare
                // that.
                fs::remove(seen);
                auto launched = test_support::run_child("/usr/bin/gio", { "launch", entry.native(), launch.argument }, env);
                ASSERT_EQ(launched.status, 0) << launched.out << launched.err << test_support::read_file(entry);
                // Status 0 from gio means only that the program was started, not that it has
                // finished, so its result is polled for.
                auto deadline = std::chrono::steady_clock::now() + 10s;
                while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(10ms);
                ASSERT_TRUE(fs::exists(seen)) << test_support::read_file(entry);
                EXPECT_EQ(test_support::read_file(seen), launch.expected) << test_support::read_file(entry);
            }
        }
    }

}
}
