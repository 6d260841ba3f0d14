// picker_bench: what one region change costs the picker with 1 to 4
// monitors: from the moment an UpdateRegion that page 0 posted has reached the
// host (the bench's handler runs right after the picker's own, which has
// applied it and sent the pushes by then) to the moment every page has run
// the state it pushes (each page
// reports through a message handler of the bench's own), beside an empty
// script round trip to the same pages (each runs a script that only reports
// back the same way). Goal: the update within 1.5x the round trip.
//
// It starts its own Xvfb (3840x1080, n monitors of 960x1080 set with
// xrandr). Usage: picker_bench [rounds]

#include "../common/bench_main.hpp"
#include "../common/timing.hpp"

#include <zevrat/screen_picker/testing/run.hpp>
#include <zevrat/test_support/gtk_display.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace picker_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;

namespace {

    // Replaces the server's monitors with `count` side by side.
    bool set_monitors(int count)
    {
        std::string command = "for m in $(xrandr --listmonitors | awk 'NR>1 {print $2}' | tr -d '+*'); do "
                              "xrandr --delmonitor $m; done";
        for (int i = 0; i < count; ++i)
            command += fmt::format("; xrandr --setmonitor B-{} 960/254x1080/286+{}+0 {}", i + 1, i * 960,
                i == 0 ? "screen" : "none");
        return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    struct Bench {
        std::vector<screen_picker::PickerPage> pages;
        int reports = 0;
        Clock::time_point posted;
        bool update_arrived = false;

        std::set<int> ready;

        // A page's report: 0 for a state or a round trip, 100 + its id once
        // it is ready.
        static void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
        {
            auto& bench = *static_cast<Bench*>(data);
            int value = jsc_value_to_int32(webkit_javascript_result_get_js_value(result));
            if (value >= 100)
                bench.ready.insert(value - 100);
            else
                ++bench.reports;
        }
        static void on_ipc(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
        {
            auto& bench = *static_cast<Bench*>(data);
            bench.posted = Clock::now();
            bench.update_arrived = true;
        }

        void evaluate(WebKitWebView* view, std::string const& script)
        {
            webkit_web_view_evaluate_javascript(
                view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
        }

        bool wait_reports(int count)
        {
            return test_support::spin_until([&] { return reports >= count; }, std::chrono::seconds(5));
        }
    };

    // Medians in milliseconds of `rounds` updates and round trips.
    std::pair<double, double> measure(int windows, int rounds)
    {
        std::pair<double, double> out { -1, -1 };
        if (!set_monitors(windows)) {
            fmt::print(stderr, "picker_bench: cannot set {} monitors\n", windows);
            return out;
        }
        Bench bench;
        auto result = screen_picker::run_picker(screen_picker::mode::Region {},
            [&](std::vector<screen_picker::PickerPage> const& pages) {
                bench.pages = pages;
                for (auto const& page : pages) {
                    auto* content = webkit_web_view_get_user_content_manager(page.view);
                    webkit_user_content_manager_register_script_message_handler(content, "bench");
                    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(&Bench::on_report), &bench);
                }
                g_signal_connect(webkit_web_view_get_user_content_manager(pages[0].view),
                    "script-message-received::ipc", G_CALLBACK(&Bench::on_ipc), &bench);
                g_idle_add(
                    [](gpointer data) -> gboolean {
                        auto& [bench, rounds, out] = *static_cast<std::tuple<Bench*, int, std::pair<double, double>*>*>(data);
                        // Every page ready (its document committed and its app
                        // showing the editor, so the app took the states that
                        // came before it), each reporting the states it runs; a
                        // script run before then is lost, so ask again.
                        int n = int(bench->pages.size());
                        while (int(bench->ready.size()) < n) {
                            for (auto const& page : bench->pages)
                                bench->evaluate(page.view,
                                    "if (document.querySelector('#root .region-editor')) {"
                                    " if (!window.benched) { window.benched = true;"
                                    " window.stateManager.addStateListener(() => window.webkit.messageHandlers.bench.postMessage(0)); }"
                                    " window.webkit.messageHandlers.bench.postMessage(100 + window.WINDOW_ID); }");
                            test_support::spin_until([&] { return int(bench->ready.size()) >= n; }, std::chrono::milliseconds(200));
                        }
                        std::vector<double> updates, trips;
                        for (int round = 0; round < rounds; ++round) {
                            bench->reports = 0;
                            bench->update_arrived = false;
                            bench->evaluate(bench->pages[0].view,
                                fmt::format("window.ipc.postMessage('{{\"kind\":\"UpdateRegion\",\"region\":"
                                            "{{\"window_id\":0,\"x\":{},\"y\":10,\"width\":300,\"height\":200}}}}')",
                                    10 + round % 100));
                            if (!bench->wait_reports(n)) {
                                fmt::print(stderr, "picker_bench: round {}: {} of {} pages saw the update\n", round, bench->reports, n);
                                continue;
                            }
                            updates.push_back(std::chrono::duration<double, std::milli>(Clock::now() - bench->posted).count());

                            bench->reports = 0;
                            auto start = Clock::now();
                            for (auto const& page : bench->pages)
                                bench->evaluate(page.view, "window.webkit.messageHandlers.bench.postMessage(0)");
                            if (!bench->wait_reports(n))
                                continue;
                            trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                        }
                        if (!updates.empty() && !trips.empty())
                            *out = { bench::median(updates), bench::median(trips) };
                        bench->evaluate(bench->pages[0].view, "window.ipc.postMessage('{\"kind\":\"Cancel\"}')");
                        return G_SOURCE_REMOVE;
                    },
                    new std::tuple<Bench*, int, std::pair<double, double>*>(&bench, rounds, &out));
            });
        if (!result)
            fmt::print(stderr, "picker_bench: {}\n", result.error().to_string());
        return out;
    }

}

}

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace picker_bench;
    int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    test_support::VirtualDisplay display({ 3840, 1080 });
    display.apply_to_this_process();
    if (!gtk_init_check(nullptr, nullptr)) {
        fmt::print(stderr, "picker_bench: GTK cannot open {}\n", display.name());
        return 1;
    }
    fmt::print("windows  update p50 ms  round trip p50 ms  ratio (goal <= 1.5)\n");
    std::fflush(stdout);
    for (int windows = 1; windows <= 4; ++windows) {
        auto [update, trip] = measure(windows, rounds);
        fmt::print("{:7}  {:13.3f}  {:17.3f}  {:5.2f}\n", windows, update, trip, trip > 0 ? update / trip : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
