#pragma once

// The `playback` service: plays the edited timeline of one project. It keeps
// a replica of the main process's store (a `StoreSnapshot` first, then every
// `StorePatch`), derives the project's render timeline from it, renders with
// the two renderer workers, paces them with a playback session, plays the
// sound on the default output device and sends every frame as a `VideoPacket`
// whose pixels stay in the service's own shared-memory pool ("playback-" and
// the execution scope), with an `UpdatePlayback` {status, time, duration,
// the frame's layers} after every state change, time and frame. A render
// that fails for want of shared memory pauses the play and is told once a
// play as `PlaybackStopped` (shared_memory_stop.hpp).
//
// The handler is one task of the service's runtime and owns its state; its
// loop is one select over the termination token, the incoming queue (32),
// the session's events (16) and the workers' failed renders. Every send it
// makes is awaited in the turn that makes it. The replica's mutex is held to replace or patch the replica and,
// by the provider, while a timeline is generated; never across a send.
//
// Where start-up would fail for want of the noise-cancelling model files
// (this build ships none), the audio worker starts without them and the
// missing file is logged at warn level; every clip then plays unfiltered,
// and each clip of the project that asks for noise cancelling is named once
// in a warning, when it first does.

#include "service/channel.hpp"
#include "service/kinds.hpp"
#include "service/services/picture_road.hpp"
#include "service/services/playback/render.hpp"

#include <zevrat/audio_sink/sink.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zevrat::service::services::playback {

inline constexpr char const* log_target = "zevrat::service::services::playback";

// How often the session ticks and the renderer draws a frame of the
// timeline, a second.
inline constexpr std::uint32_t playback_fps = 30;

// How far ahead of its time the session shows each frame while it plays:
// the picture's road beyond the sound's, and half a frame period. The
// session hands each frame out at its own due instant; the frame drawn for
// time t holds the latest picture recorded at or before t, which on a screen
// that changes between two frames was recorded 0 to 1 frame before t. Shown
// that much ahead, a flash on the screen and its beep from the sink meet
// within half a frame either way.
inline constexpr double picture_age = 0.5 / playback_fps;
inline constexpr double picture_lead = picture_road + picture_age;

// While the clock runs, a frame is passed over rather than sent when this
// many frames sent before it are still on their way to the screen (the
// window has painted none of them yet): a window slower than the frames
// would leave them queued on its way, each reaching the screen later than
// the one before, and the picture lead would chase that queue. One frame
// goes out at least this often all the same, so that the window's paints,
// which are told as frames come, go on being told.
inline constexpr std::size_t frames_in_flight = 4;
inline constexpr std::chrono::milliseconds frame_sent_at_least_every { 100 };

using services::picture_road;
using services::PictureRoad;
using services::sound_road;

// Where the service's audio goes.
class PlaybackAudioOutput {
public:
    virtual ~PlaybackAudioOutput() = default;
    virtual asio::awaitable<Result<void>> push_sample(sample::AudioSamplePtr sample) = 0;
    // When the sound pushed next will be heard, if the output can tell.
    virtual std::optional<std::chrono::steady_clock::time_point> heard_at() { return std::nullopt; }
    // How long its device stood still, if the output can tell (none: it
    // never did, and no sound is passed over as late).
    virtual audio_sink::StoodStill stood_still() { return {}; }
};

struct NoiseCancellingModelPaths {
    std::filesystem::path deep_filter;
    std::filesystem::path recurrent;
};

// What the handler is built from; tests give fakes.
struct PlaybackEnvironment {
    std::function<Result<shared_pool::ProducerPool>(shared_pool::ProducerPoolOptions)> make_pool;
    std::function<Result<NoiseCancellingModelPaths>()> model_paths;
    WorkerRendererFactory renderer;
    std::function<Result<std::unique_ptr<PlaybackAudioOutput>>()> make_output;
    // The execution scope's name, for the pool's scope.
    std::string scope_name;

    // The real pool, the `resources` folder beside the executable, the
    // compositing renderer, the default output device, the process's scope.
    static PlaybackEnvironment application();
};

// The paths of "deepfilternet.tar.gz" and "nnnoiseless.rnn" in the
// `resources` folder beside the executable, in that order; the first that
// cannot be found is the error and the second is then not looked up.
Result<NoiseCancellingModelPaths> noise_cancelling_model_paths();

using PlaybackSend = std::function<asio::awaitable<Result<void>>(PlaybackServiceMessage)>;

// The handler. Ends with success on the termination token, a closed incoming
// queue or a closed session; with an error otherwise.
asio::awaitable<Result<void>> run_playback(PlaybackArgs args, PlaybackSend send,
    rt::Receiver<PlaybackMainMessage> incoming, rt::CancellationToken terminate, PlaybackEnvironment environment);

}
