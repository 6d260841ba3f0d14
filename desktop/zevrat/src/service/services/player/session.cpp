#include "service/services/player/session.hpp"

#include "service/worker_thread.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/time/time.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zevrat::service::services::player {

namespace {

    using ::zevrat::playback::AudioSourceMessage;
    using ::zevrat::playback::VideoSourceMessage;
    using ::zevrat::playback::channel::Sender;

    // The start offset as the duration samples are moved back by.
    time::Duration offset_duration(double start_offset)
    {
        auto seconds = std::floor(start_offset);
        auto nanos = std::llround((start_offset - seconds) * 1e9);
        if (nanos >= time::nanos_per_second) {
            seconds += 1;
            nanos -= time::nanos_per_second;
        }
        return time::Duration { static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanos) };
    }

    // A picture stamped up to this long after a seek's time is the one at it:
    // containers round their stamps to the millisecond.
    constexpr double at_time_tolerance = 0.001;

    // What the read loop leaves the request loop to do.
    enum class AfterRead {
        Wait,
        // A sample channel closed: the session is gone.
        Stop,
    };

    class Loop {
    public:
        Loop(std::string media_id, double start_offset, std::shared_ptr<shared_pool::ProducerPool const> allocator,
            DecoderFactory decoders, std::optional<services::WorkerFailures> failures,
            std::optional<ReadStops> stops)
            : m_media_id(std::move(media_id))
            , m_start_offset(start_offset)
            , m_offset(offset_duration(start_offset))
            , m_allocator(std::move(allocator))
            , m_decoders(std::move(decoders))
            , m_failures(std::move(failures))
            , m_stops(std::move(stops))
        {
        }

        Result<void> run(rt::Receiver<DecoderRequest>& requests)
        {
            for (;;) {
                auto request = requests.blocking_recv();
                if (!request) {
                    ZV_DEBUG(session_log_target, "Decoder request channel closed, terminating decoder (media_id={})",
                        m_media_id);
                    return {};
                }
                ZV_TRY(auto next, handle(std::move(request->value)));
                if (!next)
                    return {};
                if (*next == AfterRead::Stop)
                    return {};
            }
        }

    private:
        // None: end the loop with success; otherwise what reading left.
        using Step = Result<std::optional<AfterRead>>;

        Step handle(std::variant<DecoderRequest::Open, DecoderRequest::RegisterVideo, DecoderRequest::RegisterAudio,
            DecoderRequest::RequestSamples, DecoderRequest::RequestMore, DecoderRequest::Terminate>
                request)
        {
            return std::visit([this](auto& r) { return on(std::move(r)); }, request);
        }

        Step on(DecoderRequest::Terminate)
        {
            ZV_DEBUG(session_log_target, "Decoder termination request received, terminating decoder (media_id={})",
                m_media_id);
            return std::optional<AfterRead> {};
        }

        Step on(DecoderRequest::RegisterVideo reg)
        {
            if (m_video) {
                ZV_WARN(session_log_target, "Video source already registered, ignoring new registration (media_id={})",
                    m_media_id);
                return AfterRead::Wait;
            }
            m_video = std::move(reg.samples);
            if (reg.urgent)
                m_urgent = std::move(reg.urgent);
            return AfterRead::Wait;
        }

        Step on(DecoderRequest::RegisterAudio reg)
        {
            if (m_audio) {
                ZV_WARN(session_log_target, "Audio source already registered, ignoring new registration (media_id={})",
                    m_media_id);
                return AfterRead::Wait;
            }
            m_audio = std::move(reg.samples);
            return AfterRead::Wait;
        }

        Step on(DecoderRequest::Open open)
        {
            m_decoder.reset();
            decode::DecoderOptions options;
            options.path = std::move(open.location);
            options.pool = m_allocator;
            options.audio.sample_rate = player_sample_rate;
            auto made = m_decoders ? m_decoders(std::move(options)) : decode::create_decoder(std::move(options));
            m_read_to = 0;
            // A file that cannot be opened (gone, unreadable) is told where
            // the read stands; the worker waits for the next open, and ends
            // each request meanwhile where it asks.
            m_open_failed = made.is_error();
            if (made.is_error())
                return stopped(std::move(made).error().context("Failed to create decoder for new media"));
            m_decoder = std::move(made).value();
            // Timeline time 0.
            auto sought = m_decoder->seek(m_start_offset);
            if (sought.is_error()) {
                m_decoder.reset();
                m_open_failed = true;
                return stopped(std::move(sought).error());
            }
            m_urgent_pending = false;
            m_skip_threshold = 0;
            m_hold_until.reset();
            m_held.reset();
            return read();
        }

        Step on(DecoderRequest::RequestSamples request)
        {
            if (!m_decoder && m_open_failed && request.request_id != m_last_request_id) {
                m_last_request_id = request.request_id;
                m_read_to = request.time;
                return stopped(Error("the media's file could not be opened"));
            }
            if (!m_decoder || request.request_id == m_last_request_id)
                return AfterRead::Wait;
            m_urgent_pending = true;
            m_last_request_id = request.request_id;
            m_skip_threshold = request.time;
            m_read_to = request.time;
            m_held.reset();
            if (!m_video) {
                m_hold_until.reset();
                if (auto sought = m_decoder->seek(request.time + m_start_offset); sought.is_error())
                    return stopped(std::move(sought).error());
                return read();
            }
            // The picture on the screen at the seek's time is the latest at
            // or before it: the worker reads from a little before and holds
            // each picture up to the time, sending only the last of them.
            auto sought = seek_before(request.time);
            if (sought.is_error())
                return stopped(std::move(sought).error());
            auto first = std::move(sought).value();
            m_hold_until = request.time;
            for (auto& output : first) {
                ZV_TRY(auto step, take(std::move(output)));
                if (step)
                    return *step;
            }
            return read();
        }

        Step on(DecoderRequest::RequestMore request)
        {
            if (!m_decoder)
                return AfterRead::Wait;
            m_urgent_pending = false;
            m_skip_threshold = request.time;
            return read();
        }

        // A held sample channel nearly full stops reading (video looked at
        // first); the urgent channel is never looked at.
        bool has_room() const
        {
            if (m_video && m_video->free_slots() < 2)
                return false;
            if (m_audio && m_audio->free_slots() < 2)
                return false;
            return m_video || m_audio;
        }

        Step read()
        {
            while (has_room()) {
                auto output = m_decoder->read();
                if (output.is_error()) {
                    ZV_ERROR(session_log_target,
                        "Failed to read sample from decoder (media_id={}), sending EOF to video and audio: {}", m_media_id,
                        output.error().message());
                    if (m_failures)
                        (void)m_failures->send(output.error().to_string());
                    tell_stop(output.error().to_string());
                    return send_end();
                }
                ZV_TRY(auto step, take(std::move(*output)));
                if (step)
                    return *step;
            }
            // A held picture goes before the worker waits: it is the one due.
            ZV_TRY(auto step, send_held());
            if (step)
                return *step;
            return AfterRead::Wait;
        }

        // Seeks to `time` less 0.1 s, and further back (0.2, 0.5, 1 and 3 s)
        // while the first picture read lies after `time`, so that the
        // picture at or before it is read too (a still screen's recording
        // holds a picture only when the screen changes). Returns what was
        // read from the last place sought, up to that first picture or the
        // end; a read error ends the search where it stands.
        Result<std::vector<decode::DecoderOutput>> seek_before(double time)
        {
            std::vector<decode::DecoderOutput> first;
            for (double back : { 0.1, 0.2, 0.5, 1.0, 3.0 }) {
                double const from = std::max(time - back, 0.0);
                ZV_TRY_VOID(m_decoder->seek(from + m_start_offset));
                first.clear();
                for (;;) {
                    auto output = m_decoder->read();
                    if (output.is_error())
                        return first;
                    auto const* video = std::get_if<decode::output::Video>(&*output);
                    bool const ended = std::holds_alternative<decode::output::End>(*output);
                    double const at = video ? time::to_seconds((*video).sample->time()) - m_start_offset : 0.0;
                    first.push_back(std::move(*output));
                    if (ended || (video && (at <= time + at_time_tolerance || from <= 0.0)))
                        return first;
                    if (video)
                        break;
                }
            }
            return first;
        }

        // Tells the service how far this request read before it stopped.
        void tell_stop(std::optional<std::string> error)
        {
            if (m_stops)
                (void)m_stops->send(ReadStop { m_media_id, m_read_to, std::move(error) });
        }

        // A file the worker could not open, seek or read: told, and the
        // request ends there; the worker stays for the next request.
        Step stopped(Error error)
        {
            ZV_ERROR(session_log_target, "Failed to read media (media_id={}), sending EOF to video and audio: {}",
                m_media_id, error.to_string());
            tell_stop(error.to_string());
            return send_end();
        }

        // None: go on reading.
        Result<std::optional<AfterRead>> take(decode::DecoderOutput output)
        {
            auto const read_to = [&](auto const& sample) {
                m_read_to = std::max(m_read_to, time::to_seconds(sample->time()) - m_start_offset);
            };
            if (auto* video = std::get_if<decode::output::Video>(&output)) {
                read_to(video->sample);
                return on_video(std::move(video->sample));
            }
            if (auto* audio = std::get_if<decode::output::Audio>(&output)) {
                read_to(audio->sample);
                return on_audio(std::move(audio->sample));
            }
            tell_stop(std::nullopt);
            ZV_TRY(auto step, send_end());
            return std::optional<AfterRead>(step);
        }

        // None: go on reading.
        Result<std::optional<AfterRead>> on_video(sample::VideoSamplePtr decoded)
        {
            ZV_TRY(auto moved, time::checked_sub(decoded->time(), m_offset));
            auto sample = sample::video::with_time(std::move(decoded), moved);
            if (m_hold_until) {
                if (time::to_seconds(moved) <= *m_hold_until + at_time_tolerance) {
                    m_held = std::move(sample);
                    return std::optional<AfterRead> {};
                }
                ZV_TRY(auto step, send_held());
                if (step)
                    return step;
            }
            return send_video(std::move(sample));
        }

        // The picture held for a seek's time, if any; the worker holds no
        // more after it.
        Result<std::optional<AfterRead>> send_held()
        {
            m_hold_until.reset();
            if (!m_held)
                return std::optional<AfterRead> {};
            return send_video(std::exchange(m_held, nullptr));
        }

        // None: go on reading.
        Result<std::optional<AfterRead>> send_video(sample::VideoSamplePtr sample)
        {
            if (m_urgent_pending && m_urgent) {
                auto offered = m_urgent->try_send(VideoSourceMessage::sample(m_last_request_id, sample));
                if (offered.is_error())
                    ZV_WARN(session_log_target, "Error while sending urgent video sample in player, ignoring");
                m_urgent_pending = false;
            }
            if (!m_video) {
                ZV_WARN(session_log_target, "No video source registered, ignoring decoder request (media_id={})", m_media_id);
                return std::optional<AfterRead> {};
            }
            if (m_video->send_blocking(VideoSourceMessage::sample(m_last_request_id, std::move(sample))).is_error()) {
                ZV_INFO(session_log_target, "Video source channel closed, terminating decoder worker (media_id={})",
                    m_media_id);
                return std::optional<AfterRead>(AfterRead::Stop);
            }
            return std::optional<AfterRead> {};
        }

        Result<std::optional<AfterRead>> on_audio(sample::AudioSamplePtr decoded)
        {
            ZV_TRY(auto moved, time::checked_sub(decoded->time(), m_offset));
            auto sample = sample::audio::with_time(std::move(decoded), moved);
            auto t = time::to_seconds(moved);
            if (m_skip_threshold > t) {
                ZV_DEBUG(session_log_target, "Skipping audio sample with time {} (media_id={})", t, m_media_id);
                return std::optional<AfterRead> {};
            }
            // Sound of the seek's time or later: the pictures up to it have
            // been read, the one held is due.
            ZV_TRY(auto held, send_held());
            if (held)
                return held;
            if (!m_audio) {
                ZV_WARN(session_log_target, "No audio source registered, ignoring decoder request (media_id={})", m_media_id);
                return std::optional<AfterRead> {};
            }
            if (m_audio->send_blocking(AudioSourceMessage::sample(m_last_request_id, std::move(sample))).is_error()) {
                ZV_INFO(session_log_target, "Audio source channel closed, terminating decoder worker (media_id={})",
                    m_media_id);
                return std::optional<AfterRead>(AfterRead::Stop);
            }
            return std::optional<AfterRead> {};
        }

        // The end of the current request on each held channel, video first.
        Step send_end()
        {
            ZV_TRY(auto held, send_held());
            if (held)
                return *held;
            if (m_video && m_video->send_blocking(VideoSourceMessage::end(m_last_request_id)).is_error()) {
                ZV_INFO(session_log_target, "Video source channel closed, terminating decoder worker (media_id={})",
                    m_media_id);
                return AfterRead::Stop;
            }
            if (m_audio && m_audio->send_blocking(AudioSourceMessage::end(m_last_request_id)).is_error()) {
                ZV_INFO(session_log_target, "Audio source channel closed, terminating decoder worker (media_id={})",
                    m_media_id);
                return AfterRead::Stop;
            }
            return AfterRead::Wait;
        }

        std::string m_media_id;
        double m_start_offset;
        time::Duration m_offset;
        std::shared_ptr<shared_pool::ProducerPool const> m_allocator;
        DecoderFactory m_decoders;
        std::optional<services::WorkerFailures> m_failures;
        std::optional<ReadStops> m_stops;
        bool m_open_failed = false;
        // The timeline time the current request has read to.
        double m_read_to = 0;
        std::unique_ptr<decode::Decoder> m_decoder;
        std::optional<Sender<VideoSourceMessage>> m_video;
        std::optional<Sender<VideoSourceMessage>> m_urgent;
        std::optional<Sender<AudioSourceMessage>> m_audio;
        std::uint32_t m_last_request_id = 0;
        bool m_urgent_pending = false;
        double m_skip_threshold = 0;
        // After a seek, until a picture after its time or the sound of its
        // time is read: the time, and the latest picture read at or before it.
        std::optional<double> m_hold_until;
        sample::VideoSamplePtr m_held;
    };

}

