#include <zevrat/store_manager/command.hpp>

namespace zevrat::store_manager {

std::optional<std::string> StoreCommand::project_id() const
{
    auto const& command_scope = scope();
    if (!command_scope)
        return std::nullopt;
    if (auto const* id = command_scope->project_id())
        return *id;
    return std::nullopt;
}

}
