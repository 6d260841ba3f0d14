#include <zevrat/platform/wake_event.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace zevrat::platform {
namespace {

    using namespace std::chrono_literals;
    using Woken = WakeEvent::Woken;

    // A pipe stands in for the waiter's own handle (an X connection, a device).
    struct Pipe {
        OwnedHandle read;
        OwnedHandle write;
        static Pipe make()
        {
            int fds[2] {};
            EXPECT_EQ(::pipe(fds), 0);
            return { OwnedHandle(fds[0]), OwnedHandle(fds[1]) };
        }
        void put() const { ASSERT_EQ(::write(write.get(), "x", 1), 1); }
    };

    // What the wait returned; nothing when it failed.
    std::optional<Woken> wait(WakeEvent const& wake, Pipe const& pipe, std::optional<std::chrono::milliseconds> timeout)
    {
        auto woken = wake.wait_with(pipe.read.get(), timeout);
        if (!woken)
            return std::nullopt;
        return *woken;
    }

    // What wakes the waiter, whichever of the flag, the input and the timeout
    // hold; the flag wins over input and stays raised.
    TEST(WakeEventTest, ReportsWhatWokeTheWaiter)
    {
        struct Case {
            char const* name;
            bool raised;
            bool input;
            Woken expected;
        };
        constexpr Case cases[] = {
            { "nothing: the timeout", false, false, Woken::TimedOut },
            { "input", false, true, Woken::Input },
            { "the flag", true, false, Woken::Raised },
            { "the flag wins over input", true, true, Woken::Raised },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto wake = WakeEvent::create();
            ASSERT_TRUE(wake.has_value());
            auto pipe = Pipe::make();
            if (c.raised)
                wake->raise();
            if (c.input)
                pipe.put();
            EXPECT_EQ(wait(*wake, pipe, 0ms), c.expected);
            if (c.raised) {
                EXPECT_EQ(wait(*wake, pipe, 0ms), Woken::Raised) << "the flag stays raised";
            }
        }
    }

    // Raising from another thread ends a wait that has no timeout.
    TEST(WakeEventTest, RaiseFromAnotherThreadEndsAnEndlessWait)
    {
        auto wake = WakeEvent::create();
        ASSERT_TRUE(wake.has_value());
        auto pipe = Pipe::make();
        std::thread raiser([&] { wake->raise(); });
        EXPECT_EQ(wait(*wake, pipe, std::nullopt), Woken::Raised);
        raiser.join();
    }

}
}