Result<void> DecoderWorker::check_start_offset(std::string const& media_id, double start_offset)
{
    // Samples are moved back by the offset as a duration; one that is not a
    // finite, non-negative number of seconds cannot be one.
    if (!std::isfinite(start_offset) || start_offset < 0 || start_offset >= 1.8e19)
        return Error(fmt::format("Invalid start offset {} for media {}", start_offset, media_id));
    return {};
}

Result<std::shared_ptr<DecoderWorker>> DecoderWorker::spawn(rt::Executor executor, std::string media_id,
    double start_offset, std::shared_ptr<shared_pool::ProducerPool const> frame_allocator, DecoderFactory decoders,
    std::optional<services::WorkerFailures> failures, std::optional<ReadStops> stops)
{
    ZV_TRY_VOID(check_start_offset(media_id, start_offset));
    auto [sender, receiver] = rt::bounded<DecoderRequest>(decoder_request_capacity);
    // The thread owns the receiving end; std::function wants a copyable body.
    auto owned = std::make_shared<rt::Receiver<DecoderRequest>>(std::move(receiver));
    ZV_TRY(auto thread,
        start_player_decoder(media_id,
            [media_id, start_offset, frame_allocator, decoders = std::move(decoders), owned,
                failures = std::move(failures), stops = std::move(stops)]() mutable {
                auto requests = std::move(*owned);
                owned.reset();
                return run(media_id, start_offset, frame_allocator, decoders, std::move(requests), std::move(failures),
                    std::move(stops));
            }));
    return std::make_shared<DecoderWorker>(std::move(executor), std::move(media_id), std::move(sender), std::move(thread));
}

