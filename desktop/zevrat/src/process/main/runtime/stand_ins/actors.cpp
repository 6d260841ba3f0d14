#include "process/main/runtime/stand_ins/actors.hpp"

#include "process/main/runtime/shutdown.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

namespace zevrat::process::main::runtime::stand_ins {

namespace {

    constexpr char const* target = "zevrat::process::main::runtime";

    void drop(std::string const& actor, Request const& request)
    {
        ZV_DEBUG(target, "The {} actor is not available yet, dropping request: {}", actor, request.what);
    }

    asio::awaitable<void> dropping_loop(std::shared_ptr<std::string const> actor, rt::Receiver<Request> requests)
    {
        while (auto request = co_await requests.recv())
            drop(*actor, *request);
    }

    asio::awaitable<void> stoppable_loop(std::shared_ptr<std::string const> actor, rt::Receiver<Request> requests,
        rt::CancellationToken cancel, rt::CancellationToken done)
    {
        for (;;) {
            auto event = co_await rt::select(requests, cancel);
            if (event.index() == 1) {
                ZV_DEBUG(target, "The {} actor's shutdown was requested, exiting actor loop.", *actor);
                break;
            }
            auto& request = std::get<0>(event);
            if (!request)
                break;
            drop(*actor, *request);
        }
        done.cancel();
    }

    asio::awaitable<void> window_loop(rt::Receiver<WindowRequest> requests,
        window_stand_in::WindowManagerHandle window_manager, rt::CancellationToken cancel, rt::CancellationToken done)
    {
        bool has_main_window = false;
        for (;;) {
            auto event = co_await rt::select(requests, cancel);
            if (event.index() == 1) {
                ZV_INFO("zevrat::process::main::runtime::actors::window",
                    "Window actor shutdown requested, exiting actor loop.");
                break;
            }
            auto& request = std::get<0>(event);
            if (!request)
                break;
            if (auto* other = std::get_if<window_request::Other>(&*request)) {
                drop("window", Request { other->what });
                continue;
            }
            auto& create = std::get<window_request::CreateMainWindow>(*request);
            if (has_main_window) {
                ZV_WARN("zevrat::process::main::runtime::actors::window",
                    "Requested to create main window, but it is already created");
                (void)create.reply.send(true);
                continue;
            }
            auto id = co_await window_manager.create_window();
            if (id.is_error()) {
                ZV_ERROR("zevrat::process::main::runtime::actors::window", "Failed to create main window: {}",
                    id.error().to_string());
                continue; // the requester sees the reply channel close
            }
            has_main_window = true;
            (void)create.reply.send(true);
        }
        done.cancel();
    }

}

ActorQueue ActorQueue::spawn(rt::Executor const& executor, std::string actor, std::size_t capacity)
{
    auto [queue, receiver] = unstarted(std::move(actor), capacity);
    rt::spawn(executor, queue.actor() + "-actor", dropping_loop(queue.m_actor, std::move(receiver)));
    return queue;
}

std::pair<ActorQueue, rt::Receiver<Request>> ActorQueue::unstarted(std::string actor, std::size_t capacity)
{
    auto [sender, receiver] = rt::bounded<Request>(capacity);
    auto name = std::make_shared<std::string const>(std::move(actor));
    return { ActorQueue(std::move(name), std::move(sender)), std::move(receiver) };
}

asio::awaitable<Result<void>> ActorQueue::send(std::string what)
{
    Request request { std::move(what) };
    co_return co_await m_sender.send(std::move(request));
}

StoppableActor StoppableActor::spawn(rt::Executor const& executor, std::string actor, std::size_t capacity)
{
    StoppableActor out;
    auto [queue, receiver] = ActorQueue::unstarted(std::move(actor), capacity);
    out.m_queue = std::move(queue);
    rt::spawn(executor, out.m_queue.actor() + "-actor",
        stoppable_loop(out.m_queue.m_actor, std::move(receiver), out.m_cancel, out.m_done));
    return out;
}

asio::awaitable<void> StoppableActor::shutdown() const
{
    m_cancel.cancel();
    co_await m_done.cancelled();
}

WindowActorHandle WindowActorHandle::spawn(
    rt::Executor const& executor, window_stand_in::WindowManagerHandle window_manager)
{
    WindowActorHandle out;
    auto [sender, receiver] = rt::bounded<WindowRequest>(8);
    out.m_sender = std::move(sender);
    out.m_window_manager = window_manager;
    rt::spawn(executor, "window-actor", window_loop(std::move(receiver), std::move(window_manager), out.m_cancel, out.m_done));
    return out;
}

asio::awaitable<Result<void>> WindowActorHandle::create_main_window() const
{
    auto [reply, answer] = rt::oneshot<bool>();
    WindowRequest request { window_request::CreateMainWindow { std::move(reply) } };
    auto sender = m_sender;
    ZV_CO_TRY_VOID(co_await sender.send(std::move(request)));
    ZV_CO_TRY_VOID(co_await answer.recv());
    co_return Result<void> {};
}

asio::awaitable<void> WindowActorHandle::shutdown() const
{
    m_cancel.cancel();
    co_await m_done.cancelled();
}

}
