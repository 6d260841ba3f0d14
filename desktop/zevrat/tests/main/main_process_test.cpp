// The main process as a user meets it: one first instance per user and
// scope, later launches hand their project or link over and end, a stop
// request ends it cleanly, and its desktop entries are valid.

#include "fixture.hpp"

#include <zevrat/shared_pool/shared_memory.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/small_disk.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;
    using test_support::read_file;
    using test_support::TempHome;

    constexpr char const* secondary = "Secondary instance detected, sending relevant control requests to main instance...";

    class MainProcess : public ::testing::Test {
    protected:
        std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const
        {
            return with_display(m_home.environment(extra));
        }
        fs::path data() const { return m_home.path() / "data"; }

        TempHome m_home;
    };

    // The first instance runs on; a stop request ends it through the window
    // loop and the runtime's shutdown, with status 0.
    TEST_F(MainProcess, RunsUntilStoppedAndExitsCleanly)
    {
        Child main({ "main" }, env());
        ASSERT_TRUE(main.wait_for(listening)) << main.out() << main.err();
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(main.running());

        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.out() << main.err();
        auto out = main.out();
        auto ended = out.find("Eventloop ended, waiting for clean runtime shutdown...");
        auto window_actor = out.find("Window actor shutdown requested, exiting actor loop.");
        auto exiting = out.find("Exiting the main process");
        ASSERT_NE(ended, std::string::npos) << out;
        ASSERT_NE(window_actor, std::string::npos) << out;
        ASSERT_NE(exiting, std::string::npos) << out;
        EXPECT_LT(ended, exiting);
        EXPECT_LT(window_actor, exiting);
        EXPECT_EQ(main.printed().find("Failed to handle window actor request"), std::string::npos) << main.printed();
    }

    // A crash ends the process by its signal, as it would have (status and
    // all), after a line on standard error that says so. The address
    // sanitizer reports a segmentation fault itself.
    TEST_F(MainProcess, ACrashSaysSoOnTheTerminalBeforeItEnds)
    {
        // SIGTRAP: a library's fatal error (GLib's, the web engine's).
        std::vector<int> signals { SIGABRT, SIGTRAP };
#ifndef ZEVRAT_SANITIZE_ADDRESS
        signals.push_back(SIGSEGV);
#endif
        for (int signal : signals) {
            SCOPED_TRACE(signal);
            // No core file is left behind.
            Child main({ "-c", "ulimit -c 0; exec \"$0\" main", test_support::zevrat_binary().string() }, env(),
                "/bin/sh");
            ASSERT_TRUE(main.wait_for(listening)) << main.printed();
            ASSERT_EQ(::kill(main.pid(), signal), 0);
            EXPECT_EQ(main.wait_exit(), 128 + signal) << main.printed();
            EXPECT_NE(main.err().find(fmt::format("Zevrat main stopped by signal {} ({})\n", signal, ::strsignal(signal))),
                std::string::npos)
                << main.printed();
        }
    }

    // Without a display there is no window host, and no main process.
    TEST_F(MainProcess, WithoutADisplayTheWindowManagerFails)
    {
        Child main({ "main" }, m_home.environment(), test_support::zevrat_binary(), Display::None);
        EXPECT_EQ(main.wait_exit(), 101) << main.printed();
        EXPECT_NE(main.printed().find("Failed to create window manager"), std::string::npos) << main.printed();
        EXPECT_EQ(main.printed().find(listening), std::string::npos) << main.printed();
    }

    // What a killed service leaves in its scope's shared-memory pools is
    // removed when the next main process starts (the start before's key is
    // still kept) and again when it exits; each start names its objects
    // with a key of its own. Of the other sessions of the user (other
    // runtime folders, earlier keys), a start removes every object of those
    // whose processes are gone, and nothing of one that still has an object
    // open; another user's objects stay, whatever their names.
    TEST_F(MainProcess, LeftoverSharedMemoryOfEndedSessionsIsRemoved)
    {
        fs::path const shm = "/dev/shm";
        auto const uid = static_cast<std::uint32_t>(::geteuid());
        // The runtime folder keeps the key of the session's identity.
        fs::create_directories(data() / "zevrat");
        auto const ours = shared_pool::session_identity_of(uid, data() / "zevrat");
        auto const running = shared_pool::session_identity_of(uid, data() / "running" / "zevrat");
        auto const ended = shared_pool::session_identity_of(uid, data() / "ended" / "zevrat");
        auto leftover = [&](std::string const& name, std::string const& session) {
            auto path = shm / shared_pool::mapping_name(name, session);
            std::ofstream(path) << "left";
            return path;
        };
        auto gone = { leftover("capture-dev_104_0", ours), leftover("player-dev_104_1", ours),
            leftover("playback-dev_8_0", ours), leftover("default_104_0", ours), leftover("capture-prod_104_0", ended),
            leftover("playback-dev_8_3", ended) };
        // An ended session's lock is free; a running session holds its own,
        // whether or not it has its objects open; a session without a lock
        // object cannot be told ended.
        ASSERT_TRUE(platform::SessionLock::hold(shared_pool::session_lock_name(ended)));
        auto running_lock = platform::SessionLock::hold(shared_pool::session_lock_name(running));
        ASSERT_TRUE(running_lock);
        auto const held_path = leftover("capture-dev_104_0", running);
        auto const idle_of_running = leftover("capture-dev_104_1", running);
        std::ifstream held(held_path);
        ASSERT_TRUE(held.is_open());
        // Open, as nobody can tell it ended: a sweep that judges by what is
        // open, of a program beside this one, keeps it too.
        auto const unknown = leftover("capture-dev_104_0", shared_pool::session_identity_of(uid, data() / "unknown" / "zevrat"));
        std::ifstream unknown_open(unknown);
        std::vector<fs::path> kept = { held_path, idle_of_running, unknown };
        if (::geteuid() == 0) {
            auto const foreign = leftover("capture-dev_104_5", ended);
            ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
            kept.push_back(foreign);
        }

        Child main({ "main" }, env({ { "ZEVRAT_EXECUTION_SCOPE", "dev" } }));
        ASSERT_TRUE(main.wait_for(listening)) << main.printed();
        for (auto const& path : gone)
            EXPECT_FALSE(fs::exists(path)) << path;
        for (auto const& path : kept)
            EXPECT_TRUE(fs::exists(path)) << path;
        // This start's key, which its services inherit: another than the
        // start before's.
        auto const now = shared_pool::session_identity_of(uid, data() / "zevrat");
        EXPECT_NE(now, ours);
        auto during = leftover("capture-dev_104_2", now);
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
        EXPECT_FALSE(fs::exists(during));
        for (auto const& path : kept) {
            EXPECT_TRUE(fs::exists(path)) << path;
            fs::remove(path);
        }
        EXPECT_FALSE(fs::exists(shm / shared_pool::session_lock_name(ended)));
        running_lock.value().remove();
    }

    // A copy of the program in `install` with the test page as its bundle;
    // returns the copy's path.
    fs::path install_beside_test_page(test_support::TempDir const& install)
    {
        fs::copy_file(test_support::zevrat_binary(), install.path() / "zevrat");
        fs::create_directories(install.path() / "resources");
        fs::copy(test_support::source_dir() / "desktop/foundation/zevrat-window/tests/gui/page",
            install.path() / "resources" / "ui", fs::copy_options::recursive);
        return install.path() / "zevrat";
    }

    // The X id of the visible main window, or "" when there is none.
    std::string main_window_id(std::map<std::string, std::string> const& env)
    {
        auto found = test_support::run_child("/usr/bin/xdotool", { "search", "--onlyvisible", "--name", "^Zevrat$" }, env);
        return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : "";
    }

    struct WithTestPage {
        std::unique_ptr<Child> main;
        // The main window's X id.
        std::string window;
    };

    // A main process of the dev scope run from a copy of the program beside
    // the test page, once its page has answered its first event.
    WithTestPage start_with_test_page(test_support::TempDir const& install, std::map<std::string, std::string> const& env)
    {
        auto scoped = env;
        scoped["ZEVRAT_EXECUTION_SCOPE"] = "dev";
        auto main = std::make_unique<Child>(std::vector<std::string> { "main" }, scoped, install_beside_test_page(install));
        EXPECT_TRUE(main->wait_for("Received event: 'desktop.test_page_ready'", 30s)) << main->printed();
        auto window = main_window_id(env);
        EXPECT_FALSE(window.empty());
        return { std::move(main), window };
    }

    // The bundle beside the executable is the main window's page: a copy of
    // the program beside the test page shows it in a 1200x800 window, and the
    // page's answer to its first snapshot reaches the analytics. The window's
    // picture is kept in the test's output folder.
    TEST_F(MainProcess, MainWindowShowsTheBundleBesideTheExecutable)
    {
        test_support::TempDir install;
        auto tools = env();
        auto [main, window] = start_with_test_page(install, tools);
        ASSERT_FALSE(HasFailure());
        auto geometry = test_support::run_child("/usr/bin/xdotool", { "getwindowgeometry", "--shell", window }, tools);
        ASSERT_EQ(geometry.status, 0) << geometry.err;
        EXPECT_NE(geometry.out.find("WIDTH=1200\nHEIGHT=800\n"), std::string::npos) << geometry.out;

        fs::path output = fs::current_path() / "test-output";
        fs::create_directories(output);
        auto shot = test_support::run_child("/usr/bin/import", { "-window", window, (output / "main-window.png").string() }, tools);
        EXPECT_EQ(shot.status, 0) << shot.err;
        ASSERT_TRUE(fs::exists(output / "main-window.png"));
        EXPECT_GT(fs::file_size(output / "main-window.png"), 0u);

        main->terminate();
        EXPECT_EQ(main->wait_exit(), 0) << main->printed();
    }

    // The test page's hole (320 x 240 at (200, 150)) is the view of the
    // channel "test", which nothing feeds: a screenshot of the main window
    // shows white around the hole and, in it, the bar colour around the
    // centred placeholder, a 240 x 240 square of zeros.
    TEST_F(MainProcess, MainWindowDrawsThePlaceholderUnderThePageHole)
    {
        test_support::TempDir install;
        auto tools = env();
        auto [main, window] = start_with_test_page(install, tools);
        ASSERT_FALSE(HasFailure());

        struct Probe {
            char const* what;
            int x, y;
            int r, g, b;
        };
        constexpr Probe probes[] = {
            { "the placeholder", 360, 270, 0, 0, 0 },
            { "the bar left of it", 220, 270, 246, 248, 246 },
            { "the bar right of it", 505, 380, 246, 248, 246 },
            { "below the hole", 360, 400, 255, 255, 255 },
            { "right of the hole", 900, 270, 255, 255, 255 },
        };
        // The page reports its hole a little after it loads: shots are taken
        // until every probe matches or 10 s have passed.
        fs::path shot = install.path() / "shot.rgb";
        std::string mismatch;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            mismatch.clear();
            auto taken = test_support::run_child("/usr/bin/import", { "-window", window, "-depth", "8", "rgb:" + shot.string() }, tools);
            ASSERT_EQ(taken.status, 0) << taken.err;
            auto pixels = read_file(shot);
            ASSERT_EQ(pixels.size(), 1200u * 800u * 3u);
            for (auto const& probe : probes) {
                auto at = (std::size_t(probe.y) * 1200 + std::size_t(probe.x)) * 3;
                int r = static_cast<std::uint8_t>(pixels[at]);
                int g = static_cast<std::uint8_t>(pixels[at + 1]);
                int b = static_cast<std::uint8_t>(pixels[at + 2]);
                if (std::abs(r - probe.r) > 2 || std::abs(g - probe.g) > 2 || std::abs(b - probe.b) > 2)
                    mismatch += fmt::format("{} shows {} {} {}; ", probe.what, r, g, b);
            }
            if (!mismatch.empty())
                std::this_thread::sleep_for(100ms);
        } while (!mismatch.empty() && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(mismatch, "");

        main->terminate();
        EXPECT_EQ(main->wait_exit(), 0) << main->printed();
    }

    // A second launch forwards its relative project folder, made absolute,
    // and ends; the first asks its project actor to open it.
    TEST_F(MainProcess, SecondInstanceForwardsItsProject)
    {
        Child main({ "main" }, env());
        ASSERT_TRUE(main.wait_for(listening)) << main.out() << main.err();

        auto second = test_support::run_child(test_support::zevrat_binary(), { "some/project" }, env());
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_NE((second.out + second.err).find(secondary), std::string::npos) << second.out;

        auto absolute = (fs::current_path() / "some/project").lexically_normal().string();
        EXPECT_TRUE(main.wait_for("Opening project from path: " + absolute)) << main.out();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
    }

    // Two launches at once: exactly one becomes the first instance.
    TEST_F(MainProcess, TwoAtOnceGiveOneFirstInstance)
    {
        Child a({ "main" }, env());
        Child b({ "main" }, env());
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (a.running() && b.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        Child& ended = a.running() ? b : a;
        Child& first = a.running() ? a : b;
        EXPECT_EQ(ended.wait_exit(), 0) << ended.printed();
        EXPECT_NE(ended.printed().find(secondary), std::string::npos) << ended.printed();
        ASSERT_TRUE(first.wait_for(listening)) << first.out();
        EXPECT_TRUE(first.running());
        first.terminate();
        EXPECT_EQ(first.wait_exit(), 0) << first.printed();
    }

    // A first instance that was killed leaves its lock and socket behind;
    // the next launch is the first instance all the same.
    TEST_F(MainProcess, AfterAKillTheNextIsFirst)
    {
        {
            Child killed({ "main" }, env());
            ASSERT_TRUE(killed.wait_for(listening)) << killed.out();
            killed.kill();
            EXPECT_EQ(killed.wait_exit(), 128 + 9);
        }
        Child next({ "main" }, env());
        ASSERT_TRUE(next.wait_for(listening)) << next.out() << next.err();
        EXPECT_EQ(next.printed().find(secondary), std::string::npos);
        next.terminate();
        EXPECT_EQ(next.wait_exit(), 0) << next.printed();
    }

    // Scopes do not share a lock: a dev and a prod instance both run.
    TEST_F(MainProcess, DevAndProdAreBothFirst)
    {
        Child prod({ "main" }, env({ { "ZEVRAT_EXECUTION_SCOPE", "prod" } }));
        ASSERT_TRUE(prod.wait_for(listening)) << prod.out();
        Child dev({ "main" }, env({ { "ZEVRAT_EXECUTION_SCOPE", "dev" } }));
        ASSERT_TRUE(dev.wait_for(listening)) << dev.out() << dev.err();
        EXPECT_TRUE(prod.running());
        EXPECT_TRUE(dev.running());
        for (Child* child : { &prod, &dev }) {
            child->terminate();
            EXPECT_EQ(child->wait_exit(), 0) << child->printed();
        }
        EXPECT_TRUE(fs::exists(data() / "applications" / "zevrat.desktop"));
        EXPECT_TRUE(fs::exists(data() / "applications" / "zevrat-dev.desktop"));
    }

    // The entries pass the desktop's own validator, and the MIME database
    // built from them maps project files to their type.
    TEST_F(MainProcess, EntriesAreValidAndMapProjectFiles)
    {
        Child main({ "main" }, env());
        ASSERT_TRUE(main.wait_for(listening)) << main.out();
        // The caches are made beside the start.
        EXPECT_TRUE(main.wait_for("The desktop's cache tools have ended")) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();

        for (auto name : { "zevrat.desktop", "zevrat-project.desktop" }) {
            SCOPED_TRACE(name);
            auto validated = test_support::run_child(
                "/usr/bin/desktop-file-validate", { (data() / "applications" / name).string() }, env());
            EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
            EXPECT_EQ(validated.out, "");
        }
        auto entry = read_file(data() / "applications" / "zevrat.desktop");
        EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
        EXPECT_NE(entry.find("MimeType=x-scheme-handler/zevrat;\n"), std::string::npos);
        EXPECT_NE(read_file(data() / "mime" / "globs2").find("application/x-zvproj:*.zvproj"), std::string::npos);
    }

    // A program in a folder whose name needs quoting and escaping, started
    // as users start it (through `bin/zevrat` beside it), still has an Exec
    // line that names that starter exactly.
    TEST_F(MainProcess, ExecSurvivesAnAwkwardFolder)
    {
        auto folder = m_home.path() / "a dir %x";
        fs::create_directories(folder / "bin");
        fs::copy_file(test_support::zevrat_binary(), folder / "zevrat");
        fs::permissions(folder / "zevrat", fs::perms::owner_all);
        auto copy = folder / "bin" / "zevrat";
        fs::copy_file(test_support::zevrat_binary().parent_path() / "bin" / "zevrat", copy);
        fs::permissions(copy, fs::perms::owner_all);

        Child main({ "main" }, env(), copy);
        ASSERT_TRUE(main.wait_for(listening)) << main.out() << main.err();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();

        auto entry = read_file(data() / "applications" / "zevrat.desktop");
        std::smatch exec;
        ASSERT_TRUE(std::regex_search(entry, exec, std::regex("Exec=env ZEVRAT_DEEP_LINK=%u (.*)\n"))) << entry;
        // Undo the entry's string escaping, then the quoting, then %%.
        std::string line = exec[1];
        std::string unescaped;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            unescaped += line[i];
        }
        ASSERT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << unescaped;
        std::string argument;
        for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
            if (unescaped[i] == '\\' && i + 2 < unescaped.size())
                ++i;
            else if (unescaped[i] == '%' && unescaped[i + 1] == '%')
                ++i;
            argument += unescaped[i];
        }
        EXPECT_EQ(argument, copy.string());
        auto validated = test_support::run_child(
            "/usr/bin/desktop-file-validate", { (data() / "applications" / "zevrat.desktop").string() }, env());
        EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
    }

    // A runtime whose start-up fails after it was built does not leave the
    // process running without actors: the event loop ends, the lock goes,
    // and the process exits with the fatal status.
    TEST_F(MainProcess, FailedRuntimeStartUpEndsTheProcess)
    {
        // A folder where the main socket belongs: the listener cannot bind.
        fs::create_directories(data() / "zevrat" / "ipc" / "prod-zevrat_main.sock");
        Child main({ "main" }, env());
        // The reason is told in a message box before the process ends.
        EXPECT_TRUE(answer_start_failure()) << main.printed();
        EXPECT_EQ(main.wait_exit(), 101) << main.printed();
        EXPECT_NE(main.printed().find("The user was told why the start failed"), std::string::npos) << main.printed();
        auto printed = main.printed();
        EXPECT_NE(printed.find("unable to initialize runtime: unable to create IPC manager"), std::string::npos)
            << printed;
        EXPECT_NE(printed.find("Exiting the main process"), std::string::npos) << printed;
    }

    // Without a usable data folder and without a session folder, the IPC
    // folder goes to the temporary folder; one another user made there first
    // under its name neither stops the start nor is used: the user's own
    // cache folder holds it instead.
    TEST_F(MainProcess, AnIpcFolderAnotherUserMadeFirstLeavesTheStartRunning)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make a folder of another user";
        auto shared = m_home.path() / "shared-tmp";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(data());
        std::ofstream(data() / "zevrat") << "not a folder";
        auto const uid = static_cast<std::uint32_t>(::geteuid());
        auto const taken = shared / fmt::format("zevrat-ipc-{}-{}", shared_pool::session_identity_of(uid, data() / "zevrat"), uid);
        ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);

        auto environment = env({ { "XDG_RUNTIME_DIR", "" }, { "TMPDIR", shared.native() } });
        Child main({ "main" }, environment);
        ASSERT_TRUE(main.wait_for(listening)) << main.printed();
        // The folder it took is named once the start has made its first use
        // of it, which may come after the listener is up.
        EXPECT_TRUE(main.wait_for((m_home.path() / "cache" / "zevrat").native())) << main.printed();
        EXPECT_TRUE(fs::is_empty(taken));
        // A second start finds the first in the same folder and hands over.
        auto second = test_support::run_child(test_support::zevrat_binary(), { "main" }, environment);
        EXPECT_EQ(second.status, 0) << second.out << second.err;
        EXPECT_NE((second.out + second.err).find(secondary), std::string::npos) << second.out << second.err;
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
    }

    // A data disk without a free inode: the program starts, or it tells why
    // in a message box and ends.
    TEST_F(MainProcess, ADataDiskWithoutFreeInodesStartsOrTellsWhyInAWindow)
    {
        test_support::SmallDisk disk(m_home.path(), 8192, 256);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        auto environment = env({ { "XDG_DATA_HOME", (disk.path() / "data").native() } });
        {
            Child first({ "main" }, environment);
            ASSERT_TRUE(first.wait_for(listening)) << first.printed();
            first.terminate();
            EXPECT_EQ(first.wait_exit(), 0) << first.printed();
        }
        // No socket left to take over: the listener needs an inode of its own.
        std::error_code ignored;
        for (auto const& entry : fs::directory_iterator(disk.path() / "data" / "zevrat" / "ipc", ignored))
            if (entry.is_socket())
                fs::remove(entry.path());
        for (int i = 0;; ++i)
            if (!std::ofstream(disk.path() / fmt::format("inode-{}", i)))
                break;
        Child main({ "main" }, environment);
        auto decided = [&] {
            auto printed = main.printed();
            return printed.find(listening) != std::string::npos
                || printed.find("The program cannot start: ") != std::string::npos || !main.running();
        };
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!decided() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        auto printed = main.printed();
        if (printed.find(listening) != std::string::npos) {
            std::cout << "started without a free inode\n";
            main.terminate();
            EXPECT_EQ(main.wait_exit(), 0) << main.printed();
            return;
        }
        EXPECT_NE(printed.find("No space left on device"), std::string::npos) << printed;
        EXPECT_TRUE(answer_start_failure()) << main.printed();
        EXPECT_EQ(main.wait_exit(), 101) << main.printed();
        EXPECT_NE(main.printed().find("The user was told why the start failed"), std::string::npos) << main.printed();
    }

    // Under umask 002 the entries' folders are writable by the user's group;
    // a member of the group plants links to the user's private files, or
    // FIFOs, at the names the entries are written under and beside them.
    // The start writes its own entries in their place, regular files that
    // neither the group nor others may write, and the private files keep
    // what they held.
    TEST_F(MainProcess, EntriesReplaceWhatAnotherUserPlantedAtTheirNames)
    {
        struct Planted {
            std::string_view folder;
            std::string_view name;
        };
        Planted const names[] = {
            { "applications", "zevrat.desktop" },
            { "applications", "zevrat.desktop.partial" },
            { "applications", "zevrat-project.desktop" },
            { "applications", "zevrat-project.desktop.partial" },
            { "mime/packages", "zevrat-project.xml" },
            { "mime/packages", "zevrat-project.xml.partial" },
        };
        for (bool as_fifo : { false, true }) {
            SCOPED_TRACE(as_fifo ? "FIFOs" : "links to private files");
            TempHome home;
            auto const data = home.path() / "data";
            auto const old_mask = ::umask(002);
            fs::create_directories(data / "applications");
            fs::create_directories(data / "mime" / "packages");
            auto const secrets = home.path() / "secrets";
            fs::create_directories(secrets);
            fs::permissions(secrets, fs::perms::owner_all, fs::perm_options::replace);
            std::vector<fs::path> private_files;
            for (auto const& planted : names) {
                auto const at = data / planted.folder / planted.name;
                if (as_fifo) {
                    ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0) << at;
                } else {
                    auto const target = secrets / planted.name;
                    test_support::write_file(target, "private\n");
                    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
                    fs::create_symlink(target, at);
                    private_files.push_back(target);
                }
                // Another user's entry, when the test may make one.
                if (::geteuid() == 0)
                    (void)::lchown(at.c_str(), 65534, ::getegid());
            }
            Child main({ "main" }, with_display(home.environment()));
            ::umask(old_mask);
            ASSERT_TRUE(main.wait_for(listening)) << main.printed();
            main.terminate();
            EXPECT_EQ(main.wait_exit(), 0) << main.printed();
            EXPECT_EQ(main.printed().find("Failed to register file and protocol"), std::string::npos) << main.printed();

            for (auto const& file : private_files) {
                EXPECT_EQ(read_file(file), "private\n") << file;
                EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
            }
            for (auto const& [folder, name] : { std::pair { "applications", "zevrat.desktop" },
                     { "applications", "zevrat-project.desktop" }, { "mime/packages", "zevrat-project.xml" } }) {
                auto const entry = data / folder / name;
                SCOPED_TRACE(entry.native());
                auto const status = fs::symlink_status(entry);
                ASSERT_EQ(status.type(), fs::file_type::regular);
                EXPECT_EQ(status.permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
                EXPECT_EQ(status.permissions() & fs::perms::owner_write, fs::perms::owner_write);
                EXPECT_NE(read_file(entry).find(std::string_view(name).ends_with(".xml") ? "<mime-info" : "[Desktop Entry]"),
                    std::string::npos);
            }
            // The planted names beside them are the other user's: left as they are.
            for (auto const& planted : names)
                if (std::string_view(planted.name).ends_with(".partial"))
                    EXPECT_EQ(fs::symlink_status(data / planted.folder / planted.name).type(),
                        as_fifo ? fs::file_type::fifo : fs::file_type::symlink);
        }
    }

    // Another user's FIFO in the desktop-entry or MIME folders holds the
    // desktop's cache tool that reads it for ever: the tool runs beside the
    // start, so the window shows; it is stopped after its few seconds (told
    // once) or at the exit, and a stop request ends the program at once.
    TEST_F(MainProcess, AFifoInTheEntriesFoldersHoldsNeitherTheWindowNorTheExit)
    {
        struct Case {
            char const* folder;
            char const* name;
            char const* tool;
            // Whether the stop comes once the tool was stopped for its time,
            // or while it still waits on the FIFO.
            bool after_time_out;
        };
        Case const cases[] = {
            { "applications", "b.desktop", "update-desktop-database", false },
            { "mime/packages", "b.xml", "update-mime-database", true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempHome home;
            auto const folder = home.path() / "data" / c.folder;
            fs::create_directories(folder);
            auto const fifo = folder / c.name;
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
            if (::geteuid() == 0)
                (void)::lchown(fifo.c_str(), 65534, 65534);
            auto const environment = with_display(home.environment());
            auto const started = std::chrono::steady_clock::now();
            Child main({ "main" }, environment);
            std::string window;
            while (window.empty() && std::chrono::steady_clock::now() - started < 20s && main.running()) {
                std::this_thread::sleep_for(100ms);
                window = main_window_id(environment);
            }
            ASSERT_FALSE(window.empty()) << main.printed();
            std::cout << c.name << ": window shown " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms after the start\n";
            std::string const timed_out = std::string(c.tool) + " did not finish within";
            if (c.after_time_out)
                EXPECT_TRUE(main.wait_for(timed_out, 20s)) << main.printed();
            auto const asked = std::chrono::steady_clock::now();
            main.terminate();
            EXPECT_EQ(main.wait_exit(10s), 0) << main.printed();
            auto const ended = std::chrono::steady_clock::now() - asked;
            std::cout << c.name << ": ended " << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count() << " ms after the stop request\n";
            EXPECT_LT(ended, 10s);
            auto const printed = main.printed();
            if (c.after_time_out) {
                auto const at = printed.find(timed_out);
                EXPECT_EQ(printed.find(timed_out, at + 1), std::string::npos) << printed;
            } else {
                EXPECT_NE(printed.find(std::string("Stopped ") + c.tool + " at the exit"), std::string::npos) << printed;
            }
            // The tool is gone with the program.
            auto const still = test_support::run_child("/usr/bin/pgrep", { "-f", (home.path() / "data").native() }, {});
            EXPECT_NE(still.status, 0) << still.out;
            EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
        }
    }

    // A MIME folder its group may write in (umask 002, a group the user
    // shares), where another member put links at the names the MIME cache
    // tool writes first, to files the user shares with no one: the tool is
    // not run there, and those files keep what they held; the entries are
    // written all the same.
    TEST_F(MainProcess, TheCacheToolsRunOnlyInFoldersNoOneElseWrites)
    {
        auto const old_mask = ::umask(002);
        fs::create_directories(data() / "mime" / "packages");
        fs::create_directories(data() / "applications");
        ::umask(old_mask);
        auto const secrets = m_home.path() / "secrets";
        fs::create_directories(secrets);
        fs::permissions(secrets, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<fs::path> private_files;
        for (auto const* name : { "globs.new", "globs2.new", "mime.cache.new", "version.new", "types.new",
                 "subclasses.new", "aliases.new", "icons.new", "generic-icons.new", "magic.new", "treemagic.new",
                 "XMLnamespaces.new" }) {
            auto const target = secrets / name;
            test_support::write_file(target, "private\n");
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            fs::create_symlink(target, data() / "mime" / name);
            private_files.push_back(target);
        }
        Child main({ "main" }, env());
        ASSERT_TRUE(main.wait_for(listening)) << main.printed();
        // The tools run beside the start.
        ASSERT_TRUE(main.wait_for("The desktop's cache tools have ended")) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
        for (auto const& file : private_files)
            EXPECT_EQ(read_file(file), "private\n") << file;
        EXPECT_FALSE(fs::exists(data() / "mime" / "mime.cache"));
        EXPECT_NE(main.printed().find("update-mime-database is not run: others may write in "), std::string::npos)
            << main.printed();
        EXPECT_NE(read_file(data() / "mime" / "packages" / "zevrat-project.xml").find("<mime-info"), std::string::npos);
        // In a folder only the user may write, the tool runs.
        fs::permissions(data() / "mime", fs::perms::group_write, fs::perm_options::remove);
        for (auto const& entry : fs::directory_iterator(data() / "mime"))
            if (entry.is_symlink())
                fs::remove(entry.path());
        Child again({ "main" }, env());
        ASSERT_TRUE(again.wait_for(listening)) << again.printed();
        ASSERT_TRUE(again.wait_for("The desktop's cache tools have ended")) << again.printed();
        again.terminate();
        EXPECT_EQ(again.wait_exit(), 0) << again.printed();
        EXPECT_TRUE(fs::exists(data() / "mime" / "mime.cache")) << again.printed();
    }

    // Registration that cannot write its entries is logged and start-up
    // goes on.
    TEST_F(MainProcess, FailedRegistrationDoesNotStopStartUp)
    {
        fs::create_directories(data());
        std::ofstream(data() / "applications") << "not a folder";
        Child main({ "main" }, env());
        ASSERT_TRUE(main.wait_for(listening)) << main.out() << main.err();
        EXPECT_NE(main.printed().find("Failed to register file and protocol: "), std::string::npos) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
    }

}
}
