#include "process/main/runtime/actors/command/command_actor.hpp"
#include "process/main/runtime/actors/command/actor_requests.hpp"
#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/base/check.hpp>
#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/rt/unbounded.hpp>
#include <zevrat/store/generated/command_facts.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    constexpr char const* target = "zevrat::process::main::runtime::actors::command";

    namespace facts = store::commands::facts;

    // The follow-up of each kind whose facts say `store+task`: an overload for
    // the kind, here or in effect_handlers.hpp. A kind without one falls to
    // this template, and the build fails naming the kind.
    template<typename K>
    asio::awaitable<Result<void>> post_store_handler(
        CommandActorContext const&, GenericCommand const&, ScopeChecked const&, K const&)
    {
        static_assert(
            kind_without_handler<K>, "a command kind with a follow-up after the store has no handler overload");
    }

    asio::awaitable<Result<void>> dispatch_check_for_updates(actors::update::UpdateActorHandle update)
    {
        co_return co_await update.check_for_updates();
    }

    asio::awaitable<Result<void>> dispatch_update(actors::update::UpdateActorHandle update)
    {
        co_return co_await update.update();
    }

    asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const&, store::commands::CommandKind::RequestCheckForUpdates const&)
    {
        return dispatch_check_for_updates(context.update);
    }

    asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const&, store::commands::CommandKind::RequestUpdate const&)
    {
        return dispatch_update(context.update);
    }

    // A page's turn ended: the handler started in it is done (for long work:
    // the work has begun and goes on elsewhere).
    struct TurnEnded {
        std::uint32_t window = 0;
    };

    // Kinds whose handler starts in its page's turn but does not hold it: they
    // wait on a peer outside the program (a browser, a file manager, a web
    // service, the user's answer in a dialog or in the region picker, while
    // the page stays live) and change nothing that a later request of the
    // page reads before that peer answers; what follows the user's answer
    // takes effect when the answer comes.
    bool runs_beside(store::commands::CommandKind const& kind)
    {
        using K = store::commands::CommandKind;
        return kind.is<K::RequestProjectSourceSelectRegionWithScreenPicker>() || kind.is<K::RequestProjectExportVideo>()
            || kind.is<K::RequestProjectExportRecordings>() || kind.is<K::RequestProjectExportTimeline>()
            || kind.is<K::RequestDevExportRenderTimeline>() || kind.is<K::RequestProjectDelete>()
            || kind.is<K::RequestProjectSceneDelete>() || kind.is<K::RequestTakeDelete>()
            || kind.is<K::RequestProjectContentsDelete>() || kind.is<K::RequestFeedbackReportingAttachmentAdd>()
            || kind.is<K::RequestRecorderClose>() || kind.is<K::RequestExit>() || kind.is<K::RequestOpenUrl>()
            || kind.is<K::RequestOpenFolder>() || kind.is<K::RequestOpenFileInFolder>()
            || kind.is<K::RequestOpenDevtools>() || kind.is<K::RequestFeedbackReportingSend>()
            || kind.is<K::RequestAccountAuthorize>() || kind.is<K::RequestAccountOpenLoginUrl>()
            || kind.is<K::RequestAccountRefreshData>() || kind.is<K::RequestCheckForUpdates>()
            || kind.is<K::RequestUpdate>();
    }

    // The commands of each page (its source window) in the order it sent
    // them. A page's lane is held from the start of a handler until that
    // handler has ended and the loop has dealt with every command queued
    // before its end (those it sent itself among them); meanwhile the page's
    // later commands wait here, in order.
    class PageLanes {
    public:
        bool holds(std::uint32_t window) const
        {
            auto lane = m_lanes.find(window);
            return lane != m_lanes.end() && (lane->second.held || !lane->second.waiting.empty());
        }
        // `kind`'s handler, started at `now`, holds the page's lane.
        void hold(std::uint32_t window, std::string_view kind, rt::TimePoint now)
        {
            auto& lane = m_lanes[window];
            if (!lane.held)
                lane.held_since = now;
            lane.held = true;
            lane.holder = kind;
            lane.told = false;
        }
        // Queues `command` behind its page's lane. Once a hold has lasted
        // longer than a page's command should ever wait, the first command
        // queued behind it names the kind that holds it, so a page that seems
        // to ignore the user can be read in the log.
        std::optional<std::string> defer(GenericCommand command, rt::TimePoint now)
        {
            auto const window = *command.source_window;
            auto& lane = m_lanes[window];
            std::optional<std::string> long_wait;
            if (lane.held && !lane.told && now - lane.held_since > std::chrono::seconds(5)) {
                lane.told = true;
                auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - lane.held_since).count();
                long_wait = fmt::format("Command '{}' of window {} waits behind '{}', whose handler began {} ms ago",
                    command.kind.name(), window, lane.holder, ms);
            }
            lane.waiting.push_back(std::move(command));
            return long_wait;
        }
        // The handler holding `window` ended when `mark` commands had been
        // taken or were queued: every command it sent is among them.
        void ended(std::uint32_t window, std::uint64_t mark)
        {
            if (auto lane = m_lanes.find(window); lane != m_lanes.end())
                lane->second.ended_at = mark;
        }
        // The next command whose turn has come, once `taken` commands have
        // been dealt with; nothing when every lane waits or is empty.
        std::optional<GenericCommand> next(std::uint64_t taken)
        {
            for (auto lane = m_lanes.begin(); lane != m_lanes.end();) {
                auto& state = lane->second;
                if (state.held && state.ended_at && taken >= *state.ended_at) {
                    state.held = false;
                    state.ended_at.reset();
                }
                if (!state.held && !state.waiting.empty()) {
                    auto command = std::move(state.waiting.front());
                    state.waiting.pop_front();
                    return command;
                }
                if (!state.held && state.waiting.empty())
                    lane = m_lanes.erase(lane);
                else
                    ++lane;
            }
            return std::nullopt;
        }

    private:
        struct Lane {
            std::deque<GenericCommand> waiting;
            bool held = false;
            std::optional<std::uint64_t> ended_at;
            std::string_view holder;
            rt::TimePoint held_since {};
            bool told = false;
        };
        std::map<std::uint32_t, Lane> m_lanes;
    };

    // One command in its turn: analytics, the pre-store dispatcher, the store,
    // the post-store dispatcher. A handler started for a page's command holds
    // that page's lane until it ends, unless its kind runs beside.
    asio::awaitable<void> take_turn(CommandActorContext const& context, GenericCommand const& command, PageLanes& lanes,
        rt::UnboundedSender<TurnEnded> const& turns)
    {
        HandlerEnded ended;
        if (command.source_window && !runs_beside(command.kind)) {
            ended = [turns = rt::UnboundedSender<TurnEnded>(turns), window = *command.source_window]() mutable {
                (void)turns.send(TurnEnded { window });
            };
        }
        auto clock = rt::clock_of(context.executor);
        if (auto name = analytics_event(command))
            analytics::track(*name);

        auto started = clock.now();
        auto handled = dispatch_pre_store(context, command, ended);
        if (handled.is_error()) {
            ZV_ERROR(target, "Failed to handle command: {}", log_value(handled.error().to_string()));
            error_reporting::capture_message(handled.error(), "error while handling command");
            co_return;
        }
        if (auto warning = slow_dispatch_warning("Effect handler", command.kind.name(), clock.now() - started))
            ZV_WARN(target, "{}", *warning);
        auto const& rule = facts::kind_facts[command.kind.index()];
        bool const handler_started
            = rule.dispatch == facts::Dispatch::Task || rule.dispatch == facts::Dispatch::TaskThenStore;
        if (ended && handler_started)
            lanes.hold(*command.source_window, command.kind.name(), clock.now());
        if (handled.value())
            co_return;

        auto applied = co_await context.store_manager.handle_command(command);
        if (applied.is_error()) {
            ZV_ERROR(target, "Failed to handle command: {}", log_value(applied.error().to_string()));
            error_reporting::capture_message(applied.error(), "error while handling command");
            co_return;
        }

        started = clock.now();
        bool const followed = dispatch_post_store(context, command, ended);
        if (ended && followed)
            lanes.hold(*command.source_window, command.kind.name(), clock.now());
        if (auto warning
            = slow_dispatch_warning("Effect handler (post-store)", command.kind.name(), clock.now() - started))
            ZV_WARN(target, "{}", *warning);
    }

    asio::awaitable<void> run(CommandActorContext context, CommandReceiver receiver, rt::CancellationToken cancel,
        rt::CancellationToken done)
    {
        auto [turns, turns_ended] = rt::unbounded<TurnEnded>();
        auto const clock = rt::clock_of(context.executor);
        PageLanes lanes;
        // Commands taken from the queue and dealt with (run or deferred).
        // Between two of them nothing is half taken: the queue holds the
        // rest of what was sent.
        std::uint64_t taken = 0;
        for (;;) {
            auto event = co_await rt::select(receiver, turns_ended, cancel);
            if (event.index() == 2)
                break;
            if (event.index() == 1) {
                // The handler's commands were queued before its end was.
                if (auto& turn = std::get<1>(event))
                    lanes.ended(turn->window, taken + receiver.size());
            } else {
                auto& next = std::get<0>(event);
                if (!next) {
                    ZV_ERROR(target, "External command channel closed");
                    break;
                }
                if (next->source_window && lanes.holds(*next->source_window)) {
                    if (auto long_wait = lanes.defer(std::move(*next), clock.now()))
                        ZV_WARN(target, "{}", *long_wait);
                } else
                    co_await take_turn(context, *next, lanes, turns);
                ++taken;
            }
            while (auto waited = lanes.next(taken))
                co_await take_turn(context, *waited, lanes, turns);
        }
        // An open picker ends with the actor, so it cannot outlive the
        // program's exit.
        context.screen_picker->close();
        // `done` first: the shutdown learns of the end before the queue and the
        // context (and with them the handles) go.
        done.cancel();
    }

}

