#pragma once

// A store manager with the state handlers installed, seeded with a root the
// test writes down, and commands run end to end through `handle_command`.
// What a command did is read back from the broadcast: the patches of its
// records, in order.

#include "fixture.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace zevrat::store {

// Failures print the patch, not its bytes.
inline void PrintTo(GenericPatch const& patch, std::ostream* out) { *out << store_debug_text(patch); }

}

namespace zevrat::store_handlers::testing {

using commands::CommandKind;
using commands::GenericCommand;

inline GenericCommand command(CommandKind kind, std::optional<Scope> scope = std::nullopt)
{
    GenericCommand out;
    out.kind = std::move(kind);
    out.scope = std::move(scope);
    return out;
}

// The patches of one kind in a command's list, in order, each checked to
// carry its entity's kind of scope.
template<typename Patch> std::vector<Patch> patches_of(PatchList const& patches)
{
    std::vector<Patch> out;
    for (auto const& patch : patches) {
        if (auto const* found = patch.kind.get_if<Patch>()) {
            EXPECT_TRUE(patch.scope.get_if<typename Patch::ScopeRecord>()) << store_debug_text(patch);
            out.push_back(*found);
        }
    }
    return out;
}

// The keys of a map, in its order.
template<typename Map> std::vector<std::string> keys(Map const& map)
{
    std::vector<std::string> out;
    for (auto const& [key, value] : map)
        out.push_back(key);
    return out;
}

inline Project open_project(std::string id)
{
    Project project;
    project.id = std::move(id);
    return project;
}

// One per case: a fresh manager, its own runtime and a receiver of everything
// it sends.
struct Harness {
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread();
    store_manager::StoreManager manager { store_manager::StoreManager::update_capacity,
        std::make_shared<StateHandlers>() };
    rt::BroadcastReceiver<StoreUpdate> updates = manager.subscribe();

    Harness() = default;
    // Seeded with the root that `given` writes into a default one.
    explicit Harness(std::function<void(Root&)> const& given)
    {
        Root root;
        given(root);
        seed(root);
    }

    // Replaces the app, capture and feedback states, the open projects and the
    // loading sessions by those of `root`.
    void seed(Root const& root)
    {
        RootPatch patch;
        patch.app = root.app;
        patch.capture = root.capture;
        patch.feedback_reporting = root.feedback_reporting;
        patch.projects = root.projects;
        patch.project_loading_sessions = root.project_loading_sessions;
        auto seeded = runtime->block_on(
            manager.handle_command(store_manager::make_fixed_command({ GenericPatch(patch, RootScope {}) })));
        EXPECT_TRUE(seeded);
        sent();
    }

    Store store() { return runtime->block_on(manager.snapshot()); }

    // The patches of the records sent since the last call.
    PatchList sent() { return received_patches(updates); }

    // The patches the command applied, or its error. A failing command must
    // leave the tree as it was and send nothing.
    Result<PatchList> run(GenericCommand const& c)
    {
        auto before = store();
        auto result = runtime->block_on(manager.handle_command(c));
        if (!result) {
            EXPECT_EQ(store(), before) << "a failing command changed the tree";
            EXPECT_TRUE(sent().empty()) << "a failing command sent records";
            return result.error();
        }
        return sent();
    }
};

}
