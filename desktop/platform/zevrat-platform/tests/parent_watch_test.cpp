#include <zevrat/platform/parent_watch.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevrat::platform {
namespace {

    enum class Start { WhileParentLives, AfterParentEnded };

    // A parent process forked from the test, and its child, which watches it
    // and reports over a pipe: 'g' when it runs, 'w' once it watches, 'e' when
    // it sees the parent end.
    class Family {
    public:
        explicit Family(Start start)
        {
            int report[2];
            if (::pipe(report) != 0)
                return;
            m_parent = ::fork();
            if (m_parent == 0) {
                if (::fork() == 0) {
                    int fd = report[1];
                    pid_t parent = ::getppid();
                    (void)!::write(fd, "g", 1);
                    if (start == Start::AfterParentEnded) {
                        while (::getppid() == parent)
                            ::usleep(1000);
                    }
                    std::atomic<bool> ended { false };
                    auto watch = ParentWatch::start({}, [fd, &ended] {
                        (void)!::write(fd, "e", 1);
                        ended = true;
                    });
                    (void)!::write(fd, watch.has_value() ? "w" : "x", 1);
                    for (int waited = 0; !ended && waited < 20000; ++waited)
                        ::usleep(1000);
                    ::_exit(0);
                }
                ::pause(); // until the test kills it
                ::_exit(0);
            }
            ::close(report[1]);
            m_report = report[0];
        }
        ~Family()
        {
            end_parent();
            ::close(m_report);
        }

        void end_parent()
        {
            if (m_parent > 0) {
                ::kill(m_parent, SIGKILL);
                ::waitpid(m_parent, nullptr, 0);
                m_parent = -1;
            }
        }

        // The next report, or 0 after a long wait.
        char next_report()
        {
            pollfd waiter { m_report, POLLIN, 0 };
            char byte = 0;
            if (::poll(&waiter, 1, 20000) == 1 && ::read(m_report, &byte, 1) == 1)
                return byte;
            return 0;
        }

    private:
        pid_t m_parent { -1 };
        int m_report { -1 };
    };

    TEST(ParentWatchTest, EndOfWatchedParentIsReported)
    {
        Family family(Start::WhileParentLives);
        ASSERT_EQ(family.next_report(), 'g');
        ASSERT_EQ(family.next_report(), 'w');
        family.end_parent();
        EXPECT_EQ(family.next_report(), 'e');
    }

    // A parent that died before the watch began is reported at once, before
    // `start` returns.
    TEST(ParentWatchTest, ParentAlreadyGoneIsReportedAtOnce)
    {
        Family family(Start::AfterParentEnded);
        ASSERT_EQ(family.next_report(), 'g');
        family.end_parent();
        EXPECT_EQ(family.next_report(), 'e');
        EXPECT_EQ(family.next_report(), 'w');
    }

}
}
