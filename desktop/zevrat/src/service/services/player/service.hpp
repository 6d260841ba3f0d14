#pragma once

// The `player` service: the raw medias of a recording played for previews.
// Every media is decoded on its own worker (session.hpp), all of them paced by
// one playback session at 30 frames a second; video frames go to the main
// process as packets that name their buffer in the service's shared-memory
// pool ("player-" + the execution scope), audio plays on the default output
// device, and the player's status, position and duration go out as
// `UpdatePlayer` after every media update and every state or time event of
// the session. A media whose frames cannot get shared memory pauses the
// preview, told once a play as `PlayerStopped` (shared_memory_stop.hpp).
//
// One task: the handler, which selects over the shutdown token, its incoming
// queue (32), the session's events and the workers' failed reads, and
// handles each to the end, every send it makes included, before the next.
// It alone touches its state.
//
// Several audio medias are summed by timeline time into one stream before
// they reach the sink, so two microphones play together rather than in
// alternating blocks.
//
// While it plays, the session shows each frame ahead of its time by the
// picture lead, as the `playback` service's does: the frames' way to the
// window beyond the sound's, learnt from the paints the main process tells
// back (`FrameShown`).

#include "service/services/player/session.hpp"
#include "service/types/player.hpp"

#include <zevrat/audio_sink/sink.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/sample/samples.hpp>

#include <asio/awaitable.hpp>

#include <functional>

namespace zevrat::service::services::player {

inline constexpr char const* log_target = "zevrat::service::services::player";
// How often the session ticks, a second.
inline constexpr std::uint32_t player_fps = 30;

// Plays audio blocks in arrival order; waits for the sink. `heard_at` (may
// be empty) tells when the block pushed next will be heard, if the sink can,
// and `stood_still` (may be empty: it never did) how long its device stood
// still.
struct AudioOutput {
    std::function<asio::awaitable<Result<void>>(sample::AudioSamplePtr)> push;
    std::function<std::optional<std::chrono::steady_clock::time_point>()> heard_at;
    std::function<audio_sink::StoodStill()> stood_still;
};
using MessageSink = std::function<asio::awaitable<Result<void>>(PlayerServiceMessage)>;

// What the handler reaches outside itself; tests script the decoders and
// the audio output.
struct PlayerEnvironment {
    // Empty: the media files' own decoders.
    DecoderFactory decoders;
    // Empty: the default output device.
    std::function<Result<AudioOutput>()> open_audio;
};

asio::awaitable<Result<void>> serve(PlayerArgs args, MessageSink send, rt::Receiver<PlayerMainMessage> incoming,
    rt::CancellationToken cancel, PlayerEnvironment environment);

}
