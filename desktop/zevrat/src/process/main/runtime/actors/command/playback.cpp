// Playback and player transport: each command becomes one request to its
// actor, its fields unchanged (no clamping, no check of the session id or
// the parameter's key) and the project of its scope added, posted in command order while the command is
// dispatched (`in_order.hpp`). Whether it had an effect is the actor's to
// log.

#include "process/main/runtime/actors/command/actor_requests.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // The handler's outcome is the post's: the request is queued or kept in
    // order by then.
    asio::awaitable<Result<void>> posted(Result<void> outcome)
    {
        co_return outcome;
    }

    asio::awaitable<Result<void>> to_playback(CommandActorContext const& context, playback::PlaybackActorRequest request)
    {
        return posted(context.playback_requests.post(context.executor, context.playback, std::move(request)));
    }

    asio::awaitable<Result<void>> to_player(CommandActorContext const& context, player::PlayerActorRequest request)
    {
        return posted(context.player_requests.post(context.executor, context.player, std::move(request)));
    }

}

bool supersedes(playback::PlaybackActorRequest const& later, playback::PlaybackActorRequest const& earlier)
{
    auto const* newer = std::get_if<playback::request::Seek>(&later);
    auto const* older = std::get_if<playback::request::Seek>(&earlier);
    return newer && older && newer->project_id == older->project_id;
}

bool supersedes(player::PlayerActorRequest const& later, player::PlayerActorRequest const& earlier)
{
    auto const* newer = std::get_if<player::request::Seek>(&later);
    auto const* older = std::get_if<player::request::Seek>(&earlier);
    return newer && older && newer->session_id == older->session_id;
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const& checked, Kind::RequestPlaybackPlay const&)
{
    return to_playback(context, playback::request::Play { *checked.project_id });
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const& checked, Kind::RequestPlaybackPause const&)
{
    return to_playback(context, playback::request::Pause { *checked.project_id });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestPlaybackSeek const& seek)
{
    return to_playback(context, playback::request::Seek { *checked.project_id, seek.time });
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const& checked, Kind::RequestPlaybackRestart const&)
{
    return to_playback(context, playback::request::Restart { *checked.project_id });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestPlaybackSetParameter const& set)
{
    return to_playback(context, playback::request::SetParameter { *checked.project_id, set.key, set.value });
}

// A new quality starts the session afresh, after the requests before it,
// whichever project it plays.
asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const&, Kind::SettingsPlaybackQualityUpdate const&)
{
    return to_playback(context, playback::request::Restart { std::nullopt });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestPlayerPlay const& play)
{
    return to_player(context, player::request::Play { play.session_id, *checked.project_id });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestPlayerPause const& pause)
{
    return to_player(context, player::request::Pause { pause.session_id, *checked.project_id });
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestPlayerSeek const& seek)
{
    return to_player(context, player::request::Seek { seek.session_id, seek.time, *checked.project_id });
}

}
