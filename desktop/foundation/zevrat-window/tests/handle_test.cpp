#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zevrat::window {
namespace {

    // Packets are move-only: no initializer lists of them.
    template<typename... Packets> std::vector<WindowManagerPacket> packets_of(Packets... packets)
    {
        std::vector<WindowManagerPacket> out;
        (out.emplace_back(std::move(packets)), ...);
        return out;
    }

    template<typename... Packets> std::vector<PacketEnvelope> envelopes_of(Packets... packets)
    {
        std::vector<PacketEnvelope> out;
        for (auto& packet : packets_of(std::move(packets)...))
            out.push_back({ std::move(packet), {} });
        return out;
    }

    TEST(WindowOptions, DefaultIsADecoratedWindowShowingContent)
    {
        WindowOptions options;
        EXPECT_EQ(options.title, "Window");
        auto* html = std::get_if<UiLocation::Html>(&options.location.value);
        ASSERT_NE(html, nullptr);
        EXPECT_EQ(html->html, "content");
        EXPECT_FALSE(options.transparency || options.root || options.min_size || options.size || options.position);
        EXPECT_FALSE(options.always_on_top || options.exclude_from_capture);
        EXPECT_TRUE(options.maximizable && options.resizable);
    }

    // Packets from several threads reach the loop whole, each poster's in its
    // own order; the loop is woken when a packet finds the queue empty.
    TEST(EventLoopQueue, KeepsEachPostersOrderAndWakesWhenEmpty)
    {
        auto [proxy, queue] = event_loop_queue();
        std::atomic<int> wakes = 0;
        queue.set_wake([&] { ++wakes; });
        constexpr int per_thread = 500;
        std::vector<std::thread> threads;
        for (WindowId poster = 0; poster < 4; ++poster)
            threads.emplace_back([&, poster] {
                for (int i = 0; i < per_thread; ++i)
                    EXPECT_FALSE(proxy.post({ packet::SetSize { poster, std::uint32_t(i), 0 }, {} }));
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(wakes.load(), 1);
        std::uint32_t next[4] = {};
        auto drained = queue.drain();
        EXPECT_FALSE(proxy.post({ packet::Exit {}, {} }));
        EXPECT_EQ(wakes.load(), 2);
        ASSERT_EQ(drained.size(), 4u * per_thread);
        (void)queue.drain();
        // Many posted at once wake the loop once, and none not at all.
        EXPECT_TRUE(proxy.post_all({}).empty());
        EXPECT_TRUE(proxy.post_all(envelopes_of(packet::SetSize { 0, 0, 0 }, packet::SetSize { 0, 1, 0 })).empty());
        EXPECT_TRUE(proxy.post_all(envelopes_of(packet::SetSize { 0, 2, 0 })).empty());
        EXPECT_EQ(wakes.load(), 3);
        auto batched = queue.drain();
        ASSERT_EQ(batched.size(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(std::get<packet::SetSize>(batched[i].packet).width, i);
        for (auto& envelope : drained) {
            auto& size = std::get<packet::SetSize>(envelope.packet);
            EXPECT_EQ(size.width, next[size.window]++);
        }
    }

    // After the loop has ended a post gives the envelope back (the reply
    // sender inside is still usable), and the handle logs it once per packet
    // without printing the packet.
    TEST(EventLoopQueue, PostAfterTheLoopEndedGivesThePacketBack)
    {
        auto [handle, queue] = WindowManagerHandle::create();
        (void)queue.close();
        auto [reply, answer] = rt::oneshot<Result<WindowId>>();
        auto back = handle.proxy().post({ packet::CreateWindow { {}, std::move(reply) }, {} });
        ASSERT_TRUE(back.has_value());
        auto& create = std::get<packet::CreateWindow>(back->packet);
        EXPECT_TRUE(create.reply->send(WindowId(5)));
        EXPECT_EQ(answer.try_recv()->value().value(), 5u);

        EXPECT_EQ(handle.proxy().post_all(envelopes_of(packet::Exit {}, packet::Minimize { 2 })).size(), 2u);

        test_support::CapturedLog log(log::Level::Debug);
        handle.post(packet::Exit {});
        EXPECT_TRUE(handle.send_main_event(std::nullopt, main_event::HistoryUpdate { "p", 1, 0 }));
        handle.post_all(packets_of(packet::Exit {}, packet::Minimize { 2 }));
        std::string const closed
            = "ERROR zevrat_window::handle: failed to send packet to window manager event loop: event loop closed";
        EXPECT_EQ(log.lines(), std::vector<std::string>(4, closed));
    }

    // Both broadcasts start without a receiver and keep 128 entries.
    TEST(WindowManagerHandle, BroadcastsStartUnheardAndKeep128)
    {
        auto [handle, queue] = WindowManagerHandle::create();
        EXPECT_FALSE(handle.events().send(event::MenuClicked { "a" }));
        EXPECT_FALSE(handle.page_commands().send(PageCommand {}));
        auto events = handle.subscribe_events();
        auto commands = handle.subscribe_page_commands();
        for (WindowId i = 0; i < 129; ++i) {
            EXPECT_TRUE(handle.events().send(event::WindowClosed { i }));
            EXPECT_TRUE(handle.page_commands().send(PageCommand { {}, i }));
        }
        EXPECT_EQ(std::get<rt::Lagged>(*events.try_recv()).missed, 1u);
        EXPECT_EQ(std::get<rt::Lagged>(*commands.try_recv()).missed, 1u);
        EXPECT_EQ(std::get<event::WindowClosed>(std::get<WindowManagerEvent>(*events.try_recv())).window, 1u);
        EXPECT_EQ(std::get<PageCommand>(*commands.try_recv()).window_id, 1u);
    }

    // Copies of a handle lend each other the text of a patch list they wrote,
    // but only for the same records: the same sequence numbers and the very
    // same shared patches. A list that merely looks alike gets its own text,
    // also once many other lists have been written in between.
    TEST(WindowManagerHandle, PatchListsShareTheirTextOnlyWhenTheSame)
    {
        auto [handle, queue] = WindowManagerHandle::create();
        auto other_copy = handle;
        auto patch = [](double duration) {
            store::ClipPatch clip;
            clip.duration.emplace(duration);
            return std::make_shared<store::GenericPatch const>(store::PatchKind(clip), store::Scope(store::RootScope {}));
        };
        auto text_of = [](WindowManagerHandle const& sender, std::vector<store::GenericPatchRecord> const& records) {
            auto packet = sender.main_event_packet(3, main_event::StorePatch { records }).value();
            auto& message = std::get<packet::SendIpcMessage>(packet);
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
    TEST(WindowManagerHandle, PatchTextsStayWithinTheirByteBudget)
    {
        auto [handle, queue] = WindowManagerHandle::create();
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
        // Whether a second copy of the handle is lent the first copy's text.
        auto shared = [&](std::vector<store::GenericPatchRecord> const& records) {
            auto expected = main_event_json(main_event::StorePatch { records }).value();
            auto packet_of = [&](WindowManagerHandle const& sender) {
                auto packet = sender.main_event_packet(1, main_event::StorePatch { records }).value();
                return std::get<packet::SendIpcMessage>(std::move(packet)).payload;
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

    // The fake loop delivers a page event to the named window only, or to
    // every open window, and drops one for a window it does not know.
    TEST(FakeWindowManager, DeliversPageEventsToItsWindows)
    {
        testing::FakeWindowManager manager;
        for (int i = 0; i < 2; ++i)
            manager.handle().post(packet::CreateWindow {});
        ASSERT_TRUE(manager.wait_for_packets(2));
        auto const& handle = manager.handle();
        ASSERT_TRUE(handle.send_main_event(2, main_event::HistoryUpdate { "a", 0, 0 }));
        ASSERT_TRUE(handle.send_main_event(9, main_event::HistoryUpdate { "b", 0, 0 }));
        ASSERT_TRUE(handle.send_main_event(std::nullopt, main_event::HistoryUpdate { "c", 0, 0 }));
        ASSERT_TRUE(manager.wait_for_packets(5));
        EXPECT_EQ(manager.scripts(1).size(), 1u);
        ASSERT_EQ(manager.scripts(2).size(), 2u);
        EXPECT_NE(manager.scripts(2)[0].find(R"("project_id":"a")"), std::string::npos);
    }

}
}
