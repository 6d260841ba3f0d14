/*
 * Turns one resource request into one task run and its outcome into an answer: the first path
 * piece becomes the task's argument, and a failure at any step here returns as an error value.
 */
#include "process/main/runtime/actors/source_thumbnail/source_thumbnail_actor.hpp"

#include <zevrat/tasks/generated/tasks.hpp>

namespace zevrat::process::main::runtime::actors::source_thumbnail {

bool SourceThumbnailActor::matches(zevrat::window::ResourceRequest const& request) const
{
    return request.tag == "source_thumbnail";
}

asio::awaitable<zevrat::window::ResourceAnswer> SourceThumbnailActor::handle(zevrat::window::ResourceRequest request)
{
    using zevrat::window::ResourceError;
    if (request.tag != "source_thumbnail")
        co_return ResourceError::bad_request("Unhandled service request: " + request.tag);
    // Must come before `params.front()` below, which has no defined result on an empty list.
    if (request.params.empty())
        co_return ResourceError::bad_request("Missing 'source_id' parameter");

    using Task = tasks::source_thumbnail::SourceThumbnailTask;
    // A copy in the coroutine frame, so the steps after each wait use no member of the handler.
    auto tasks = m_tasks;
    Task::Args args(tasks::forms::SourceThumbnailTaskArgs { std::move(request.params.front()) });
    auto created = co_await tasks.create_request<Task>(std::move(args), zevrat::task::TaskPriority::Normal);
    if (created.is_error())
        co_return ResourceError::other(std::move(created).error());
    auto result = co_await tasks.run<Task>(std::move(created).value());
    if (result.is_error())
        co_return ResourceError::other(std::move(result).error());
    co_return zevrat::window::ResourceResponse { "image/png",
        zevrat::window::ResourceBody { zevrat::window::ResourceBody::Bytes { result.value()->data } } };
}

}
