#pragma once

// The kind table and the registries of the task values that both processes
// share: the generated ones of zevrat-tasks. A kind whose body has not landed
// fails at once with `Other`.

#include "service/services/task_worker/wire.hpp"

#include <span>

namespace zevrat::service::services::task_worker {

std::span<task::TaskDescriptor const> task_kinds();
Registries const& task_registries();

}
