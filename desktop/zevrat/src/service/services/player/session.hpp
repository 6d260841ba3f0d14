#pragma once

// The player's decoder workers: one plain thread per media ("decoder-<media
// id>") that owns the media's decoder, reads decoded samples from it only
// after a request and only while every sample channel it was given has room,
// moves their times from media time to timeline time (media time = timeline
// time + start offset) and sends them to the playback session.
//
// The worker record is also the session's source for its media: each source
// operation becomes one request on the worker's own queue (8), awaited on
// the runtime, so the session's task never blocks; the thread blocks on that
// queue and in its sends to the sample channels, never on the urgent one.
// The record is shared by the player service and the session and holds no
// lock; the loop's state belongs to the thread alone. Releasing the last
// reference hands `Terminate` to a task of the runtime the worker was made on
// and lets the thread go without joining it: requests queued before still
// run. A read that fails also hands its text to the service's `failures`,
// when given (shared_memory_stop.hpp). Where a request's read stops, at the
// end of the file or on a failure to open, seek or read it, the worker tells
// the service's `stops`, when given, how far it read: a file that ends or
// fails before its media's length has stopped being readable there.

#include "service/services/shared_memory_stop.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/decode/decoder.hpp>
#include <zevrat/playback/session.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace zevrat::service::services::player {

inline constexpr char const* session_log_target = "zevrat::service::services::player::session";
inline constexpr std::size_t decoder_request_capacity = 8;
// The rate the workers decode sound at: the editor's playback renders its
// sound at it too, and it is the sound servers' own, so that the sink passes
// each decoded chunk on whole (at another rate it would resample it and hold
// back a part of every chunk, and the sound would come later than the
// session counts on).
inline constexpr std::uint32_t player_sample_rate = 48000;

struct DecoderRequest {
    struct Open {
        std::filesystem::path location;
    };
    struct RegisterVideo {
        ::zevrat::playback::channel::Sender<::zevrat::playback::VideoSourceMessage> samples;
        std::optional<::zevrat::playback::channel::Sender<::zevrat::playback::VideoSourceMessage>> urgent;
    };
    struct RegisterAudio {
        ::zevrat::playback::channel::Sender<::zevrat::playback::AudioSourceMessage> samples;
    };
    // Timeline time.
    struct RequestSamples {
        double time = 0;
        std::uint32_t request_id = 0;
    };
    struct RequestMore {
        double time = 0;
    };
    struct Terminate { };

    std::variant<Open, RegisterVideo, RegisterAudio, RequestSamples, RequestMore, Terminate> value;
};

// Where a media's read stopped: `at` is the timeline time of the last sample
// read for the request (its own time when none was); `error` says why when
// the read failed rather than ended.
struct ReadStop {
    std::string media_id;
    double at = 0;
    std::optional<std::string> error;
};
using ReadStops = rt::UnboundedSender<ReadStop>;

// Makes a media's decoder; tests put scripted decoders here.
using DecoderFactory = std::function<Result<std::unique_ptr<decode::Decoder>>(decode::DecoderOptions)>;

class DecoderWorker final : public ::zevrat::playback::VideoPlaybackSource, public ::zevrat::playback::AudioPlaybackSource {
public:
    // Whether a worker can start from `start_offset`: a finite number of
    // seconds, not negative, that fits a duration; the refusal says why.
    static Result<void> check_start_offset(std::string const& media_id, double start_offset);

    // Starts the thread, which waits for requests with no decoder until the
    // first `open`. A start offset `check_start_offset` refuses is refused
    // here too, as is a thread the system cannot start.
    static Result<std::shared_ptr<DecoderWorker>> spawn(rt::Executor executor, std::string media_id,
        double start_offset, std::shared_ptr<shared_pool::ProducerPool const> frame_allocator,
        DecoderFactory decoders = {}, std::optional<services::WorkerFailures> failures = {},
        std::optional<ReadStops> stops = {});

    ~DecoderWorker() override;

    // Replaces the worker's decoder by one of the file at `location`. Waits
    // for room; "channel closed" once the worker has ended.
    asio::awaitable<Result<void>> open(std::filesystem::path location);

    std::string name() const override { return m_name; }
    asio::awaitable<Result<void>> request_samples(bool audio, double time, std::uint32_t request_id) override;
    asio::awaitable<Result<void>> request_more(bool audio, double time) override;
    asio::awaitable<Result<void>> register_video(::zevrat::playback::channel::Sender<::zevrat::playback::VideoSourceMessage> samples,
        ::zevrat::playback::channel::Sender<::zevrat::playback::VideoSourceMessage> urgent) override;
    asio::awaitable<Result<void>> register_audio(::zevrat::playback::channel::Sender<::zevrat::playback::AudioSourceMessage> samples) override;

    // The request loop, on the worker's own thread only (it blocks).
    static Result<void> run(std::string media_id, double start_offset,
        std::shared_ptr<shared_pool::ProducerPool const> frame_allocator, DecoderFactory decoders,
        rt::Receiver<DecoderRequest> requests, std::optional<services::WorkerFailures> failures = {},
        std::optional<ReadStops> stops = {});

    DecoderWorker(rt::Executor executor, std::string name, rt::Sender<DecoderRequest> requests, std::thread thread);

private:
    asio::awaitable<Result<void>> send(DecoderRequest request);

    rt::Executor m_executor;
    std::string m_name;
    rt::Sender<DecoderRequest> m_requests;
    std::thread m_thread;
};

}
