/*
 * Carries page requests to the resource manager's thread and makes sure each gets an answer.
 * enqueue() puts a request and its responder into a bounded queue without waiting; the thread made
 * by start() empties that queue in scheme::run(). A full or closed queue is answered on the spot
 * with 429 or 503. A SchemeResponder answers at most once, and one destroyed while still holding
 * its callback answers 500, so a dropped message does not leave the page's load hanging.
 */
#include "scheme.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/window/resource.hpp>

#include <fmt/format.h>

#include <zevrat/platform/thread_name.hpp>

#include <algorithm>
#include <system_error>

namespace zevrat::window {

namespace {

    constexpr std::string_view resource_log_target = "zevrat_window::resource";

    void answer_now(SchemeResponder& responder, std::uint16_t status, std::string body, std::optional<std::string> allow_origin)
    {
        HttpResponse response { status, {}, std::move(body) };
        if (allow_origin)
            response.headers.emplace_back("Access-Control-Allow-Origin", std::move(*allow_origin));
        responder.respond(std::move(response));
    }

}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    // The first match wins when a name occurs twice.
    for (auto const& [key, value] : headers)
        if (scheme::equals_ignoring_ascii_case(key, name))
            return value;
    return std::nullopt;
}

SchemeResponder::SchemeResponder(Deliver deliver)
    : m_deliver(std::move(deliver))
{
}

// A moved-from std::function may still hold its target, so the source is set to null; otherwise
// both destructors could answer.
SchemeResponder::SchemeResponder(SchemeResponder&& other) noexcept
    : m_deliver(std::exchange(other.m_deliver, nullptr))
{
}

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept
{
    if (this != &other) {
        // Takes over the request held so far. It is destroyed at the end of this block, after the
        // new callback is in place, and answers the old request 500.
        SchemeResponder old(std::move(*this));
        m_deliver = std::exchange(other.m_deliver, nullptr);
    }
    return *this;
}

SchemeResponder::~SchemeResponder()
{
    if (m_deliver)
        respond(HttpResponse { 500, {}, "resource request ended without an answer" });
}

void SchemeResponder::respond(HttpResponse response)
{
    // Cleared before the call, so a second respond(), also one made from within the callback, does
    // nothing.
    auto deliver = std::exchange(m_deliver, nullptr);
    if (deliver)
        deliver(std::move(response));
}

std::uint16_t ResourceError::status() const
{
    switch (m_kind) {
    case Kind::BadRequest:
        return 400;
    case Kind::NotFound:
        return 404;
    case Kind::Other:
        break;
    }
    return 500;
}

std::string ResourceError::debug_text() const
{
    switch (m_kind) {
    case Kind::BadRequest:
        return fmt::format("BadRequest({:?})", m_message);
    case Kind::NotFound:
        return fmt::format("NotFound({:?})", m_message);
    case Kind::Other:
        break;
    }
    return fmt::format("Other({})", m_error ? m_error->to_string() : m_message);
}

asio::awaitable<Result<void>> ResourceManagerHandle::register_handler(std::shared_ptr<ResourceHandler> handler) const
{
    ResourceManagerMessage message { ResourceManagerMessage::RegisterHandler { std::move(handler) } };
    // The coroutine sends through its own copy, so the wait for room in the queue does not use the
    // handle's member.
    auto sender = m_sender;
    auto sent = co_await sender.send(std::move(message));
    if (!sent)
        co_return Error("failed to send resource manager request");
    co_return Result<void> {};
}

Result<ResourceManager::Started> ResourceManager::start(ResourceManagerOptions options)
{
    auto [sender, receiver] = rt::bounded<ResourceManagerMessage>(options.capacity);
    // Copied out first, because `options` is moved into the thread's closure and the manager needs
    // the target too.
    auto ui_target = options.ui_target;
    std::thread thread;
    try {
        thread = std::thread([receiver = std::move(receiver), options = std::move(options)]() mutable {
            // The system keeps 15 bytes of a thread's name: "resource-manage".
            platform::set_current_thread_name("resource-manager");
            auto runtime = options.make_runtime
                ? options.make_runtime()
                : rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread, .blocking_threads = 2 });
            if (!runtime) {
                ZV_ERROR(resource_log_target, "unable to create resource runtime: {}", runtime.error().to_string());
                if (options.on_critical_error)
                    options.on_critical_error(Error("unable to create resource runtime"));
                // Dropping the receiver closes the queue: queued requests are
                // answered 500 by their responders, later ones 503.
                return;
            }
            // Occupies the thread until the queue is closed and run() returns.
            runtime.value()->block_on(scheme::run(std::move(receiver), options.ui_target));
        });
    } catch (std::system_error const& e) {
        // A thread that cannot be created is reported as a std::system_error; it becomes an error
        // result here instead of leaving start().
        return Error::from_errno("failed to spawn the resource manager thread", e.code().value());
    }
    return Started { ResourceManager(std::move(sender), ui_target), std::move(thread) };
}

void ResourceManager::enqueue(HttpRequest request, SchemeResponder responder, BundlePath bundle) const
{
    ResourceManagerMessage message {
        ResourceManagerMessage::Request { std::move(request), std::move(responder), std::move(bundle) }
    };
    auto outcome = m_sender.try_send(std::move(message));
    if (outcome == rt::TrySend::Sent)
        return;
    // A message that was not sent is still in `message` despite the std::move, and its responder
    // is needed for the refusal.
    auto& refused = std::get<ResourceManagerMessage::Request>(message.value);
    // The refusal carries the cross-origin header a served answer would have, so the page can read
    // the 429 or 503.
    auto allow_origin = scheme::allow_origin(m_ui_target, refused.request.uri);
    if (outcome == rt::TrySend::Full) {
        ZV_ERROR(resource_log_target, "unable to handle resource manager request: channel is full");
        answer_now(refused.responder, 429, "resource manager is at capacity", std::move(allow_origin));
    } else {
        ZV_ERROR(resource_log_target, "unable to handle resource manager request: channel is closed");
        answer_now(refused.responder, 503, "resource manager is not running", std::move(allow_origin));
    }
}

}
