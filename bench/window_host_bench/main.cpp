// Prints, under an Xvfb server of its own:
// - the time a page takes to fetch 500 bundle files through the scheme, beside
//   the same files from a local HTTP server (goal: within 1.5x);
// - a page-to-host-to-page round trip (a posted message answered by a script
//   evaluation), beside an empty script evaluation's round trip (goal: 2x).

#include "../common/bench_main.hpp"

#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/window/page.hpp>
#include <zevrat/window/resource.hpp>

#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace window_host_bench {

using namespace zevrat;
using namespace zevrat::window;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int file_count = 500;
constexpr int round_trips = 500;

// Runs GTK main loop iterations on the calling thread until `done` holds, so the callbacks that
// make it true run inside this call. With TRUE an iteration sleeps until a source is ready. After
// 120 s it returns just as it does on success, and callers have to look at their own state.
void spin_until(std::function<bool()> const& done)
{
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done() && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
}

// The 500 in `fetchAll` has to match `file_count`, because the script text is fixed. `pingLoop`
// keeps one ping in flight: each `pong` call lowers `left` and posts the next ping. With count 2,
// the first pong leaves 1 and pings again, the second leaves 0 and posts "pinged".
std::string const page_script = R"js(
window.fetchAll = async (base) => {
  const start = performance.now();
  const names = [];
  for (let i = 0; i < 500; i++) names.push(`${base}/files/f${i}.js`);
  const bodies = await Promise.all(names.map(async (n) => (await fetch(n)).text()));
  const bytes = bodies.reduce((sum, b) => sum + b.length, 0);
  window.ipc.postMessage(JSON.stringify({ what: "fetched", ms: performance.now() - start, bytes }));
};
window.pingLoop = (count) => {
  let left = count;
  const start = performance.now();
  window.pong = () => {
    if (--left === 0) {
      window.ipc.postMessage(JSON.stringify({ what: "pinged", ms: performance.now() - start }));
      return;
    }
    window.ipc.postMessage("ping");
  };
  window.ipc.postMessage("ping");
};
window.ipc.postMessage(JSON.stringify({ what: "ready" }));
)js";

}

} // namespace window_host_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace window_host_bench;
    test_support::VirtualDisplay display;
    // Has to come before `gtk_init_check`, which opens the display named by the process
    // environment.
    display.apply_to_this_process();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    register_scheme();

    test_support::TempDir bundle("zevrat-bench-bundle");
    // Each file is one JavaScript comment line of 3 + 4096 + 1 = 4100 bytes, so a complete fetch
    // reports 2050000 in `bytes`.
    std::string body(4096, 'x');
    for (int i = 0; i < file_count; ++i)
        test_support::write_file(bundle / fmt::format("files/f{}.js", i), "// " + body + "\n");
    test_support::write_file(bundle / "index.html", "<!doctype html><html><body>bench</body></html>");

    httplib::Server server;
    // The page does not come from this server's origin, so without this header its `fetch` calls
    // would be rejected.
    server.set_default_headers({ { "Access-Control-Allow-Origin", "*" } });
    server.set_mount_point("/", bundle.path().string());
    // Binding here makes the port known before the thread enters the blocking accept loop.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread server_thread([&] { server.listen_after_bind(); });

    auto started = ResourceManager::start({ .ui_target = UiTarget::Bundled });
    auto resources = started.value().manager;
    started.value().thread.detach();

    std::string last;
    // Captured by reference because the handler is built before the view exists. Only a "ping"
    // uses it, and pings start with `pingLoop`, long after the assignment.
    WebKitWebView* view = nullptr;
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    PageSetup setup {
        PageSetup::Bundle { bundle.path() },
        page_script,
        [&](std::string text) {
            if (text == "ping")
                evaluate_script(view, "window.pong()");
            else
                last = std::move(text);
        },
        resources,
    };
    view = WEBKIT_WEB_VIEW(create_page(std::move(setup)));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    spin_until([&] { return last.find("ready") != std::string::npos; });

    // Clears `last` first, otherwise the previous round's "fetched" would end the wait at once.
    // The result is the page's JSON text, or empty if nothing arrives before the deadline.
    auto run_page = [&](std::string const& script, std::string_view what) {
        last.clear();
        evaluate_script(view, script);
        spin_until([&] { return last.find(what) != std::string::npos; });
        return last;
    };
    for (int round = 0; round < 3; ++round) {
        auto scheme = run_page("window.fetchAll('zevrat://app'); null", "fetched");
        auto http = run_page(fmt::format("window.fetchAll('http://127.0.0.1:{}'); null", port), "fetched");
        std::printf("fetch %d files (round %d): scheme %s | http %s\n", file_count, round, scheme.c_str(), http.c_str());
    }

    auto pinged = run_page(fmt::format("window.pingLoop({}); null", round_trips), "pinged");
    std::printf("page->host->page x%d: %s\n", round_trips, pinged.c_str());
    auto start = Clock::now();
    // Each evaluation waits for the one before, as the pings do. The printed figure is the total:
    // 250.0 would mean 0.5 ms per trip.
    for (int i = 0; i < round_trips; ++i) {
        bool done = false;
        evaluate_script(view, "null", [&](Result<void>) { done = true; });
        spin_until([&] { return done; });
    }
    auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("empty evaluate round trip x%d: {\"ms\":%.1f}\n", round_trips, ms);

    // The view goes with its window while the locals its message handler refers to are still
    // alive.
    gtk_widget_destroy(window);
    // Must precede the join, since `listen_after_bind` returns only once the server is stopped.
    server.stop();
    server_thread.join();
    return 0;
}
