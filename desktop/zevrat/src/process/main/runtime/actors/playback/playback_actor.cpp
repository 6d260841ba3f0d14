#include "process/main/runtime/actors/playback/playback_actor.hpp"

#include <fmt/format.h>

namespace zevrat::process::main::runtime::actors::playback {

namespace {

    Result<void> queued(rt::TrySend sent, std::string_view verb)
    {
        if (sent == rt::TrySend::Full)
            return Error(fmt::format("Failed to {} playback actor, channel is full", verb));
        if (sent == rt::TrySend::Closed)
            return Error(fmt::format("Failed to {} playback actor, channel is closed", verb));
        return {};
    }

}

Result<void> PlaybackActorHandle::register_project(std::string project_id) const
{
    return queued(m_requests.try_send(PlaybackActorRequest(request::Register { std::move(project_id) })), "register");
}

Result<void> PlaybackActorHandle::unregister_project(std::string project_id) const
{
    return queued(
        m_requests.try_send(PlaybackActorRequest(request::Unregister { std::move(project_id) })), "unregister");
}

asio::awaitable<Result<void>> PlaybackActorHandle::send(PlaybackActorRequest request) const
{
    auto requests = m_requests;
    co_return co_await requests.send(std::move(request));
}

asio::awaitable<Result<void>> PlaybackActorHandle::play() const
{
    return send(PlaybackActorRequest(request::Play {}));
}

asio::awaitable<Result<void>> PlaybackActorHandle::pause() const
{
    return send(PlaybackActorRequest(request::Pause {}));
}

asio::awaitable<Result<void>> PlaybackActorHandle::seek(double time) const
{
    return send(PlaybackActorRequest(request::Seek { time }));
}

asio::awaitable<Result<void>> PlaybackActorHandle::set_parameter(std::string key, std::string value) const
{
    return send(PlaybackActorRequest(request::SetParameter { std::move(key), std::move(value) }));
}

asio::awaitable<Result<void>> PlaybackActorHandle::restart() const
{
    return send(PlaybackActorRequest(request::Restart {}));
}

}
