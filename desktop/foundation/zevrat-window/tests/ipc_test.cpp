#include <zevrat/window/ipc.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    using testing::describe_packet;

    // What the reader says goes: a control request's packet to the loop, a
    // forwarded text out as it was posted with the window's id, a dropped one
    // nowhere; without a reader every text is forwarded.
    TEST(PageMessage, TheReaderDecidesWhereATextGoes)
    {
        auto reader = std::make_shared<PageReader const>([](WindowId window, std::string_view text) -> PageRead {
            if (text == "close")
                return page_read::Control { packet::Close { window } };
            if (text == "bad")
                return page_read::Dropped {};
            return page_read::Forward {};
        });
        struct Case {
            std::string_view text;
            bool with_reader;
            std::string_view packet;
            bool published;
        };
        Case const cases[] = {
            { "close", true, "Close(2)", false },
            { "bad", true, "", false },
            { R"({"type":"ipc"})", true, "", true },
            { "close", false, "", true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.text);
            auto [proxy, queue] = event_loop_queue();
            auto [messages, receiver] = rt::unbounded<PageMessage>();
            test_support::CapturedLog log(log::Level::Debug);
            handle_page_message(PageMessageContext { proxy, messages, 2, c.with_reader ? reader : nullptr }, c.text);
            EXPECT_TRUE(log.lines().empty());
            auto posted = queue.drain();
            ASSERT_EQ(posted.size(), c.packet.empty() ? 0u : 1u);
            if (!c.packet.empty())
                EXPECT_EQ(describe_packet(posted[0].packet), c.packet);
            auto published = receiver.try_recv();
            ASSERT_EQ(published.has_value(), c.published);
            if (c.published) {
                EXPECT_EQ(published->window, 2u);
                EXPECT_EQ(published->text, c.text);
            }
        }
    }

    // The page keeps working when its reader is gone and when the loop has ended:
    // each failure is one error line and nothing else.
    TEST(PageMessage, FailuresToDeliverAreLoggedOnce)
    {
        auto [proxy, queue] = event_loop_queue();
        auto [messages, receiver] = rt::unbounded<PageMessage>();
        auto dropped = std::move(receiver);
        {
            auto gone = std::move(dropped);
        }
        (void)queue.close();
        // A reader that takes one text for a control request.
        auto reader = std::make_shared<PageReader const>([](WindowId window, std::string_view text) -> PageRead {
            if (text == "minimize")
                return page_read::Control { packet::Minimize { window } };
            return page_read::Forward {};
        });
        PageMessageContext context { proxy, messages, 2, reader };
        test_support::CapturedLog log(log::Level::Debug);
        handle_page_message(context, R"({"type":"ipc","message":{"kind":{"kind":"request.exit"}}})");
        handle_page_message(context, "minimize");
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> { "ERROR zevrat_window::ipc: Failed to send IPC message: channel closed",
                "ERROR zevrat_window::ipc: Failed to forward IPC request: event loop closed" }));
    }

}
}
