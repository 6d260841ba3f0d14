/*
 * Loads a page into a real WebKit view and checks what passes between page and host. A script goes
 * in through run(), the page's answers come back as text appended to m_messages, and parsed(),
 * wait_for() and controls() pick out the part a test wants. Messages arrive while the main loop
 * turns, so tests wait by spinning it. Tests note the size of m_messages before they act and look
 * from that index on, which keeps earlier messages out of the result. The origin tests add web
 * servers on threads of their own and compare the captured log with the requests that reached
 * them.
 */
#include "gui_environment.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/window/init_script.hpp>
#include <zevrat/window/page.hpp>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <mutex>
#include <thread>

namespace zevrat::window {
namespace {

    using nlohmann::json;
    using namespace std::chrono_literals;

    // Sends back what it was given, the tag and the parameters joined with "|", so that a test can
    // read from the body how the URL was taken apart. "thumbnail" with the parameters "p%201" and
    // "m" gives "thumbnail|p%201|m".
    struct EchoHandler final : ResourceHandler {
        bool matches(ResourceRequest const& request) const override { return request.tag == "thumbnail"; }
        asio::awaitable<ResourceAnswer> handle(ResourceRequest request) override
        {
            std::string seen = request.tag;
            for (auto const& param : request.params)
                seen += "|" + param;
            co_return ResourceResponse { "application/json", { ResourceBody::Text { seen } } };
        }
    };

    // What a page of another origin would do with the bridge: report what it
    // sees to its own server, ask through the raw message handler (open to
    // every document) and through the bridge, if it has one, for the program
    // to exit.
    constexpr std::string_view probe_page = R"(<!doctype html><html><body><script>
        const found = { ipc: typeof window.ipc, zevrat: typeof window.zevrat };
        const exit = JSON.stringify({ type: "ipc", message: { kind: { kind: "request.exit" } } });
        const raw = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
        if (raw) raw.postMessage(exit);
        if (window.ipc) window.ipc.postMessage(exit);
        fetch("/report?found=" + encodeURIComponent(JSON.stringify(found)));
        </script></body></html>)";

    // A web server on 127.0.0.1 (a port of its own): the test page's folder
    // and the probe page at "/probe.html"; it keeps the paths asked for and
    // the probe's reports.
    class LocalServer {
    public:
        // Routes and logger are set before the thread starts listening, so no request can find
        // them half installed. Binding happens here and not on the thread, so m_port is known and
        // url() usable once the constructor returns.
        LocalServer()
        {
            m_server.set_mount_point("/", gui_test::test_page_folder().string());
            m_server.Get("/probe.html",
                [](httplib::Request const&, httplib::Response& response) { response.set_content(std::string(probe_page), "text/html"); });
            m_server.Get("/report", [this](httplib::Request const& request, httplib::Response& response) {
                // Handlers run on the server's threads while the test reads from its own, hence
                // the lock here, in the logger and in both getters.
                std::lock_guard lock(m_mutex);
                m_reports.push_back(json::parse(request.get_param_value("found")));
                response.set_content("ok", "text/plain");
            });
            // Records the path without its query: the probe's report is kept as "/report". An
            // empty list therefore means that the server has answered no request at all.
            m_server.set_logger([this](httplib::Request const& request, httplib::Response const&) {
                std::lock_guard lock(m_mutex);
                m_paths.push_back(request.path);
            });
            // One request a connection, so that stopping waits for no idle
            // connection.
            m_server.set_keep_alive_max_count(1);
            m_port = m_server.bind_to_any_port("127.0.0.1");
            m_thread = std::thread([this] { m_server.listen_after_bind(); });
        }
        ~LocalServer()
        {
            // listen_after_bind() returns only after the stop, so joining first would wait
            // forever. The join also ends the thread's use of m_server before the members are
            // destroyed.
            m_server.stop();
            m_thread.join();
        }

        std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }
        // Returns a copy made under the lock, so the caller can compare it while the server goes
        // on appending.
        std::vector<std::string> paths() const
        {
            std::lock_guard lock(m_mutex);
            return m_paths;
        }
        std::vector<json> reports() const
        {
            std::lock_guard lock(m_mutex);
            return m_reports;
        }

