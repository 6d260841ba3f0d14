#include "process/service/parent_watch.hpp"

#include <zevrat/platform/thread_name.hpp>

namespace zevrat::service {

Result<std::unique_ptr<ParentWatch>> ParentWatch::start(
    std::shared_ptr<std::atomic<bool>> parent_dead, rt::CancellationToken service_end)
{
    auto on_parent_end = [parent_dead = std::move(parent_dead), service_end = std::move(service_end)]() mutable {
        // The flag first: whoever wakes on the token finds it set.
        parent_dead->store(true);
        service_end.cancel();
    };
    ZV_TRY(auto watch, platform::ParentWatch::start([] { platform::set_current_thread_name("parent-watch"); }, std::move(on_parent_end)));
    return std::unique_ptr<ParentWatch>(new ParentWatch(std::move(watch)));
}

}
