#include <zevrat/window/ipc.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include "sorted_json.hpp"

#include "../../../../bench/common/large_store.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zevrat::window {
namespace {

    using testing::describe_packet;

    // One posted text from window 2: the single log line it leaves (empty:
    // none), the packet it posts (empty: none) and the command it publishes
    // (its kind's dotted name and its own source_window; empty: none).
    struct PageCase {
        std::string_view name;
        std::string_view text;
        std::string_view log;
        std::string_view packet;
        std::string_view command;
    };

    constexpr PageCase page_cases[] = {
        { "control request", R"({"type":"control","message":{"type":"minimize"}})", "", "Minimize(2)", "" },
        { "members in any order, unknown ones ignored",
            R"({"message":{"extra":1,"type":"toggle-maximize"},"x":[],"type":"control"})", "", "ToggleMaximize(2)",
            "" },
        { "empty body", "", "ERROR zevrat_window::ipc: Failed to parse IPC request: ", "", "" },
        { "text after the document", R"({"type":"control","message":{"type":"close"}} x)",
            "ERROR zevrat_window::ipc: Failed to parse IPC request: ", "", "" },
        { "unknown message type", R"({"type":"other","message":{}})",
            "ERROR zevrat_window::ipc: Failed to parse IPC request: ", "", "" },
        { "command without kind", R"({"type":"ipc","message":{"scope":null}})",
            "ERROR zevrat_window::ipc: Failed to parse IPC message: ", "", "" },
        { "fractional size", R"({"type":"control","message":{"type":"set-size","width":300.5,"height":200}})",
            "ERROR zevrat_window::ipc: Failed to parse IPC request: ", "", "" },
        { "negative size", R"({"type":"control","message":{"type":"set-size","width":-1,"height":200}})",
            "ERROR zevrat_window::ipc: Failed to parse IPC request: ", "", "" },
        { "size", R"({"type":"control","message":{"type":"set-size","width":300,"height":200}})", "",
            "SetSize(2, 300, 200)", "" },
        { "minimum size", R"({"type":"control","message":{"type":"set-min-size","width":10,"height":20}})", "",
            "SetMinSize(2, 10, 20)", "" },
        { "shortcut goes without a window",
            R"({"type":"control","message":{"type":"shortcut","ctrl":true,"shift":false,"meta":false,"alt":true,"code":"KeyS"}})",
            "", "Shortcut(KeyS, true, false, false, true)", "" },
        { "frame views",
            R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"a","x":-1,"y":2,"width":3,"height":4}]}})",
            "", "UpdateFramebufferViews(2, 1)", "" },
        { "stale snapshot", R"({"type":"control","message":{"type":"stale-snapshot"}})", "", "StaleSnapshot(2)", "" },
        { "close", R"({"type":"control","message":{"type":"close"}})", "", "Close(2)", "" },
        { "start dragging", R"({"type":"control","message":{"type":"start-dragging"}})", "", "StartDragging(2)", "" },
        { "command keeps its own source window",
            R"({"type":"ipc","message":{"kind":{"kind":"request.undo"},"source_window":7}})", "", "",
            "request.undo 7" },
        { "command without source window", R"({"message":{"kind":{"kind":"request.exit"}},"type":"ipc"})", "", "",
            "request.exit none" },
    };

    TEST(PageMessage, EachTextHasItsOneOutcome)
    {
        for (auto const& c : page_cases) {
            SCOPED_TRACE(c.name);
            auto [proxy, queue] = event_loop_queue();
            auto [commands, receiver] = rt::broadcast<PageCommand>(8);
            test_support::CapturedLog log(log::Level::Debug);
            handle_page_message(PageMessageContext { proxy, commands, 2 }, c.text);

            auto lines = log.lines();
            if (c.log.empty()) {
                EXPECT_TRUE(lines.empty()) << lines.front();
            } else {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].substr(0, c.log.size()), c.log);
            }
            auto posted = queue.drain();
            if (c.packet.empty()) {
                EXPECT_TRUE(posted.empty());
            } else {
                ASSERT_EQ(posted.size(), 1u);
                EXPECT_EQ(describe_packet(posted[0].packet), c.packet);
            }
            auto published = receiver.try_recv();
            if (c.command.empty()) {
                EXPECT_FALSE(published.has_value());
            } else {
                ASSERT_TRUE(published.has_value());
                auto& command = std::get<PageCommand>(*published);
                EXPECT_EQ(command.window_id, 2u);
                auto source = command.command.source_window;
                EXPECT_EQ(fmt::format("{} {}", command.command.kind.name(), source ? std::to_string(*source) : "none"),
                    c.command);
            }
        }
    }

    // The page keeps working when nobody listens and when the loop has ended:
    // each failure is one error line and nothing else.
    TEST(PageMessage, FailuresToDeliverAreLoggedOnce)
    {
        auto [proxy, queue] = event_loop_queue();
        auto [commands, receiver] = rt::broadcast<PageCommand>(8);
        auto dropped = std::move(receiver);
        {
            auto gone = std::move(dropped);
        }
        (void)queue.close();
        PageMessageContext context { proxy, commands, 2 };
        test_support::CapturedLog log(log::Level::Debug);
        handle_page_message(context, R"({"type":"ipc","message":{"kind":{"kind":"request.exit"}}})");
        handle_page_message(context, R"({"type":"control","message":{"type":"minimize"}})");
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> { "ERROR zevrat_window::ipc: Failed to send IPC message: channel closed",
                "ERROR zevrat_window::ipc: Failed to forward IPC request: event loop closed" }));
    }

    std::string script_of(MainEventPayload const& payload)
    {
        return forward_ipc_script(main_event_json(payload).value());
    }

    TEST(MainEvent, ScriptsAreCompactWithSortedKeys)
    {
        EXPECT_EQ(script_of(main_event::HistoryUpdate { "p", 2, 0 }),
            R"(window.zevrat.ipc.forward({"kind":"HistoryUpdate","project_id":"p","redo":0,"undo":2}))");
        EXPECT_EQ(script_of(main_event::AudioStatsUpdate { "mic", std::numeric_limits<float>::quiet_NaN() }),
            R"(window.zevrat.ipc.forward({"kind":"AudioStatsUpdate","peak":null,"source_id":"mic"}))");
        EXPECT_EQ(script_of(main_event::AudioStatsUpdate { "mic", -std::numeric_limits<float>::infinity() }),
            R"(window.zevrat.ipc.forward({"kind":"AudioStatsUpdate","peak":null,"source_id":"mic"}))");
        // Widened, not rounded through text: 0.1f is not 0.1.
        EXPECT_EQ(script_of(main_event::AudioStatsUpdate { "m", 0.1f }),
            R"(window.zevrat.ipc.forward({"kind":"AudioStatsUpdate","peak":0.10000000149011612,"source_id":"m"}))");
    }

    // Every object of the snapshot, however deep, holds its keys in byte
    // order, while the store's own writer keeps declaration order.
    TEST(MainEvent, SnapshotKeysAreSortedAtEveryDepth)
    {
        store::Store store;
        store.patch_sequence = 3;
        auto script = script_of(main_event::StoreSnapshot { store });
        std::string const prefix = "window.zevrat.ipc.forward(";
        ASSERT_EQ(script.substr(0, prefix.size()), prefix);
        ASSERT_EQ(script.back(), ')');
        auto text = script.substr(prefix.size(), script.size() - prefix.size() - 1);
        EXPECT_EQ(text, R"({"kind":"StoreSnapshot","snapshot":)" + json::to_text(store::store_to_value(store)) + "}");
        // The store's declaration order is root, then patch_sequence.
        EXPECT_NE(text.find(R"("snapshot":{"patch_sequence":3,"root":{)"), std::string::npos);
        // Parsing sorts every object: a sorted text comes back unchanged.
        EXPECT_EQ(json::to_text(json::parse(text).value()), text);
    }

    // The codecs' sorted members give, byte for byte, what the store's writer
    // gives with its keys sorted afterwards, on a store of every depth and on
    // patches; and they need no sorting afterwards.
    TEST(MainEvent, SortedMembersMatchTheSortedText)
    {
        bench::LargeStoreShape shape { 2, 3, 4, 2, 50 };
        store::ClipPatch clip;
        clip.duration.emplace(2.5);
        store::RecorderPatch recorder;
        recorder.active_take.emplace(std::nullopt);
        store::ClipScope scope;
        scope.clip_id = "c";
        scope.project_id = "p";
        scope.scene_id = "s";
        scope.take_id = "t";
        store::PatchRecords records {
            { 7, std::make_shared<store::GenericPatch const>(store::PatchKind(clip), store::Scope(scope)) },
            { 8, std::make_shared<store::GenericPatch const>(store::PatchKind(recorder), store::Scope(store::RootScope {})) },
        };
        MainEventPayload const payloads[] = {
            main_event::StoreSnapshot { bench::build_large_store(shape, true) },
            main_event::StoreSnapshot { bench::build_large_store(shape, false) },
            main_event::StorePatch { records },
            main_event::HistoryUpdate { "p", 2, 0 },
        };
        for (auto const& payload : payloads) {
            SCOPED_TRACE(payload.index());
            std::string written;
            json::TextSink plain(written);
            json::Codec<MainEventPayload>::write(plain, payload);
            detail::sort_object_keys(written);
            std::string sorted;
            json::TextSink sink(sorted, json::KeyOrder::Sorted);
            json::Codec<MainEventPayload>::write(sink, payload);
            EXPECT_TRUE(sink.keys_in_order());
            EXPECT_EQ(sorted, written);
            EXPECT_EQ(main_event_json(payload).value(), written);
        }
    }

    // Putting keys in order in place gives what parsing (which sorts every
    // object) and writing again gives, whatever the nesting.
    TEST(MainEvent, KeysAreSortedInPlaceAsParsingSortsThem)
    {
        constexpr std::string_view texts[] = {
            R"({})",
            R"([])",
            R"({"b":1,"a":2})",
            R"({"a":1,"b":{"d":[{"z":1,"y":"}"},3],"c":null},"aa":"x,\"y"})",
            R"([{"k":{"b":[],"a":{}}},{"b":true,"a":false}])",
            R"({"text":"w","start":0.3,"end":0.55})",
            // An escape sorts as the character it stands for: ! " #.
            R"({"x#":1,"x\"":2,"x!":3,"\n":4})",
            R"({"é":1,"z":2,"a":{"c":"\"","b":"\\"}})",
        };
        for (auto text : texts) {
            SCOPED_TRACE(text);
            std::string sorted(text);
            detail::sort_object_keys(sorted);
            EXPECT_EQ(sorted, json::to_text(json::parse(text).value()));
        }
    }

}
}
