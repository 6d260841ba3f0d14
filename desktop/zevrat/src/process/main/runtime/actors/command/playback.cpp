// Playback and player transport: each command becomes one request to its
// actor, its fields unchanged (no clamping, no check of the session id or
// the parameter's key). Whether it had an effect is the actor's to log.

#include "process/main/runtime/actors/command/actor_requests.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    asio::awaitable<Result<void>> to_playback(playback::PlaybackActorHandle playback, playback::PlaybackActorRequest request)
    {
        co_return co_await playback.send(std::move(request));
    }

    asio::awaitable<Result<void>> dispatch_playback_restart(playback::PlaybackActorHandle playback)
    {
        co_return co_await playback.restart();
    }

    asio::awaitable<Result<void>> to_player(player::PlayerActorHandle player, player::PlayerActorRequest request)
    {
        co_return co_await player.send(std::move(request));
    }

}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestPlaybackPause const&)
{
    return to_playback(context.playback, playback::request::Pause {});
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestPlaybackSeek const& seek)
{
    return to_playback(context.playback, playback::request::Seek { seek.time });
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestPlaybackRestart const&)
{
    return dispatch_playback_restart(context.playback);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestPlaybackSetParameter const& set)
{
    return to_playback(context.playback, playback::request::SetParameter { set.key, set.value });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestPlayerPlay const& play)
{
    return to_player(context.player, player::request::Play { play.session_id });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestPlayerPause const& pause)
{
    return to_player(context.player, player::request::Pause { pause.session_id });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestPlayerSeek const& seek)
{
    return to_player(context.player, player::request::Seek { seek.session_id, seek.time });
}

}
