// The typed side of the page bridge: the page's texts read as commands or
// control packets, and the events for a page written as sorted JSON, patch
// lists sharing their texts.

#include "process/main/runtime/actors/window/page_bridge.hpp"
#include "process/main/runtime/actors/window/sorted_json.hpp"

#include "../../../../bench/common/large_store.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zevrat::process::main::runtime::actors::window {
namespace {

    namespace wm = zevrat::window;
    using wm::testing::describe_packet;
    using wm::event_loop_queue;

    // One posted text from window 2: the single log line it leaves (empty:
    // none), the packet it posts (empty: none) and the command it publishes
    // (its kind's dotted name and the window it is stamped with; empty: none).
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
        { "shortcut keeps its turn among the page's commands",
            R"({"type":"control","message":{"type":"shortcut","ctrl":true,"shift":false,"meta":false,"alt":true,"code":"KeyS"}})",
            "", "", "chord KeyS true false false true" },
        { "frame views",
            R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"a","x":-1,"y":2,"width":3,"height":4}]}})",
            "", "UpdateFramebufferViews(2, 1)", "" },
        { "stale snapshot", R"({"type":"control","message":{"type":"stale-snapshot"}})", "", "StaleSnapshot(2)", "" },
        { "close", R"({"type":"control","message":{"type":"close"}})", "", "Close(2)", "" },
        { "start dragging", R"({"type":"control","message":{"type":"start-dragging"}})", "", "StartDragging(2)", "" },
        { "command with a source window of its own",
            R"({"type":"ipc","message":{"kind":{"kind":"request.undo"},"source_window":7}})", "", "",
            "request.undo 2" },
        { "command without source window", R"({"message":{"kind":{"kind":"request.exit"}},"type":"ipc"})", "", "",
            "request.exit 2" },
    };

    TEST(PageBridge, EachTextHasItsOneOutcome)
    {
        for (auto const& c : page_cases) {
            SCOPED_TRACE(c.name);
            auto [proxy, queue] = event_loop_queue();
            auto [messages, receiver] = rt::unbounded<wm::PageMessage>();
            test_support::CapturedLog log(log::Level::Debug);
            auto reader = std::make_shared<wm::PageReader const>(read_page_text);
            handle_page_message(wm::PageMessageContext { proxy, messages, 2, reader }, c.text);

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
                auto& message = *published;
                EXPECT_EQ(message.window, 2u);
                EXPECT_EQ(message.text, c.text);
                if (c.command.starts_with("chord")) {
                    EXPECT_FALSE(page_command(message));
                    auto chord = page_shortcut(message);
                    ASSERT_TRUE(chord);
                    EXPECT_EQ(fmt::format("chord {} {} {} {} {}", chord->code, chord->ctrl, chord->shift, chord->meta,
                                  chord->alt),
                        c.command);
                    continue;
                }
                EXPECT_FALSE(page_shortcut(message));
                // Read again by the actor: stamped with the page's window.
                auto command = page_command(message);
                ASSERT_TRUE(command);
                EXPECT_EQ(fmt::format("{} {}", command->kind.name(), *command->source_window), c.command);
            }
        }
    }

    // A text above the limit is refused unread, in one log line that gives
    // its size and not its contents; the page's next text goes through.
    TEST(PageBridge, ATextAboveTheLimitIsRefusedUnread)
    {
        auto [proxy, queue] = event_loop_queue();
        auto [messages, receiver] = rt::unbounded<wm::PageMessage>();
        test_support::CapturedLog log(log::Level::Debug);
        auto reader = std::make_shared<wm::PageReader const>(read_page_text);
        wm::PageMessageContext context { proxy, messages, 2, reader };
        std::string const head = R"({"type":"ipc","message":{"kind":{"kind":"project.name.update","name":")";
        std::string const tail = R"("}}})";
        for (std::size_t size : { page_text_limit + 1, std::size_t(100) * 1024 * 1024 }) {
            SCOPED_TRACE(size);
            std::string text = head + std::string(size - head.size() - tail.size(), 'x') + tail;
            handle_page_message(context, text);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0],
                fmt::format("ERROR zevrat_window::ipc: Refused an IPC message of {} bytes from window 2: the limit is "
                            "16777216 bytes",
                    size));
            EXPECT_FALSE(receiver.try_recv().has_value());
            EXPECT_FALSE(page_command(wm::PageMessage { 2, text }));
            log.clear();
        }
        // Right at the limit the text is read: this one is no JSON.
        handle_page_message(context, std::string(page_text_limit, 'x'));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with("ERROR zevrat_window::ipc: Failed to parse IPC request: "));
        log.clear();
        handle_page_message(context, R"({"type":"ipc","message":{"kind":{"kind":"request.exit"}}})");
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(receiver.try_recv().has_value());
        EXPECT_TRUE(queue.drain().empty());
    }

    std::string script_of(MainEventPayload const& payload)
    {
        return wm::forward_ipc_script(main_event_json(payload).value());
    }

    TEST(PageBridgeEvents, ScriptsAreCompactWithSortedKeys)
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
    TEST(PageBridgeEvents, SnapshotKeysAreSortedAtEveryDepth)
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
    TEST(PageBridgeEvents, SortedMembersMatchTheSortedText)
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
    TEST(PageBridgeEvents, KeysAreSortedInPlaceAsParsingSortsThem)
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

    // Copies of the page events lend each other the text of a patch list they wrote,
    // but only for the same records: the same sequence numbers and the very
    // same shared patches. A list that merely looks alike gets its own text,
    // also once many other lists have been written in between.
    TEST(PageEvents, PatchListsShareTheirTextOnlyWhenTheSame)
    {
        PageEvents handle;
        auto other_copy = handle;
        auto patch = [](double duration) {
            store::ClipPatch clip;
            clip.duration.emplace(duration);
            return std::make_shared<store::GenericPatch const>(store::PatchKind(clip), store::Scope(store::RootScope {}));
        };
        auto text_of = [](PageEvents const& sender, std::vector<store::GenericPatchRecord> const& records) {
            auto packet = sender.packet(3, main_event::StorePatch { records }).value();
            auto& message = std::get<wm::packet::SendIpcMessage>(packet);
            EXPECT_EQ(message.window, WindowId(3));
            return std::string(message.payload.text());
        };
        auto first = patch(1);
        std::vector<store::GenericPatchRecord> const sent { { 7, first }, { 8, patch(2) } };
        EXPECT_EQ(text_of(handle, sent), main_event_json(main_event::StorePatch { sent }).value());
        std::vector<store::GenericPatchRecord> const alike[] = {
            { { 7, first }, { 8, patch(3) } },
            { { 7, patch(1) }, { 8, sent[1].patch } },
            { { 9, first }, { 8, sent[1].patch } },
            { { 7, first } },
            {},
        };
        for (auto const& records : alike)
            EXPECT_EQ(text_of(other_copy, records), main_event_json(main_event::StorePatch { records }).value());
        for (std::uint32_t i = 0; i < 2500; ++i) {
            std::vector<store::GenericPatchRecord> records { { i, patch(i) } };
            EXPECT_EQ(text_of(i % 2 ? handle : other_copy, records),
                main_event_json(main_event::StorePatch { records }).value());
        }
        EXPECT_EQ(text_of(other_copy, sent), main_event_json(main_event::StorePatch { sent }).value());
    }

    // The kept texts stay within their byte budget (4 MiB): a list whose text
    // would pass it is written anew for each window, and a list that takes
    // over a slot frees the budget its old text held. A text above 64 KiB is
    // never kept. Each window's text stays right either way.
    TEST(PageEvents, PatchTextsStayWithinTheirByteBudget)
    {
        PageEvents handle;
        auto other_copy = handle;
        store::ClipPatch clip;
        clip.duration.emplace(1.5);
        auto shared_patch = std::make_shared<store::GenericPatch const>(store::PatchKind(clip), store::Scope(store::RootScope {}));
        // `count` records from sequence `first`; six-digit sequences keep
        // every list of one count the same length.
        auto list = [&](std::uint32_t first, std::size_t count) {
            std::vector<store::GenericPatchRecord> records;
            for (std::uint32_t i = 0; i < count; ++i)
                records.push_back({ first + i, shared_patch });
            return records;
        };
        auto text_size = [](std::vector<store::GenericPatchRecord> const& records) {
            return main_event_json(main_event::StorePatch { records }).value().size();
        };
        // Whether a second copy is lent the first copy's text.
        auto shared = [&](std::vector<store::GenericPatchRecord> const& records) {
            auto expected = main_event_json(main_event::StorePatch { records }).value();
            auto packet_of = [&](PageEvents const& sender) {
                auto packet = sender.packet(1, main_event::StorePatch { records }).value();
                return std::get<wm::packet::SendIpcMessage>(std::move(packet)).payload;
            };
            auto a = packet_of(handle);
            auto b = packet_of(other_copy);
            EXPECT_EQ(a.text(), expected);
            EXPECT_EQ(b.text(), expected);
            return a.shares_text_with(b);
        };
        constexpr std::uint32_t base = 100000; // slot 672
        auto per_record = text_size(list(base, 2)) - text_size(list(base, 1));
        std::size_t count = (60000 - text_size(list(base, 1))) / per_record + 1;
        std::size_t size = text_size(list(base, count));
        ASSERT_LE(size, std::size_t(64) << 10);
        std::size_t fit = (std::size_t(4) << 20) / size;

        for (std::uint32_t k = 0; k < fit + 2; ++k)
            EXPECT_EQ(shared(list(base + k, count)), k < fit) << "list " << k << " of " << fit << " that fit";
        // A list taking over the first one's slot takes over its budget too;
        // the budget is still full for a list in a slot of its own.
        EXPECT_TRUE(shared(list(base + 1024, count)));
        EXPECT_FALSE(shared(list(base + fit + 2, count)));

        auto large = list(base + 500, 2 * count);
        ASSERT_GT(text_size(large), std::size_t(64) << 10);
        EXPECT_FALSE(shared(large));
    }

}
}
