#pragma once

// The main process's task actor as the process tests start it: its workers
// real `task_worker` children started through a fresh IPC manager, without a
// result cache.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "util/directory.hpp"

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::task {

// The kinds of `rows`; the children's values are read with `registries`,
// which must outlive the actor.
inline asio::awaitable<TaskActorHandle> start_process_actor(
    std::span<zevrat::task::TaskDescriptor const> rows, zevrat::tasks::wire::Registries const& registries)
{
    auto folder = util::directory::ipc_dir();
    auto manager = co_await ipc::IpcManager::start(folder.value());
    EXPECT_TRUE(manager.has_value());
    auto executor = co_await asio::this_coro::executor;
    co_return TaskActor::spawn(executor, std::move(manager).value(), rows, registries, nullptr);
}

}
