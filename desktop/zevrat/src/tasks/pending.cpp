// The bodies of the kinds whose work is not in this build yet: each fails at
// once, before it reads its arguments. A kind's own source replaces its
// definition here when its body lands.

#include <zevrat/tasks/generated/tasks.hpp>

#include <string>

namespace zevrat::tasks {

namespace {

    template<typename T> asio::awaitable<task::TaskBodyOutcome<typename T::Result>> not_available()
    {
        co_return task::TaskError::other("Task '" + std::string(T::kind) + "' is not available in this build");
    }

}

#define ZEVRAT_BODY_NOT_AVAILABLE(Kind, Task)                                                                           \
    asio::awaitable<task::TaskBodyOutcome<Kind::Task::Result>> Kind::Task::run(Args const&, task::SharedTaskContext)   \
    {                                                                                                                  \
        return not_available<Kind::Task>();                                                                            \
    }

ZEVRAT_BODY_NOT_AVAILABLE(source_thumbnail, SourceThumbnailTask)

#undef ZEVRAT_BODY_NOT_AVAILABLE

}
