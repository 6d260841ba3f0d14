#pragma once

// Fakes for driving the store manager: a command whose patches come from a
// function of the store, and readers of the broadcast. The runtime and log
// helpers are the shared test helpers.

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <fmt/format.h>

#include <functional>

namespace zevrat::store_manager::testing {

class FakeCommand final : public StoreCommand {
public:
    using Build = std::function<Result<PatchList>(Store const&)>;

    FakeCommand(std::optional<Scope> scope, std::optional<std::uint32_t> transaction,
        std::optional<std::uint32_t> interaction, Build build)
        : m_scope(std::move(scope))
        , m_transaction(transaction)
        , m_interaction(interaction)
        , m_build(std::move(build))
    {
    }

    std::optional<Scope> const& scope() const override { return m_scope; }
    std::optional<std::uint32_t> transaction() const override { return m_transaction; }
    std::optional<std::uint32_t> interaction() const override { return m_interaction; }
    Result<PatchList> apply_command(Store const& store) const override { return m_build(store); }

private:
    std::optional<Scope> m_scope;
    std::optional<std::uint32_t> m_transaction;
    std::optional<std::uint32_t> m_interaction;
    Build m_build;
};

inline GenericPatch project_name_patch(std::string const& project_id, std::string name)
{
    ProjectPatch patch;
    patch.name = std::move(name);
    return GenericPatch(patch, ProjectScope { project_id });
}

// Opens project `id` named "Project" through an app-wide command.
inline SharedCommand create_project(std::string id)
{
    return std::make_shared<FakeCommand>(std::nullopt, std::nullopt, std::nullopt, [id](Store const&) {
        Project project;
        project.id = id;
        project.name = "Project";
        RootPatch patch;
        patch.projects_minsert[id] = project;
        return Result<PatchList>(PatchList { GenericPatch(patch, RootScope {}) });
    });
}

// Renames project `id`; with an interaction id the step is undoable.
inline SharedCommand rename(std::string id, std::string name, std::optional<std::uint32_t> transaction,
    std::optional<std::uint32_t> interaction)
{
    return std::make_shared<FakeCommand>(Scope(ProjectScope { id }), transaction, interaction,
        [id, name](Store const&) { return Result<PatchList>(PatchList { project_name_patch(id, name) }); });
}

using test_support::CapturedLog;
using test_support::current_thread;

// The updates a receiver holds now, without waiting.
inline std::vector<StoreUpdate> drain(rt::BroadcastReceiver<StoreUpdate>& receiver)
{
    std::vector<StoreUpdate> updates;
    while (auto item = receiver.try_recv()) {
        if (auto* update = std::get_if<StoreUpdate>(&*item))
            updates.push_back(std::move(*update));
        else
            break;
    }
    return updates;
}

inline std::vector<std::uint32_t> sequences(StoreUpdate const& update)
{
    std::vector<std::uint32_t> out;
    for (auto const& record : std::get<std::vector<GenericPatchRecord>>(update))
        out.push_back(record.sequence);
    return out;
}

}
