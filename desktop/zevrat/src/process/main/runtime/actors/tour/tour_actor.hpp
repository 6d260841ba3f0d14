#pragma once

// The product tour: twice a second the actor reads the store, derives the
// tour variables (variables.hpp) and offers them to the advice rules
// (rules.hpp), turning their answers into "advice.create" and "advice.close"
// for the command actor. At most one global advice is opened per tick and
// none while one is open; at most one advice per project per tick, and none
// in any project while some project advice is open. A rule that has opened an
// advice is not asked again for that key during the run, even after the
// advice closed. An advice of the state whose id no rule owns is left alone,
// with a warning on every tick ("Could not find advice global rule for " or
// "Could not find advice project rule for " and the id).
//
// One task on the main runtime with no inbox: its loop is a 500 ms timer on
// the runtime's clock (the first tick at once; ticks missed while a send
// waited complete at once, one after another). It polls the store under the
// read lock, never across another await, and follows no broadcast. Its state
// (the variables, the keys it has opened) belongs to its task alone. A closed
// command queue ends it with "Failed to initialize tour actor: " and the
// error at error level.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/tour/rules.hpp"
#include "process/main/runtime/actors/tour/variables.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::process::main::runtime::actors::tour {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::tour";

struct GlobalAdvice {
    std::string id;
    auto operator<=>(GlobalAdvice const&) const = default;
};
struct ProjectAdvice {
    std::string project_id;
    std::string id;
    auto operator<=>(ProjectAdvice const&) const = default;
};
using AdviceKey = std::variant<GlobalAdvice, ProjectAdvice>;

struct TourOptions {
    AdviceGlobalRules global_rules;
    AdviceProjectRules project_rules;
    // Seconds since the Unix epoch, with the fraction.
    std::function<double()> wall_clock;
    rt::Duration period = std::chrono::milliseconds(500);

    // The application's rule lists and the system's wall clock.
    static TourOptions application();
};

// What one read of the store gives: the new variables and the advices
// present in the state.
struct Settled {
    TourVariables variables;
    std::set<AdviceKey> present;
};

class TourActor {
public:
    // Starts the detached task on `executor`. Never fails.
    static void spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
        command::CommandSender commands, TourOptions options = TourOptions::application());

    // The task's body; it returns only when the command queue is closed.
    static asio::awaitable<void> run(
        store_manager::StoreManager store_manager, command::CommandSender commands, TourOptions options);

    // One read of the store under its read lock.
    static asio::awaitable<Settled> settle(std::shared_ptr<store_manager::StoreManager::StateLock> state,
        std::optional<TourVariables> previous, std::function<double()> wall_clock);
};

}
