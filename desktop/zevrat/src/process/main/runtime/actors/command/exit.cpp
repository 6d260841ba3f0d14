// The application's exit and the page's context menus.
//
// The exit first ends a take being recorded, as the stop command does, and
// waits (at most `take_finish_limit`) for the capture to finish its files,
// or those of a take whose stop came just before the exit,
// so an exit asked by a signal (a logout, a service manager's stop) keeps
// the take whole and ended in the project file. A duplicate under way is
// stopped and its half-made copy removed. It saves before it ends:
// every project open when it starts is
// closed (saved, then dropped from the store) one after the other, each
// awaited before the next. A close that fails does not stop the others:
// stopping there would lose the edits of every project after it that the
// auto-save had not written yet. Each failure leaves one record, and the
// event loop is asked to end all the same. A project opened meanwhile is
// not in the list and is not closed here. The closes have `close_limit` in
// all: a request of the project actor stuck on something outside the
// program (a disk that no longer answers) must not keep it open for ever;
// past that the exit goes on without them, logged once.

#include "process/main/runtime/actors/command/actor_requests.hpp"
#include "process/main/runtime/actors/command/project_handlers.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/select.hpp>

#include <chrono>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // Every failure of the project side is "Failed to close all projects: "
    // with the error's causes; none of them keeps the application open.
    void log_close_failure(Error const& error)
    {
        ZV_ERROR(handler_log_target, "Failed to close all projects: {}", error.detailed());
    }

    // How long the exit waits for a take's files: a desktop's logout leaves
    // a few seconds.
    constexpr std::chrono::seconds take_finish_limit { 5 };

    // Closes every project open now, one after the other.
    asio::awaitable<void> close_all(project::ProjectActorHandle projects)
    {
        auto open = co_await projects.open_projects();
        if (open.is_error()) {
            log_close_failure(open.error());
            co_return;
        }
        for (auto const& [id, project] : open.value()) {
            auto closed = co_await projects.close_project(id);
            if (closed.is_error())
                log_close_failure(closed.error());
        }
    }

    asio::awaitable<Result<void>> exit_application(store_manager::StoreManager store_manager,
        recording::RecordingActorHandle recording, CommandSender commands,
        std::optional<project::ProjectActorHandle> projects, std::optional<window::WindowActorHandle> window)
    {
        auto ended = co_await end_running_take(std::move(store_manager), std::move(recording), std::move(commands),
            store_handlers::system_wall_clock(), take_finish_limit);
        if (ended.is_error())
            ZV_ERROR(handler_log_target, "Failed to end the take being recorded: {}", ended.error().to_string());
        co_return co_await dispatch_exit(std::move(projects), std::move(window));
    }

    asio::awaitable<Result<void>> dispatch_context_menu_show(
        menu::MenuActorHandle menu, std::vector<store::MenuItem> items, zevrat::window::WindowId window)
    {
        co_return co_await menu.show_context_menu(std::move(items), window);
    }

}

asio::awaitable<Result<void>> dispatch_exit(std::optional<project::ProjectActorHandle> projects,
    std::optional<window::WindowActorHandle> window, std::chrono::milliseconds close_limit)
{
    if (projects) {
        // On a task of their own, so the wait for them can end. A duplicate
        // under way stops and takes its copy away first: the closes would
        // otherwise wait for all its recordings.
        auto [done, closed] = rt::oneshot<bool>();
        auto closing = [](project::ProjectActorHandle projects, rt::OneshotSender<bool> done) -> asio::awaitable<void> {
            (void)co_await projects.end_copies();
            co_await close_all(std::move(projects));
            (void)done.send(true);
        };
        rt::spawn(co_await asio::this_coro::executor, "exit-close-projects", closing(*projects, std::move(done)));
        auto event = co_await rt::select(closed, rt::Timeout::after(close_limit));
        if (event.index() == 1)
            ZV_ERROR(handler_log_target, "Failed to close all projects: they were not closed within {} ms; exiting without them",
                close_limit.count());
    }
    if (!window)
        co_return Error("channel closed");
    window::WindowActorRequest exit = window::request::ExitApplication {};
    co_return co_await window->send(std::move(exit));
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestExit const&)
{
    return exit_application(context.store_manager, context.recording, context.commands, context.project, context.window);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const& command,
    ScopeChecked const&, Kind::RequestContextMenuShow const& show)
{
    // The scope rule has made sure of the window.
    return dispatch_context_menu_show(context.menu, show.menu.items, *command.source_window);
}

}
