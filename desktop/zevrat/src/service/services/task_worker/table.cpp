/*
 * Passes on the generated kind table and bundles the three generated registries into one static,
 * built on first use.
 */
#include "service/services/task_worker/table.hpp"

#include <zevrat/tasks/generated/tasks.hpp>

namespace zevrat::service::services::task_worker {

std::span<task::TaskDescriptor const> task_kinds() { return tasks::task_kinds(); }

Registries const& task_registries()
{
    static Registries const all { &tasks::args_registry(), &tasks::update_registry(), &tasks::result_registry() };
    return all;
}

}
