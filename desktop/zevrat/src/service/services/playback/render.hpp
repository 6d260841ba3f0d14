#pragma once

// The playback service's two renderer workers: "video_renderer" and
// "audio_renderer", each an operating-system thread with a current-thread
// runtime of its own and one compositing renderer with only its side built.
// `RendererWorkers` holds the threads and the senders of their request
// queues (8 each); it is the playback session's only video source and only
// audio source, named "renderer".
//
// A worker renders ahead on demand: a seek or a request for more starts a
// fill pass that renders into the session's sample channel until the channel
// is full, 16 ms have passed or the timeline has ended; frames older than the
// request time are skipped, and so are sound chunks but one that starts less
// than half a sample before it (where a seek puts the sound's start).
//
// A video renderer that falls behind the clock (the session asks for frames
// from a time its next frame lies before) passes over the frames whose
// instant has gone without painting them, and then paints only every other
// frame, so that the frames it does paint reach the screen in time; once it
// has been a whole channel ahead for a second of frames it paints every
// frame again. The frames passed over are counted and told at most once a
// second ("Passed over N frames the renderer could not draw in time"), and
// every change of pace is logged. After
// a seek the first fitting frame also goes, without waiting, onto the urgent
// channel so it shows at once. Every item is tagged with the id of the last
// seek the worker carried out; a seek that repeats that id (0 at first) is
// ignored.
//
// The handle's operations run on the service's runtime and touch only the
// two senders. Releasing the last reference sends `Terminate` to both
// workers from a task on the releasing thread's runtime (which must be the
// service's) and detaches the threads: nothing waits for them. A worker whose
// renderer fails logs "Video renderer error: " (or "Audio renderer error: ")
// with the error's causes and ends its thread alone; the service meets its
// closed queue at the next request. A render that fails also hands its
// text to the service's `failures`, when given (shared_memory_stop.hpp).

#include "service/services/shared_memory_stop.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/playback/session.hpp>
#include <zevrat/render/renderer.hpp>
#include <zevrat/render/timeline.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace zevrat::service::services::playback {

inline constexpr char const* render_log_target = "zevrat::service::services::playback::render";
inline constexpr std::size_t renderer_request_capacity = 8;
inline constexpr rt::Duration default_fill_budget = std::chrono::milliseconds(16);

using zevrat::playback::AudioSourceMessage;
using zevrat::playback::VideoSourceMessage;

struct RendererRequest {
    struct SetTimeline {
        ::zevrat::render::Timeline timeline;
    };
    struct RegisterVideo {
        zevrat::playback::channel::Sender<VideoSourceMessage> samples;
        std::optional<zevrat::playback::channel::Sender<VideoSourceMessage>> urgent;
    };
    struct RegisterAudio {
        zevrat::playback::channel::Sender<AudioSourceMessage> samples;
    };
    struct SetParameter {
        std::string key;
        std::string value;
    };
    struct RequestSamples {
        double time = 0;
        std::uint32_t request_id = 0;
    };
    struct RequestMore {
        double time = 0;
    };
    struct Terminate { };

    std::variant<SetTimeline, RegisterVideo, RegisterAudio, SetParameter, RequestSamples, RequestMore, Terminate> value;
};

// What a worker asks of its renderer: the compositing renderer, or a test's
// scripted one. Used on the worker's thread only.
class WorkerRenderer {
public:
    virtual ~WorkerRenderer() = default;
    virtual void set_timeline(::zevrat::render::Timeline timeline) = 0;
    virtual void seek(double seconds) = 0;
    virtual asio::awaitable<Result<std::optional<::zevrat::render::VideoFrame>>> render_video() = 0;
    virtual asio::awaitable<Result<std::optional<sample::AudioSamplePtr>>> render_audio() = 0;
    // Only a renderer with its video side acts on it.
    virtual void set_skip_transitions(bool skip) = 0;
    // The time of the video frame rendered next, and a move of it on to the
    // first tick at or after `seconds` without painting what lies between
    // (the count of frames passed over). A renderer that cannot tell renders
    // every frame, and the worker skips the late ones after painting them.
    virtual std::optional<double> next_video_time() const { return std::nullopt; }
    virtual std::uint32_t skip_video_to(double) { return 0; }
};

// Makes a worker's renderer from its configuration, on the worker's thread.
using WorkerRendererFactory
    = std::function<Result<std::unique_ptr<WorkerRenderer>>(::zevrat::render::RendererConfig const&)>;

// The compositing renderer.
WorkerRendererFactory compositing_renderer();

// The error's message and the chain of its causes, as fatal records show them.
std::string error_report(Error const& error);

class RendererWorkers final : public zevrat::playback::VideoPlaybackSource,
                              public zevrat::playback::AudioPlaybackSource {
public:
    // Starts both threads; nothing is awaited, so a renderer that cannot be
    // made is reported by its thread alone. Fails when a thread cannot start.
    // The release runs on `executor`.
    // `fill_budget` bounds each fill pass (tests on a loaded machine widen it).
    static Result<std::shared_ptr<RendererWorkers>> spawn(rt::Executor executor, ::zevrat::render::RendererConfig video,
        ::zevrat::render::RendererConfig audio, WorkerRendererFactory factory = compositing_renderer(),
        rt::Duration fill_budget = default_fill_budget, std::optional<services::WorkerFailures> failures = {});
    ~RendererWorkers() override;

    // A copy to the audio worker, then to the video worker, each waiting for
    // room; the first failure (a worker that has ended) is returned.
    asio::awaitable<Result<void>> set_timeline(::zevrat::render::Timeline timeline);
    asio::awaitable<Result<void>> set_parameter(std::string key, std::string value);

    std::string name() const override { return "renderer"; }
    asio::awaitable<Result<void>> request_samples(bool audio, double time, std::uint32_t request_id) override;
    asio::awaitable<Result<void>> request_more(bool audio, double time) override;
    asio::awaitable<Result<void>> register_video(zevrat::playback::channel::Sender<VideoSourceMessage> samples,
        zevrat::playback::channel::Sender<VideoSourceMessage> urgent) override;
    asio::awaitable<Result<void>> register_audio(
        zevrat::playback::channel::Sender<AudioSourceMessage> samples) override;

    RendererWorkers(rt::Executor executor, std::thread audio_thread, std::thread video_thread,
        rt::Sender<RendererRequest> audio, rt::Sender<RendererRequest> video);

private:
    asio::awaitable<Result<void>> send(bool audio, RendererRequest request);

    rt::Executor m_executor;
    std::thread m_audio_thread;
    std::thread m_video_thread;
    rt::Sender<RendererRequest> m_audio;
    rt::Sender<RendererRequest> m_video;
};

}
