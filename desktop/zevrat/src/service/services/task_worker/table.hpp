#pragma once

// The kind table and the registries of the task values that both processes
// share. Until the task bodies land both are empty: the main process accepts
// no kind, and a worker reads no arguments.

#include "service/services/task_worker/wire.hpp"

#include <span>

namespace zevrat::service::services::task_worker {

std::span<task::TaskDescriptor const> task_kinds();
Registries const& task_registries();

}
