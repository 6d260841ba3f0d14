#include "service/services/task_worker/table.hpp"

namespace zevrat::service::services::task_worker {

std::span<task::TaskDescriptor const> task_kinds() { return {}; }

Registries const& task_registries()
{
    static task::TaskValueRegistry<task::TaskArgs> const args("TaskArgs", {});
    static task::TaskValueRegistry<task::TaskUpdate> const updates("TaskUpdate", {});
    static task::TaskValueRegistry<task::TaskResult> const results("TaskResult", {});
    static Registries const all { &args, &updates, &results };
    return all;
}

}