DecoderWorker::DecoderWorker(rt::Executor executor, std::string name, rt::Sender<DecoderRequest> requests, std::thread thread)
    : m_executor(std::move(executor))
    , m_name(std::move(name))
    , m_requests(std::move(requests))
    , m_thread(std::move(thread))
{
}

DecoderWorker::~DecoderWorker()
{
    // The release never waits for the thread: a task of the runtime queues
    // the Terminate behind whatever is queued already.
    rt::spawn(m_executor, "decoder-terminate", [](rt::Sender<DecoderRequest> requests) -> asio::awaitable<void> {
        DecoderRequest terminate { DecoderRequest::Terminate {} };
        (void)co_await requests.send(std::move(terminate));
    }(m_requests));
    if (m_thread.joinable())
        m_thread.detach();
}

Result<void> DecoderWorker::run(std::string media_id, double start_offset,
    std::shared_ptr<shared_pool::ProducerPool const> frame_allocator, DecoderFactory decoders,
    rt::Receiver<DecoderRequest> requests, std::optional<services::WorkerFailures> failures,
    std::optional<ReadStops> stops)
{
    Loop loop(std::move(media_id), start_offset, std::move(frame_allocator), std::move(decoders), std::move(failures),
        std::move(stops));
    return loop.run(requests);
}

