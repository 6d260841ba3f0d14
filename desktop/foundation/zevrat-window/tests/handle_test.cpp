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
        auto* html = std::get_if<ui_location::Html>(&options.location);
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
        handle.post(packet::SendIpcMessage { std::nullopt, IpcPayload(R"({"kind":"HistoryUpdate"})") });
        handle.post_all(packets_of(packet::Exit {}, packet::Minimize { 2 }));
        std::string const closed
            = "ERROR zevrat_window::handle: failed to send packet to window manager event loop: event loop closed";
        EXPECT_EQ(log.lines(), std::vector<std::string>(4, closed));
    }

    // The event broadcast starts without a receiver and keeps 128 entries;
    // the page-message queue keeps every text for its one reader, also those
    // posted before it was taken.
    TEST(WindowManagerHandle, EventsKeep128AndPageMessagesKeepAll)
    {
        auto [handle, queue] = WindowManagerHandle::create();
        EXPECT_FALSE(handle.events().send(event::MenuClicked { "a" }));
        EXPECT_TRUE(handle.page_messages().send(PageMessage { 1000, {} }));
        auto events = handle.subscribe_events();
        for (WindowId i = 0; i < 1000; ++i) {
            if (i < 129)
                EXPECT_TRUE(handle.events().send(event::WindowClosed { i }));
            EXPECT_TRUE(handle.page_messages().send(PageMessage { i, {} }));
        }
        EXPECT_EQ(std::get<rt::Lagged>(*events.try_recv()).missed, 1u);
        EXPECT_EQ(std::get<event::WindowClosed>(std::get<WindowManagerEvent>(*events.try_recv())).window, 1u);
        auto copy = handle;
        auto messages = copy.take_page_messages();
        EXPECT_TRUE(handle.take_page_messages().is_finished());
        EXPECT_EQ(messages.try_recv()->window, 1000u);
        for (WindowId i = 0; i < 1000; ++i)
            ASSERT_EQ(messages.try_recv()->window, i);
        EXPECT_FALSE(messages.try_recv());
        messages.close();
        EXPECT_FALSE(handle.page_messages().send(PageMessage {}));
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
        handle.post(packet::SendIpcMessage { 2, IpcPayload(R"({"project_id":"a"})") });
        handle.post(packet::SendIpcMessage { 9, IpcPayload(R"({"project_id":"b"})") });
        handle.post(packet::SendIpcMessage { std::nullopt, IpcPayload(R"({"project_id":"c"})") });
        ASSERT_TRUE(manager.wait_for_packets(5));
        EXPECT_EQ(manager.scripts(1).size(), 1u);
        ASSERT_EQ(manager.scripts(2).size(), 2u);
        EXPECT_NE(manager.scripts(2)[0].find(R"("project_id":"a")"), std::string::npos);
    }

}
}
