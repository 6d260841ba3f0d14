/*
 * Derives a command's project from its virtual scope, and supplies a command that answers with a
 * stored patch list.
 */
#include <zevrat/store_manager/command.hpp>

namespace zevrat::store_manager {

namespace {

    class FixedCommand final : public StoreCommand {
    public:
        explicit FixedCommand(PatchList patches)
            : m_patches(std::move(patches))
        {
        }
        std::optional<Scope> const& scope() const override { return m_scope; }
        std::optional<std::uint32_t> transaction() const override { return std::nullopt; }
        std::optional<std::uint32_t> interaction() const override { return std::nullopt; }
        // Copies the list, so one shared command can be applied repeatedly.
        Result<PatchList> apply_command(Store const&) const override { return m_patches; }

    private:
        // Stays empty; scope() returns a reference, which needs an object that outlives the call.
        std::optional<Scope> m_scope;
        PatchList m_patches;
    };

}

std::optional<std::string> StoreCommand::project_id() const
{
    auto const& command_scope = scope();
    if (!command_scope)
        return std::nullopt;
    // Null when the scope names no project; the id is copied out, so the result outlives the
    // command.
    if (auto const* id = command_scope->project_id())
        return *id;
    return std::nullopt;
}

SharedCommand make_fixed_command(PatchList patches)
{
    return std::make_shared<FixedCommand>(std::move(patches));
}

}
