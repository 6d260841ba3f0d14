#include "process/main/runtime/actors/tour/tour_actor.hpp"

#include <zevrat/base/log.hpp>

#include <algorithm>

namespace zevrat::process::main::runtime::actors::tour {

namespace {

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;

    double system_wall_seconds()
    {
        auto const since_epoch = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double>(since_epoch).count();
    }

    std::optional<store::Scope> project_scope(std::string const& project_id)
    {
        return store::Scope(store::ProjectScope { project_id });
    }

    Result<GenericCommand> build(Kind kind, std::optional<store::Scope> scope)
    {
        return store::commands::GenericCommandBuilder().kind(std::move(kind)).scope(std::move(scope)).build();
    }

    asio::awaitable<Result<void>> send(command::CommandSender& commands, Kind kind, std::optional<store::Scope> scope)
    {
        ZV_CO_TRY(auto command, build(std::move(kind), std::move(scope)));
        co_return co_await commands.send(std::move(command));
    }

    template<typename Rules> auto find_rule(Rules const& rules, std::string const& id)
    {
        auto found = std::find_if(rules.begin(), rules.end(), [&](auto const& rule) { return rule->id() == id; });
        return found == rules.end() ? nullptr : found->get();
    }

    // Everything one tick does after the read: the openings, then the
    // closings, against the keys of that same read.
    class Tick {
    public:
        Tick(TourOptions const& options, std::set<AdviceKey>& shown, command::CommandSender& commands)
            : m_options(options)
            , m_shown(shown)
            , m_commands(commands)
        {
        }

        asio::awaitable<Result<void>> run(Settled const& settled)
        {
            auto const& present = settled.present;
            bool const global_open
                = std::any_of(present.begin(), present.end(), [](auto const& key) { return key.index() == 0; });
            bool const project_open
                = std::any_of(present.begin(), present.end(), [](auto const& key) { return key.index() == 1; });
            if (!global_open)
                ZV_CO_TRY_VOID(co_await open_global(settled.variables));
            if (!project_open)
                ZV_CO_TRY_VOID(co_await open_projects(settled.variables));
            for (auto const& key : present)
                ZV_CO_TRY_VOID(co_await close(key, settled.variables));
            co_return Result<void> {};
        }

    private:
        asio::awaitable<Result<void>> open_global(TourVariables const& variables)
        {
            GlobalRuleContext context { variables };
            for (auto const& rule : m_options.global_rules) {
                if (m_shown.contains(GlobalAdvice { rule->id() }))
                    continue;
                auto advice = rule->advice(context);
                if (!advice)
                    continue;
                m_shown.insert(GlobalAdvice { advice->id });
                Kind create(Kind::AdviceCreate { std::move(*advice) });
                co_return co_await send(m_commands, std::move(create), std::nullopt);
            }
            co_return Result<void> {};
        }

        asio::awaitable<Result<void>> open_projects(TourVariables const& variables)
        {
            for (auto const& [project_id, project] : variables.project_variables) {
                ProjectRuleContext context { project_id, project, variables };
                for (auto const& rule : m_options.project_rules) {
                    if (m_shown.contains(ProjectAdvice { project_id, rule->id() }))
                        continue;
                    auto advice = rule->advice(context);
                    if (!advice)
                        continue;
                    m_shown.insert(ProjectAdvice { project_id, advice->id });
                    Kind create(Kind::AdviceCreate { std::move(*advice) });
                    auto scope = project_scope(project_id);
                    ZV_CO_TRY_VOID(co_await send(m_commands, std::move(create), std::move(scope)));
                    break;
                }
            }
            co_return Result<void> {};
        }

        asio::awaitable<Result<void>> close(AdviceKey const& key, TourVariables const& variables)
        {
            if (auto const* global = std::get_if<GlobalAdvice>(&key)) {
                auto const* rule = find_rule(m_options.global_rules, global->id);
                if (!rule) {
                    ZV_WARN(log_target, "Could not find advice global rule for {}", global->id);
                    co_return Result<void> {};
                }
                if (rule->should_close(GlobalRuleContext { variables })) {
                    Kind close(Kind::AdviceClose { global->id });
                    co_return co_await send(m_commands, std::move(close), std::nullopt);
                }
                co_return Result<void> {};
            }
            auto const& project = std::get<ProjectAdvice>(key);
            auto const* rule = find_rule(m_options.project_rules, project.id);
            if (!rule) {
                ZV_WARN(log_target, "Could not find advice project rule for {}", project.id);
                co_return Result<void> {};
            }
            // The variables and the keys come from one read: the entry exists.
            auto const& entry = variables.project_variables.at(project.project_id);
            if (rule->should_close(ProjectRuleContext { project.project_id, entry, variables })) {
                Kind close(Kind::AdviceClose { project.id });
                auto scope = project_scope(project.project_id);
                co_return co_await send(m_commands, std::move(close), std::move(scope));
            }
            co_return Result<void> {};
        }

        TourOptions const& m_options;
        std::set<AdviceKey>& m_shown;
        command::CommandSender& m_commands;
    };

}

TourOptions TourOptions::application()
{
    return { ADVICE_GLOBAL_RULES(), ADVICE_PROJECT_RULES(), system_wall_seconds };
}

void TourActor::spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
    command::CommandSender commands, TourOptions options)
{
    (void)rt::spawn(executor, "tour-actor", run(std::move(store_manager), std::move(commands), std::move(options)));
}

asio::awaitable<Settled> TourActor::settle(std::shared_ptr<store_manager::StoreManager::StateLock> state,
    std::optional<TourVariables> previous, std::function<double()> wall_clock)
{
    auto const now = co_await rt::now();
    auto const wall_seconds = wall_clock();
    Settled out;
    {
        auto guard = co_await state->read();
        auto const& store = guard->store;
        out.variables = TourVariables::compute(previous, store, now, wall_seconds);
        for (auto const& [id, advice] : store.root.app.advices)
            out.present.insert(GlobalAdvice { advice.id });
        for (auto const& [project_id, project] : store.root.projects)
            for (auto const& [id, advice] : project.advices)
                out.present.insert(ProjectAdvice { project_id, advice.id });
    }
    co_return out;
}

asio::awaitable<void> TourActor::run(
    store_manager::StoreManager store_manager, command::CommandSender commands, TourOptions options)
{
    auto state = store_manager.state();
    std::set<AdviceKey> shown;
    auto first = co_await settle(state, std::nullopt, options.wall_clock);
    auto variables = std::move(first.variables);

    // Each tick is due one period after the previous one was due, so ticks
    // missed while a send waited complete at once, one after another.
    auto due = co_await rt::now();
    for (;;) {
        co_await rt::sleep_until(due);
        due += options.period;
        auto settled = co_await settle(state, variables, options.wall_clock);
        Tick tick(options, shown, commands);
        auto outcome = co_await tick.run(settled);
        if (outcome.is_error()) {
            ZV_ERROR(log_target, "Failed to initialize tour actor: {}", outcome.error().to_string());
            co_return;
        }
        variables = std::move(settled.variables);
    }
}

}
