#include <zevrat/platform/thread_priority.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    // The nice value asked for: well above ordinary threads, below what the
    // system keeps for its own.
    constexpr int raised_nice = -10;

}

bool raise_current_thread_priority()
{
    // On Linux a thread id names that thread alone for setpriority.
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, raised_nice) == 0;
}

}