asio::awaitable<void> CommandActorHandle::shutdown() const
{
    m_cancel.cancel();
    co_await m_done.cancelled();
}

CommandActorHandle spawn(CommandActorContext context, CommandReceiver receiver)
{
    CommandActorHandle handle;
    auto executor = context.executor;
    rt::spawn(executor, "command-actor", run(std::move(context), std::move(receiver), handle.m_cancel, handle.m_done));
    return handle;
}

void outside_visited_kinds(GenericCommand const& command)
{
    auto message = fmt::format("{} is dispatched by its facts but not in their visitor", command.kind.name());
    check_failed(message.c_str(), __FILE__, __LINE__);
}

void spawn_handler(
    rt::Executor const& executor, std::string_view kind, asio::awaitable<Result<void>> handler, HandlerEnded ended)
{
    auto wrapper = [](asio::awaitable<Result<void>> handler, HandlerEnded ended) -> asio::awaitable<void> {
        // The end is told also when the handler's task is dropped unfinished,
        // so that a page's lane is never held by a handler that is gone.
        struct Tell {
            HandlerEnded ended;
            ~Tell()
            {
                if (ended)
                    ended();
            }
        } tell { std::move(ended) };
        auto result = co_await std::move(handler);
        if (result.is_error())
            ZV_ERROR(target, "Failed to dispatch command: {}", log_value(result.error().to_string()));
    };
    rt::spawn(executor, fmt::format("dispatch {}", kind), wrapper(std::move(handler), std::move(ended)));
}

std::optional<std::string_view> analytics_event(GenericCommand const& command)
{
    return facts::analytics_event(command.kind);
}

std::optional<std::string> slow_dispatch_warning(std::string_view what, std::string_view kind, rt::Duration took)
{
    if (took <= std::chrono::milliseconds(10))
        return std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    return fmt::format("{} for command '{}' took {}ms to complete", what, kind, ms);
}

bool dispatch_post_store(CommandActorContext const& context, GenericCommand const& command, HandlerEnded ended)
{
    auto const& rule = facts::kind_facts[command.kind.index()];
    if (rule.dispatch != facts::Dispatch::StoreThenTask)
        return false;
    // The store has applied the command already: a scope that does not fit
    // only keeps its follow-up from starting.
    auto checked = check_scope(rule, command);
    if (checked.is_error()) {
        ZV_ERROR(target, "{}", checked.error().message());
        return false;
    }
    auto started = facts::visit_post_store_kinds(
        command.kind,
        [&](auto const& kind) { return post_store_handler(context, command, checked.value(), kind); },
        [&]() -> asio::awaitable<Result<void>> { outside_visited_kinds(command); });
    spawn_handler(context.executor, command.kind.name(), std::move(started), std::move(ended));
    return true;
}

}