asio::awaitable<Result<void>> DecoderWorker::send(DecoderRequest request)
{
    auto requests = m_requests;
    co_return co_await requests.send(std::move(request));
}

asio::awaitable<Result<void>> DecoderWorker::open(std::filesystem::path location)
{
    DecoderRequest request { DecoderRequest::Open { std::move(location) } };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> DecoderWorker::request_samples(bool, double time, std::uint32_t request_id)
{
    DecoderRequest request { DecoderRequest::RequestSamples { time, request_id } };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> DecoderWorker::request_more(bool, double time)
{
    DecoderRequest request { DecoderRequest::RequestMore { time } };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> DecoderWorker::register_video(
    ::zevrat::playback::channel::Sender<VideoSourceMessage> samples, ::zevrat::playback::channel::Sender<VideoSourceMessage> urgent)
{
    // A sender that reaches no channel is no urgent channel.
    std::optional<::zevrat::playback::channel::Sender<VideoSourceMessage>> held;
    if (urgent)
        held = std::move(urgent);
    DecoderRequest request { DecoderRequest::RegisterVideo { std::move(samples), std::move(held) } };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> DecoderWorker::register_audio(::zevrat::playback::channel::Sender<AudioSourceMessage> samples)
{
    DecoderRequest request { DecoderRequest::RegisterAudio { std::move(samples) } };
    co_return co_await send(std::move(request));
}

}
