// The launcher's argument lists, with a recording `xdg-open` first on PATH
// and a fake file manager on a session bus of the test's own.

#include "process/main/runtime/actors/launcher/launcher.hpp"

#include <zevrat/platform/process.hpp>
#include <zevrat/platform/program_path.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace zevrat::process::main::runtime::actors {
namespace {

    namespace fs = std::filesystem;

    // A stand-in `xdg-open` that appends its arguments and a closing line to
    // a log and exits with the code written in `exit-code` (0 without one).
    // The session bus points nowhere, so showing a file falls back to
    // opening its folder. It runs detached, so `wait_for_calls` waits until
    // it has written.
    class FakeDesktop {
    public:
        // None replaces the bus address with one that leads nowhere. Inherited keeps the address
        // of the environment, for the test that runs under a bus of its own.
        enum class Bus {
            None,
            Inherited,
        };
        explicit FakeDesktop(Bus bus = Bus::None)
        {
            // The script prints each argument on a line of its own and then "--", which marks the
            // call as complete. Its file names are in single quotes, so blanks in them do no harm.
            // Without an `exit-code` file the variable stays empty and `${code:-0}` yields 0.
            auto script = m_dir / "xdg-open";
            test_support::write_file(script,
                "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                    + (m_dir / "calls").string()
                    + "'; done\n"
                      "echo '--' >> '"
                    + (m_dir / "calls").string()
                    + "'\n"
                      "code=$(cat '"
                    + (m_dir / "exit-code").string()
                    + "' 2>/dev/null)\n"
                      "exit ${code:-0}\n");
            ::chmod(script.c_str(), 0755);
            char const* path = std::getenv("PATH");
            m_environment.set("PATH", m_dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
            // No socket is ever created at this path, so a connection to the bus fails whatever
            // the machine running the tests offers.
            if (bus == Bus::None)
                m_environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus").string());
        }

        // The script reads the file anew in each run, so the code holds for every call from now
        // until it is written again.
        void exit_with(int code) { test_support::write_file(m_dir / "exit-code", std::to_string(code)); }
        // Until `count` calls have been written, at most 20 s.
        void wait_for_calls(std::size_t count) const
        {
            // Running out of time is not reported here. The caller's comparison with the expected
            // calls then fails and shows what did arrive. The steady clock keeps changes of the
            // system time out of the limit.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (calls().size() < count && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One list of arguments per call.
        std::vector<std::vector<std::string>> calls() const
        {
            // Reads the whole log again each time. The lines "./-rf" and "--" give one call with
            // one argument. Arguments without a closing line yet are left out, so a call that is
            // still being written does not count. A log that does not exist gives no calls.
            std::vector<std::vector<std::string>> out;
            std::ifstream in(m_dir / "calls");
            std::vector<std::string> current;
            for (std::string line; std::getline(in, line);) {
                if (line == "--") {
                    out.push_back(std::move(current));
                    // A vector that was moved from has no specified content, so it is emptied
                    // before the next call is gathered.
                    current.clear();
                } else {
                    current.push_back(line);
                }
            }
            return out;
        }
        fs::path const& dir() const { return m_dir.path(); }

    private:
        // Declared before the environment and so destroyed after it: the directory outlives the
        // object that put it on PATH.
        test_support::TempDir m_dir { "zevrat-aux-desktop" };
        test_support::ScopedEnvironment m_environment;
    };

    using Calls = std::vector<std::vector<std::string>>;

    // Folders go to `xdg-open` unresolved, an option-like path made harmless;
    // a shown file opens its canonical folder. Nothing waits for the opener,
    // so its exit code is not heard.
    TEST(Launcher, StartsXdgOpenWithOneArgument)
    {
        FakeDesktop desktop;
        auto files = desktop.dir() / "files";
        // `sub` has to exist, because the path "sub/.." used below is resolved through the file
        // system.
        fs::create_directories(files / "sub");
        test_support::write_file(files / "take.mp4", "");

        // Kept as functions and not called yet, so that the loop can start them one at a time.
        std::function<Result<void>()> const opens[] = {
            [] { return launcher::open_folder("relative/../folder"); },
            [] { return launcher::open_folder("-rf"); },
            [&] { return launcher::open_file_in_folder(files / "sub" / ".." / "take.mp4"); },
            [] { return launcher::open_url("https://zevrat.invalid/help?topic=export#top"); },
            [] { return launcher::open_url("HTTP://zevrat.invalid"); },
        };
        // The openers are detached and might overtake one another. Waiting for each call before
        // starting the next keeps the log in the order of this list.
        std::size_t count = 0;
        for (auto const& open : opens) {
            EXPECT_TRUE(open());
            desktop.wait_for_calls(++count);
        }
        // "-rf" becomes "./-rf", so it cannot be read as an option, while "relative/../folder"
        // stays as written. "files/sub/../take.mp4" opens the canonical `files`. An address is
        // passed on unchanged, its scheme in capitals included.
        EXPECT_EQ(desktop.calls(),
            (Calls { { "relative/../folder" }, { "./-rf" }, { fs::canonical(files).string() },
                { "https://zevrat.invalid/help?topic=export#top" }, { "HTTP://zevrat.invalid" } }));

        // The sixth call ends with code 1 and open_folder still succeeds, as it has returned
        // without learning of it.
        desktop.exit_with(1);
        EXPECT_TRUE(launcher::open_folder(files));
        desktop.wait_for_calls(6);
        EXPECT_EQ(desktop.calls().size(), 6u);
    }

    // An opener that cannot be started is still an error: here an
    // `xdg-open` whose interpreter does not exist.
    TEST(Launcher, AnOpenerThatCannotStartIsAnError)
    {
        test_support::TempDir bin("zevrat-aux-path");
        // The file exists and is made executable, so the search on PATH finds it and the failure
        // comes only when it is started. A missing interpreter gives the same system error as a
        // missing file, number 2.
        test_support::write_file(bin / "xdg-open", "#!/nonexistent/interpreter\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        test_support::ScopedEnvironment environment;
        // Only this directory is on PATH, so no other `xdg-open` can be found instead.
        environment.set("PATH", bin.path().string());
        // The error names the full path that was found, not the bare program name.
        auto const program = (bin / "xdg-open").string();
        struct Case {
            std::string_view name;
            std::function<Result<void>()> call;
            // A string of its own and not a view, as it is put together with the directory's name
            // at run time.
            std::string expected;
        };
        Case const cases[] = {
            { "a folder", [] { return launcher::open_folder("/tmp"); },
                "Failed to open folder: Failed to start " + program + ": No such file or directory (os error 2)" },
            { "a URL", [] { return launcher::open_url("https://zevrat.invalid"); },
                "Failed to open URL: Failed to start " + program + ": No such file or directory (os error 2)" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto outcome = c.call();
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().to_string(), c.expected);
        }
        // The same failure through the awaitable variant. message() gives only the outermost text,
        // whereas to_string() above adds the cause after a colon.
        auto runtime = test_support::multi_thread(2);
        auto task = runtime->block_on(launcher::open_folder_task("/tmp"));
        ASSERT_FALSE(task);
        EXPECT_EQ(task.error().message(), "Failed to open folder");
    }

    // What is refused starts nothing: a file that is gone, an empty path or
    // address, and every scheme but http and https.
    TEST(Launcher, RefusalsStartNothing)
    {
        FakeDesktop desktop;
        struct Case {
            std::string_view name;
            std::function<Result<void>()> call;
            // Only the start is compared, because the text about a missing file goes on with a
            // path that differs in each run.
            std::string_view error; // a prefix of the message
        };
        // The address must begin with its scheme exactly: a single leading blank is enough for a
        // refusal. That row's message has two blanks after the colon, one from the message and one
        // from the address.
        Case const cases[] = {
            { "a missing file", [&] { return launcher::open_file_in_folder(desktop.dir() / "gone.mp4"); },
                "Failed to resolve " },
            { "an empty path", [] { return launcher::open_folder(""); }, "Refusing to open an empty path" },
            { "an empty URL", [] { return launcher::open_url(""); }, "Refusing to open an empty URL" },
            { "file:", [] { return launcher::open_url("file:///etc/passwd"); },
                "Refusing to open a URL that is not http or https: file:///etc/passwd" },
            { "javascript:", [] { return launcher::open_url("javascript:alert(1)"); },
                "Refusing to open a URL that is not http or https: javascript:alert(1)" },
            { "zevrat:", [] { return launcher::open_url("zevrat://account/authorize/t0k"); },
                "Refusing to open a URL that is not http or https: zevrat://account/authorize/t0k" },
            { "no scheme", [] { return launcher::open_url("-new-window"); },
                "Refusing to open a URL that is not http or https: -new-window" },
            { "a leading space", [] { return launcher::open_url(" https://zevrat.invalid"); },
                "Refusing to open a URL that is not http or https:  https://zevrat.invalid" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto outcome = c.call();
            ASSERT_FALSE(outcome);
            // A message shorter than the expected start is taken whole and then compares unequal,
            // so it fails as it should.
            EXPECT_EQ(outcome.error().message().substr(0, c.error.size()), c.error);
        }
        EXPECT_TRUE(desktop.calls().empty());
    }

    // Without an `xdg-open` on PATH the call fails instead of starting
    // something else.
    TEST(Launcher, MissingXdgOpenIsAnError)
    {
        // An empty directory as the only entry of PATH leaves nothing to be found.
        test_support::TempDir empty("zevrat-aux-path");
        test_support::ScopedEnvironment environment;
        environment.set("PATH", empty.path().string());
        auto outcome = launcher::open_folder("/tmp");
        ASSERT_FALSE(outcome);
        // This message differs from the one for an opener that was found but could not be started.
        EXPECT_EQ(outcome.error().message(), "xdg-open was not found on PATH");
    }

    // A file manager on the session bus: owns org.freedesktop.FileManager1
    // and records the URIs each ShowItems call names, answering from a
    // thread with its own main context.
    class FakeFileManager {
    public:
        // Does not return until the serving thread has either taken the name or failed, so the
        // owner can call ready() at once. The predicate also covers a result that is set before
        // the wait begins.
        FakeFileManager()
        {
            m_thread = std::thread([this] { serve(); });
            std::unique_lock lock(m_mutex);
            m_ready_changed.wait(lock, [this] { return m_ready.has_value(); });
        }
        ~FakeFileManager()
        {
            // An idle source of the loop's own context: a quit asked before
            // the loop has started would be lost.
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    // Runs once and is then removed from the context.
                    return G_SOURCE_REMOVE;
                },
                m_loop, nullptr);
            // The context takes a reference of its own, so the one held here can be dropped right
            // after. Attaching also wakes the loop if it is asleep in the other thread.
            g_source_attach(quit, m_context);
            g_source_unref(quit);
            // The thread uses the loop and the context until serve returns, so both are released
            // only after the join.
            m_thread.join();
            g_main_loop_unref(m_loop);
            g_main_context_unref(m_context);
        }
        // Whether the name was taken; the reason when not.
        std::string ready() const
        {
            // The value is present for every caller, because the constructor has waited for it. An
            // empty text means success.
            std::lock_guard lock(m_mutex);
            return *m_ready;
        }
        std::vector<std::vector<std::string>> calls() const
        {
            // A copy made under the lock, as on_call may add to the list from the serving thread.
            std::lock_guard lock(m_mutex);
            return m_calls;
        }

    private:
        void serve()
        {
            // Must come before start: GDBus delivers an object's method calls to the context that
            // was the thread's default when the object was registered. Without it they would go to
            // the global context, which nobody runs here.
            g_main_context_push_thread_default(m_context);
            // The loop is run even when this fails, so the destructor ends the thread in the same
            // way in both cases.
            std::string outcome = start();
            {
                std::lock_guard lock(m_mutex);
                m_ready = outcome;
            }
            m_ready_changed.notify_all();
            g_main_loop_run(m_loop);
            // Still null if start failed before it had a connection.
            if (m_bus) {
                g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
                g_object_unref(m_bus);
            }
            if (m_info)
                g_dbus_node_info_unref(m_info);
            // Pairs with the push at the top and has to happen on the same thread.
            g_main_context_pop_thread_default(m_context);
        }

        // Gives an empty text when the name is owned, otherwise the reason. What it has created by
        // then stays in the members, and serve releases it.
        std::string start()
        {
            GError* error = nullptr;
            // Looks up the session bus through the environment, which is why the desktop of this
            // test must leave the bus address alone.
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!address)
                return error->message;
            // A connection of its own and not the one GDBus shares within a process, so serve can
            // close it without touching anyone else's. The second flag makes GDBus introduce
            // itself to the bus, which it needs before other calls.
            m_bus = g_dbus_connection_new_for_address_sync(address,
                static_cast<GDBusConnectionFlags>(
                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
            if (!m_bus)
                return error->message;
            // GDBus checks incoming arguments against this description, so on_call can unpack a
            // list of strings and a string without checking their types.
            m_info = g_dbus_node_info_new_for_xml("<node><interface name='org.freedesktop.FileManager1'>"
                                                  "<method name='ShowItems'><arg type='as' direction='in'/>"
                                                  "<arg type='s' direction='in'/></method></interface></node>",
                &error);
            // Only method calls are served; the two null entries are for reading and writing
            // properties.
            static GDBusInterfaceVTable const vtable { &FakeFileManager::on_call, nullptr, nullptr, {} };
            // The object is registered before the name is asked for, so whoever sees the name
            // finds the object already there.
            if (!g_dbus_connection_register_object(
                    m_bus, "/org/freedesktop/FileManager1", m_info->interfaces[0], &vtable, this, nullptr, &error))
                return error->message;
            // Waits at most 5000 ms for the bus to answer. No loop has to run for this, as GDBus
            // reads the connection on a worker thread.
            GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (!reply)
                return error->message;
            guint32 code = 0;
            g_variant_get(reply, "(u)", &code);
            g_variant_unref(reply);
            // Code 1 means that this connection is now the name's primary owner. Any other code,
            // such as 2 for a place in the queue, counts as a failure.
            return code == 1 ? "" : "name not taken";
        }

        // Runs on the serving thread. The last argument is the object handed over at registration,
        // since a C callback has no `this`.
        static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
        {
            gchar const** uris = nullptr;
            gchar const* startup = nullptr;
            // The format lends the strings and allocates only the array around them. The texts
            // still belong to the parameters, so they are copied into `call`, and g_free releases
            // the array alone.
            g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
            std::vector<std::string> call;
            for (auto** uri = uris; uri && *uri; ++uri)
                call.emplace_back(*uri);
            g_free(uris);
            {
                // The call is recorded before the reply is sent, so a caller that has the reply is
                // sure to find it in calls().
                auto* manager = static_cast<FakeFileManager*>(self);
                std::lock_guard lock(manager->m_mutex);
                manager->m_calls.push_back(std::move(call));
            }
            // An empty reply. It also gives up the invocation, which must not be used afterwards.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }

        // Guards m_ready and m_calls, which both threads use. The connection and its description
        // are touched by the serving thread alone and need no lock.
        mutable std::mutex m_mutex;
        std::condition_variable m_ready_changed;
        std::optional<std::string> m_ready;
        std::vector<std::vector<std::string>> m_calls;
        // Declared before the loop, which is created from it.
        GMainContext* m_context = g_main_context_new();
        GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
        GDBusConnection* m_bus = nullptr;
        GDBusNodeInfo* m_info = nullptr;
        // Started in the constructor's body, when all the other members exist.
        std::thread m_thread;
    };

    // With a file manager on the bus the file is shown selected through it,
    // by its percent-encoded file: URI, and `xdg-open` is not started. The
    // test runs itself again under `dbus-run-session` for a bus of its own.
    TEST(Launcher, ShowsTheFileThroughTheFileManager)
    {
        // Tells the two runs of this test apart. The outer one sets the variable for its child,
        // which then goes on below instead of starting yet another process.
        char const* role = std::getenv("ZEVRAT_TEST_HELPER");
        if (!role || std::string_view(role) != "session-bus") {
            auto runner = platform::find_program_on_path("dbus-run-session");
            if (!runner)
                GTEST_SKIP() << "dbus-run-session is not installed";
            test_support::TempDir out("zevrat-aux-bus");
            test_support::ScopedEnvironment environment;
            environment.set("ZEVRAT_TEST_HELPER", "session-bus");
            platform::SpawnOptions options;
            options.input = "/dev/null";
            options.output = out / "out";
            // "--" ends the runner's own options. The link is read here, in the test's process,
            // and so names the test program, and the filter limits the child to this one test.
            auto child = platform::Process::spawn(*runner,
                { "--", fs::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=Launcher.ShowsTheFileThroughTheFileManager" },
                options);
            ASSERT_TRUE(child) << child.error().to_string();
            auto status = (*child)->wait();
            ASSERT_TRUE(status);
            // The child's failed checks reach this process only as its exit status, so its output
            // is added to the message.
            EXPECT_TRUE(status->success()) << test_support::read_file(out / "out");
            return;
        }
        FakeDesktop desktop(FakeDesktop::Bus::Inherited);
        // Created before the file is shown, so the name already has its owner when the launcher
        // looks for a file manager.
        FakeFileManager manager;
        ASSERT_EQ(manager.ready(), "");
        // The blank here and the two-byte letter in the file's name make the percent-encoding
        // visible in the URI.
        auto folder = desktop.dir() / "my takes";
        fs::create_directories(folder);
        test_support::write_file(folder / "take \xc3\xbc.mp4", "");
        ASSERT_TRUE(launcher::open_file_in_folder(folder / "." / "take \xc3\xbc.mp4"));
        // The "." of the requested path is gone. The letter's bytes C3 BC appear as %C3%BC, and
        // the 8 characters of "my takes" are replaced by their encoded form.
        auto expected = "file://" + fs::canonical(folder).string() + "/take%20%C3%BC.mp4";
        expected.replace(expected.find("my takes"), 8, "my%20takes");
        EXPECT_EQ(manager.calls(), (Calls { { expected } }));
        // Shows that the folder was not opened in addition.
        EXPECT_TRUE(desktop.calls().empty());
    }

}
}
