/*
 * Moves each log request into a job that owns its tag, parameters, folder resolver and options,
 * awaits that job on the blocking pool and turns the result into the resource server's answer
 * type. The class holds just the resolver and the options and hands them by value to a free
 * coroutine, so a request works on its own copies.
 */
#include "process/main/runtime/actors/log/log_resource_handler.hpp"

#include "util/directory.hpp"

#include <zevrat/rt/runtime.hpp>

namespace zevrat::process::main::runtime::actors::log {

namespace {

    namespace service = zevrat::log::service;
    using zevrat::window::ResourceAnswer;
    using zevrat::window::ResourceBody;
    using zevrat::window::ResourceError;
    using zevrat::window::ResourceResponse;

    ResourceAnswer to_resource_answer(service::ResourceAnswer answer)
    {
        switch (answer.kind) {
        case service::ResourceAnswer::Kind::Ok:
            return ResourceResponse { std::move(answer.content_type), ResourceBody { ResourceBody::Text { std::move(answer.body) } } };
        case service::ResourceAnswer::Kind::BadRequest:
            return ResourceError::bad_request(std::move(answer.body));
        case service::ResourceAnswer::Kind::NotFound:
            return ResourceError::not_found(std::move(answer.body));
        // Leaves the switch to share the return below, which also covers a kind outside the four,
        // so no path ends without an answer.
        case service::ResourceAnswer::Kind::Internal:
            break;
        }
        return ResourceError::other(Error(std::move(answer.body)));
    }

}

asio::awaitable<ResourceAnswer> handle_service_request(zevrat::window::ResourceRequest request,
    service::LogDirResolver log_dir, service::RequestOptions options)
{
    // Reading the log files blocks: on the blocking pool.
    auto job = [request = std::move(request), log_dir = std::move(log_dir), options] {
        return service::handle_service_request(request.tag, request.params, log_dir, options);
    };
    auto answer = co_await rt::spawn_blocking(std::move(job));
    co_return to_resource_answer(std::move(answer));
}

// Delegates so that both constructors fill the fields in one place. The lambda looks the folder up
// when the resolver is called, not while the handler is built.
LogResourceHandler::LogResourceHandler()
    : LogResourceHandler([] { return util::directory::log_dir(); }, service::RequestOptions())
{
}

LogResourceHandler::LogResourceHandler(service::LogDirResolver log_dir, service::RequestOptions options)
    : m_log_dir(std::move(log_dir))
    , m_options(options)
{
}

bool LogResourceHandler::matches(zevrat::window::ResourceRequest const& request) const
{
    return service::matches(request.tag);
}

asio::awaitable<ResourceAnswer> LogResourceHandler::handle(zevrat::window::ResourceRequest request)
{
    co_return co_await handle_service_request(std::move(request), m_log_dir, m_options);
}

}
