#include "process/main/runtime/stand_ins/actors.hpp"

#include "process/main/runtime/shutdown.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::process::main::runtime::stand_ins {

namespace {

    constexpr char const* target = "zevrat::process::main::runtime";

    void drop(std::string const& actor, Request const& request)
    {
        log_dropped(actor, request.what);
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

}

void log_dropped(std::string const& actor, std::string const& what)
{
    ZV_DEBUG(target, "The {} actor is not available yet, dropping request: {}", actor, what);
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

TagsHandler::TagsHandler(std::vector<std::string> tags)
    : m_tags(std::move(tags))
{
}

bool TagsHandler::matches(zevrat::window::ResourceRequest const& request) const
{
    return std::find(m_tags.begin(), m_tags.end(), request.tag) != m_tags.end();
}

asio::awaitable<zevrat::window::ResourceAnswer> TagsHandler::handle(zevrat::window::ResourceRequest request)
{
    co_return zevrat::window::ResourceError::not_found(fmt::format("{} is not available yet", request.tag));
}

}
