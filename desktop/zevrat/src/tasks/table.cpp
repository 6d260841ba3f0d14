/*
 * Hands out the generated task kinds and one lasting set of their three value registries.
 */
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/table.hpp>

namespace zevrat::tasks {

std::span<task::TaskDescriptor const> kinds() { return task_kinds(); }

wire::Registries const& registries()
{
    static wire::Registries const all { &args_registry(), &update_registry(), &result_registry() };
    return all;
}

}
