// Timing commands end to end through a store manager with the state tree's
// handlers installed. Header-only; a bench includes it by its path relative
// to its own folder.
#pragma once

#include "timing.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zevrat::bench {

struct CommandBench {
    std::unique_ptr<rt::Runtime> runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread }).value();
    store_manager::StoreManager manager { store_manager::StoreManager::update_capacity,
        std::make_shared<store_handlers::StateHandlers>() };

    // Opens `project` in the store; false when that fails.
    bool open(store::Project project)
    {
        store::commands::GenericCommand create;
        create.kind = store::commands::CommandKind::ProjectCreate { std::move(project) };
        return bool(runtime->block_on(manager.handle_command(std::move(create))));
    }

    // The best of five applications of the command, each from the same
    // starting project: it is applied, then undone, and only the apply
    // counts. A failing command ends the bench.
    double best_apply_ms(store::commands::CommandKind const& kind, store::Scope const& scope, std::string const& project_id)
    {
        double best = 1e300;
        for (int run = 0; run < 5; ++run) {
            auto command = store_manager::make_page_command(kind, scope);
            double ms = best_ms(1, [&] {
                auto result = runtime->block_on(manager.handle_command(std::move(command)));
                if (!result) {
                    fmt::print(stderr, "failed: {}\n", result.error().message());
                    std::abort();
                }
            });
            best = std::min(best, ms);
            if (!runtime->block_on(manager.undo(project_id)))
                std::abort();
        }
        return best;
    }
};

}