    private:
        httplib::Server m_server;
        int m_port = 0;
        std::thread m_thread;
        mutable std::mutex m_mutex;
        std::vector<std::string> m_paths;
        std::vector<json> m_reports;
    };

    // A window whose page is the test page from the bundle, keeping every
    // message the page posts.
    class PageTest : public ::testing::Test {
    protected:
        // Where the page comes from. SetUp() asks for it, not the constructor, so an override in a
        // derived fixture takes effect and may use that fixture's own members.
        virtual decltype(PageSetup::source) source() const { return PageSetup::Bundle { gui_test::test_page_folder() }; }

        // The order matters: the handler is registered, and the registration waited for, before
        // the page exists, so the page cannot ask for a thumbnail too early. The test body starts
        // only after the page has reported "loaded".
        void SetUp() override
        {
            auto started = ResourceManager::start({ .ui_target = UiTarget::Bundled });
            m_resources.emplace(std::move(started.value().manager));
            m_resource_thread = std::move(started.value().thread);
            auto runtime = test_support::current_thread();
            auto handle = m_resources->handle();
            ASSERT_TRUE(runtime->block_on(handle.register_handler(std::make_shared<EchoHandler>())));

            m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 600);
            // The theme, root, version and scope given here come back in the page's "loaded"
            // report, and BundlePageRunsTheInitScript compares them literally; change both
            // together.
            PageSetup setup {
                source(),
                render_init_script(Theme::Dark, "page-test", "0.9.3", execution_scope::ExecutionScope::Dev),
                [this](std::string text) { m_messages.push_back(std::move(text)); },
                *m_resources,
            };
            m_view = WEBKIT_WEB_VIEW(create_page(std::move(setup)));
            gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
            gtk_widget_show_all(m_window);
            // wait_for() gives a null value when the report does not come in time, which is what
            // the assertion after it catches.
            m_loaded = wait_for("loaded");
            ASSERT_FALSE(m_loaded.is_null());
        }
        void TearDown() override
        {
            // The page was set up with the resource manager and with a callback into this fixture,
            // so it goes first, while both still exist, and the loop gets a moment to finish with
            // it. The manager is dropped before the join, which waits for its thread to end.
            gtk_widget_destroy(m_window);
            gui_test::spin_for(50ms);
            m_resources.reset();
            m_resource_thread.join();
        }

        // Runs `script` in the page and waits until it has run.
        void run(std::string const& script)
        {
            // The callback sets this flag from within the main loop, so the script has completed
            // when run() returns normally. A failed ASSERT here leaves run() but not the calling
            // test. Callers end their scripts with `null`, which makes that the script's value
            // instead of the result of its last call.
            bool done = false;
            evaluate_script(m_view, script, [&](Result<void> result) {
                EXPECT_TRUE(result) << result.error().to_string() << " in " << script;
                done = true;
            });
            ASSERT_TRUE(gui_test::spin_until([&] { return done; }));
        }

        // The messages from index `from` on, parsed.
        std::vector<json> parsed(std::size_t from = 0) const
        {
            std::vector<json> out;
            for (std::size_t i = from; i < m_messages.size(); ++i)
                out.push_back(json::parse(m_messages[i]));
            return out;
        }

        // The value of the next "test" report named `what` after index `from`.
        json wait_for(std::string const& what, std::size_t from = 0)
        {
            // Stays null if the wait runs out, so a report whose own value is null looks the same
            // to the caller. The messages are parsed afresh on each poll and the first match wins.
            // A test report must carry a "value" key, as reading a missing key of a const json is
            // undefined.
            json found;
            gui_test::spin_until([&] {
                for (auto const& message : parsed(from))
                    if (message.value("type", "") == "test" && message.value("what", "") == what) {
                        found = message["value"];
                        return true;
                    }
                return false;
            });
            return found;
        }

        // Navigates the view to `uri` past its navigation policy, as though
        // the policy let a document of another origin through.
        void load_past_the_policy(std::string const& uri)
        {
            // Each pass finds one handler that is still unblocked and blocks it, so the loop ends
            // when none is left. Nothing unblocks them again: from here on the view has no policy,
            // and checks that rely on refusals must come before this call.
            auto decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
            // Blocking by signal alone finds nothing: GLib blocks only
            // handlers matched by function, closure or data.
            while (auto handler = g_signal_handler_find(m_view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), decide, 0, nullptr, nullptr, nullptr))
                g_signal_handler_block(m_view, handler);
            webkit_web_view_load_uri(m_view, uri.c_str());
        }

        // Each script tries to leave the page for `target` (a web page of
        // another origin); every try is refused before a request leaves, and
        // the page stays where it is. A link click goes to the launcher: the
        // scripts the host runs count as the user's gestures.
        void expect_navigations_refused(std::string const& target, LocalServer const& server)
        {
            // Dumping the address as JSON yields a quoted and escaped string that can stand in the
            // scripts as a JavaScript literal.
            std::string const quoted = json(target).dump();
            std::string const refused = "WARN zevrat_window::window: Refused navigation to " + target;
            std::string const launched = "INFO zevrat_window::window: Link for the launcher: " + target;
            struct Case {
                std::string script;
                std::string const& line;
            };
            // The first four ways, which need no click, must be refused; the two link clicks, with
            // and without a new window as target, must be handed to the launcher.
            Case const cases[] = {
                { "location.href = " + quoted, refused },
                { "window.open(" + quoted + ")", refused },
                { "const f = document.createElement('iframe'); f.src = " + quoted + "; document.body.append(f)", refused },
                { "const form = document.createElement('form'); form.action = " + quoted
                        + "; form.method = 'post'; document.body.append(form); form.submit()",
                    refused },
                { "const a = document.createElement('a'); a.href = " + quoted + "; document.body.append(a); a.click()",
                    launched },
                { "const a = document.createElement('a'); a.href = " + quoted
                        + "; a.target = '_blank'; document.body.append(a); a.click()",
                    launched },
            };
            // Copied into a string because the view owns the text and may replace it when its
            // address changes.
            std::string const shown = webkit_web_view_get_uri(m_view);
            for (auto const& c : cases) {
                SCOPED_TRACE(c.script);
                // A fresh log for each case lets the count below be exactly one: a second line
                // from the same source, such as a refusal beside a launch, fails the case.
                test_support::CapturedLog log;
                // The braces keep each script's constants to itself. Two cases declare `a`, and
                // two such declarations at the top level of the same page would clash.
                run("{ " + c.script + " } null");
                EXPECT_TRUE(gui_test::spin_until([&] { return log.contains(c.line); }));
                EXPECT_EQ(log.count("zevrat_window::window"), 1u);
            }
            // Checked once after all the cases, since any request that got through would still be
            // in the list.
            EXPECT_EQ(server.paths(), std::vector<std::string> {});
            EXPECT_EQ(webkit_web_view_get_uri(m_view), shown);
        }

        // A document of another origin loaded into the view finds neither
        // `window.ipc` nor `window.zevrat`, and its messages, sent through
        // the raw handler, reach nobody.
        void expect_no_bridge_for(LocalServer const& server)
        {
            test_support::CapturedLog log;
            auto from = m_messages.size();
            auto probe = server.url("/probe.html");
            load_past_the_policy(probe);
            // The report travels over HTTP and the warning through the message handler, in no
            // fixed order, so both are waited for before anything is compared.
            ASSERT_TRUE(gui_test::spin_until([&] {
                return !server.reports().empty() && log.contains("WARN zevrat_window::window: Ignoring a page message from " + probe);
            }));
            EXPECT_EQ(server.reports(), std::vector { json::parse(R"({"ipc":"undefined","zevrat":"undefined"})") });
            // One warning, because the probe posts once through the raw handler and its second
            // post depends on `window.ipc`, which it must not find.
            EXPECT_EQ(log.count("Ignoring a page message"), 1u);
            EXPECT_EQ(m_messages.size(), from);
        }

        // The control requests posted from index `from` on.
        std::vector<json> controls(std::size_t from) const
        {
            // Strips the envelope: {"type":"control","message":{"type":"start-dragging"}} becomes
            // {"type":"start-dragging"}.
            std::vector<json> out;
            for (auto const& message : parsed(from))
                if (message.value("type", "") == "control")
                    out.push_back(message["message"]);
            return out;
        }

        // Optional so that SetUp() can start it and TearDown() can drop it at a chosen point,
        // ahead of joining the thread.
        std::optional<ResourceManager> m_resources;
        std::thread m_resource_thread;
        GtkWidget* m_window = nullptr;
        WebKitWebView* m_view = nullptr;
        // The raw texts in order of arrival. The list only grows during a test, so an index taken
        // earlier stays valid.
        std::vector<std::string> m_messages;
        json m_loaded;
    };

    TEST_F(PageTest, BundlePageRunsTheInitScript)
    {
        EXPECT_EQ(m_loaded,
            json::parse(R"({"platform":"windows","root":"page-test","version":"0.9.3","executionScope":"dev",
                "initialTheme":"dark","href":"zevrat://app/index.html"})"));
    }

    TEST_F(PageTest, NavigationsAwayFromTheBundleAreRefused)
    {
        // A running server that would serve the probe page, so an empty request list shows a
        // refusal and not a failed connection.
        LocalServer elsewhere;
        expect_navigations_refused(elsewhere.url("/probe.html"), elsewhere);
    }

    TEST_F(PageTest, ADocumentOfAnotherOriginGetsNoBridge)
    {
        LocalServer elsewhere;
        expect_no_bridge_for(elsewhere);
    }

    // The development target: the page comes from a server on one port, and
    // a server on another port of the same host is another origin.
    class DevPageTest : public PageTest {
    protected:
        // Safe to use m_dev here: the fixture is fully constructed before SetUp() runs. The
        // servers also outlive TearDown(), so the page is gone before they stop.
        decltype(PageSetup::source) source() const override { return PageSetup::Address { m_dev.url("/index.html") }; }

        LocalServer m_dev;
        LocalServer m_elsewhere;
    };

    TEST_F(DevPageTest, TheDevelopmentServersPageAloneGetsTheBridge)
    {
        EXPECT_EQ(m_loaded["href"], m_dev.url("/index.html"));
        // Must precede the bridge check, which blocks the view's navigation policy for good.
        expect_navigations_refused(m_elsewhere.url("/probe.html"), m_elsewhere);
        expect_no_bridge_for(m_elsewhere);
    }

    TEST_F(PageTest, PostedCommandsReachTheHostAsText)
    {
        auto from = m_messages.size();
        run(R"(window.zevrat.ipc.send({kind: "project.undo", scope: null}); null)");
        ASSERT_TRUE(gui_test::spin_until([&] { return m_messages.size() > from; }));
        // Compared as text and not as parsed JSON, so that key order and the explicit null count
        // too; parsed objects would be equal in any key order.
        EXPECT_EQ(m_messages[from], R"({"type":"ipc","message":{"kind":"project.undo","scope":null}})");
    }

    // Resource answers are cross-origin for the bundle's page: a success
    // passes the engine's origin check only with the bundle's origin in its
    // cross-origin header (which the page itself cannot read). An error
    // answer carries no headers at all, so the page sees a resource's failure
    // as a failed load, and the status of a failure of its own origin.
    TEST_F(PageTest, ResourceFetchesGetStatusTypeAndOrigin)
    {
        struct Case {
            std::string url;
            json expected;
        };
        // In the first case "%20" stays encoded in the parameter and "?size=2" does not show up
        // among the parameters.
        Case const cases[] = {
            { "zevrat://resource/thumbnail/p%201/m?size=2",
                json::parse(R"({"status":200,"type":"application/json","acao":null,"body":"thumbnail|p%201|m"})") },
            { "zevrat://resource/nothing/x", json::parse(R"({"error":true})") },
            { "zevrat://app/app.js",
                json { { "status", 200 }, { "type", "application/javascript; charset=utf-8" }, { "acao", nullptr },
                    { "body", test_support::read_file(gui_test::test_page_folder() / "app.js") } } },
            { "zevrat://app/missing.js",
                json::parse(R"({"status":404,"type":null,"acao":null,"body":"invalid protocol request. file not found"})") },
        };
        test_support::CapturedLog log;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.url);
            // Taken anew for each case, or wait_for() would return the report of the case before.
            // The fetch may still be under way when run() returns.
            auto from = m_messages.size();
            run("window.zevratTest.fetchReport(" + json(c.url).dump() + "); null");
            auto report = wait_for("fetch", from);
            // The page's error text is replaced by true, so the case asks only whether the load
            // failed and not how the failure was worded.
            if (report.contains("error"))
                report["error"] = true;
            EXPECT_EQ(report, c.expected);
        }
    }

    TEST_F(PageTest, ForwardsWaitForTheFirstListenerOnly)
    {
        auto from = m_messages.size();
        // 1 and 2 are sent before anyone listens and are held for the first listener; 3 reaches it
        // directly. The second listener joins after that and gets no backlog, so 4 is the only one
        // delivered to both, which makes five reports.
        run("window.zevrat.ipc.forward({n: 1}); window.zevrat.ipc.forward({n: 2}); window.zevratTest.listen();"
            "window.zevrat.ipc.forward({n: 3}); window.zevratTest.listenAgain(); window.zevrat.ipc.forward({n: 4}); null");
        std::vector<std::string> seen;
        gui_test::spin_until([&] {
            // Rebuilt on each poll, since the messages are read from the same index every time and
            // would otherwise be added twice.
            seen.clear();
            for (auto const& message : parsed(from))
                if (message.value("type", "") == "test")
                    seen.push_back(message["what"].get<std::string>() + ":" + message["value"]["n"].dump());
            return seen.size() >= 5;
        });
        std::vector<std::string> const expected
            = { "first-listener:1", "first-listener:2", "first-listener:3", "first-listener:4", "second-listener:4" };
        EXPECT_EQ(seen, expected);
    }

    TEST_F(PageTest, ViewTrackingReportsChangesAndAFinalEmptyUpdate)
    {
        auto from = m_messages.size();
        run(R"(window.zevrat.view.register("a", document.getElementById("view-a")); null)");
        ASSERT_TRUE(gui_test::spin_until([&] { return controls(from).size() >= 1; }));
        EXPECT_EQ(controls(from)[0],
            json::parse(R"({"type":"update-framebuffer-views","updates":[{"channel":"a","x":10,"y":20,"width":100,"height":50}]})"));

        // A sub-pixel move is a change although the rounded x stays 10.
        from = m_messages.size();
        run(R"(document.getElementById("view-a").style.left = "10.5px"; null)");
        ASSERT_TRUE(gui_test::spin_until([&] { return controls(from).size() >= 1; }));
        EXPECT_EQ(controls(from)[0]["updates"][0]["x"], 10);

        // Nothing changes: nothing is sent.
        from = m_messages.size();
        // Absence cannot be waited for, so the loop turns for a fixed time and the list must still
        // be empty.
        gui_test::spin_for(200ms);
        EXPECT_TRUE(controls(from).empty());

        run(R"(window.zevrat.view.unregister("a"); null)");
        ASSERT_TRUE(gui_test::spin_until([&] { return controls(from).size() >= 1; }));
        EXPECT_EQ(controls(from)[0], json::parse(R"({"type":"update-framebuffer-views","updates":[]})"));
        // The empty update must come once: more time passes before the count is checked, so that a
        // repeat would show.
        gui_test::spin_for(200ms);
        EXPECT_EQ(controls(from).size(), 1u);
        from = m_messages.size();
        run(R"(window.ipc.postMessage(JSON.stringify(
                 { type: "test", what: "timer", value: window.zevrat.view.viewUpdateInterval })); null)");
        EXPECT_EQ(wait_for("timer", from), nullptr);
    }

    TEST_F(PageTest, DragRegionsCountClicks)
    {
        run(R"(window.zevrat.drag.register(document.getElementById("drag")); null)");
        auto from = m_messages.size();
        // `detail` is the click count. A first left press starts a drag and a second toggles
        // maximize; a third left press and a press of button 2, the right one, send nothing. Four
        // events thus give two requests.
        run(R"(for (const [button, detail] of [[0, 1], [0, 2], [0, 3], [2, 1]]) {
                 document.getElementById("drag").dispatchEvent(
                     new MouseEvent("mousedown", { button, detail, bubbles: true, cancelable: true }));
               } null)");
        gui_test::spin_for(50ms);
        std::vector<json> const expected = { json::parse(R"({"type":"start-dragging"})"),
            json::parse(R"({"type":"toggle-maximize"})") };
        EXPECT_EQ(controls(from), expected);
    }

    TEST_F(PageTest, ShortcutsGoOnKeyUpWithAModifier)
    {
        run("window.zevrat.shortcut.register(); null");
        auto from = m_messages.size();
        // KeyA has no modifier, and ControlLeft is sent with no modifier flag set, so neither
        // counts. Ctrl with KeyZ gives one message for its keydown and keyup together.
        run(R"(for (const init of [{ code: "KeyA" }, { code: "KeyZ", ctrlKey: true }, { code: "ControlLeft" }]) {
                 window.dispatchEvent(new KeyboardEvent("keydown", { ...init, cancelable: true }));
                 window.dispatchEvent(new KeyboardEvent("keyup", { ...init, cancelable: true }));
               } null)");
        gui_test::spin_for(50ms);
        std::vector<json> const expected
            = { json::parse(R"({"type":"shortcut","ctrl":true,"shift":false,"meta":false,"alt":false,"code":"KeyZ"})") };
        EXPECT_EQ(controls(from), expected);
    }

    TEST_F(PageTest, FitContainerAsksForAClippedSize)
    {
        run(R"(window.zevrat.window.registerFitContainer(document.getElementById("fit")); null)");
        // Lets any request caused by the registration itself arrive before the index is taken, so
        // that it is not mistaken for an answer to the resize.
        gui_test::spin_for(100ms);
        auto from = m_messages.size();
        // Both sides exceed their limits, and each is cut on its own: 900 becomes 500 and 1000
        // becomes 800.
        run(R"(document.getElementById("fit").style.width = "900px";
               document.getElementById("fit").style.height = "1000px"; null)");
        ASSERT_TRUE(gui_test::spin_until([&] { return controls(from).size() >= 1; }));
        EXPECT_EQ(controls(from)[0], json::parse(R"({"type":"set-size","width":500,"height":800})"));

        from = m_messages.size();
        run(R"(document.getElementById("fit").style.width = "20px";
               document.getElementById("fit").style.height = "300px"; null)");
        gui_test::spin_for(200ms);
        EXPECT_TRUE(controls(from).empty());
    }

    TEST_F(PageTest, ResourceUrlsEncodeTheirParts)
    {
        auto from = m_messages.size();
        // The slash is encoded as %2F, so "a b/c" remains a single path segment. The "?" ends the
        // address even though no query is given.
        run(R"(window.zevratTest.url = window.zevrat.resource.getUrl("thumbnail", "a b/c");
               window.ipc.postMessage(JSON.stringify({ type: "test", what: "url", value: window.zevratTest.url })); null)");
        EXPECT_EQ(wait_for("url", from), "zevrat://resource/thumbnail/a%20b%2Fc?");
        from = m_messages.size();
        // The script catches the error itself and posts its text, so that the message can be
        // compared and the script still completes normally.
        run(R"(try { window.zevrat.resource.getUrl(""); } catch (error) {
                 window.ipc.postMessage(JSON.stringify({ type: "test", what: "thrown", value: error.message })); } null)");
        EXPECT_EQ(wait_for("thrown", from), "Tag is required");
    }

}
}
