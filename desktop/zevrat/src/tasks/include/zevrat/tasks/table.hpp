#pragma once

// The kind table and the registries of the task values that both processes
// share: the generated ones (<zevrat/tasks/generated/tasks.hpp>), without
// that header's task types. A kind whose body has not landed fails at once
// with `Other`.

#include <zevrat/tasks/wire.hpp>

#include <span>

namespace zevrat::tasks {

std::span<task::TaskDescriptor const> kinds();
wire::Registries const& registries();

}
