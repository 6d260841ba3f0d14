/*
 * Serves frames of a video file by media time, with the decoder confined to its own thread. A
 * request first looks in the buffered frames; if they do not cover the time, the source sends Seek
 * and Read messages down one queue and awaits each Read's answer on a one-shot channel. The worker
 * handles messages in order, so a Read sent after a Seek gets output from the new position. The
 * buffer and the end flag belong to the requesting side and change across awaits, which is why
 * requests must not overlap.
 */
#include "video/pipeline/source/video/video.hpp"

#include "video/pipeline/source/video/closest.hpp"

#include <zevrat/render/timeline.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <fmt/format.h>

namespace zevrat::render {

namespace {

    constexpr char const* video_source_log_target = "zevrat_render::video::pipeline::source::video";
    constexpr std::size_t buffer_capacity = 10;
    constexpr std::size_t decode_ahead = 6;
    // A time at most this far past the newest frame read is read on to, not
    // sought: a 30 fps player that passes over frames to keep up asks two or
    // three frames ahead, which a seek to the keyframe before would cost far
    // more than reading.
    constexpr double read_on_within = 0.1;
    constexpr std::size_t request_capacity = 10;

}

Result<std::thread> start_decode_worker(std::string name, std::function<Result<void>()> loop)
{
    try {
        // The thread has no caller to hand a Result to, so a failure of the loop is logged and
        // reported here, inside the thread.
        return std::thread([name = std::move(name), loop = std::move(loop)] {
            platform::set_current_thread_name(name);
            auto result = loop();
            if (result)
                return;
            ZV_ERROR(video_source_log_target, "Decode worker error: {}", result.error().detailed());
            error_reporting::capture_error(result.error());
        });
    } catch (std::system_error const& error) {
        return Error::from_errno("Failed to start the decode worker", error.code().value());
    }
}

Result<void> run_decode_worker(decode::DecoderOptions options, rt::Receiver<DecodeRequest> requests)
{
    // The decoder is created on the worker thread, so a slow or failing open does not hold up
    // whoever starts the source.
    ZV_TRY(auto decoder, decode::create_decoder(std::move(options)));
    std::deque<decode::DecoderOutput> ahead;
    bool ended = false;
    for (;;) {
        // Polling first gives requests priority over decoding ahead. The worker reads at most one
        // output between two polls, so a new request waits for no more than that one read.
        auto request = requests.try_recv();
        if (!request) {
            if (requests.is_finished())
                return {};
            // With six outputs waiting or the media ended there is nothing to prepare, so the
            // worker sleeps until a request comes instead of spinning. Audio outputs count towards
            // the six as well.
            if (ahead.size() >= decode_ahead || ended) {
                request = requests.blocking_recv();
                if (!request)
                    return {};
            } else {
                ZV_TRY(auto output, decoder->read());
                if (std::holds_alternative<decode::output::End>(output))
                    ended = true;
                else
                    ahead.push_back(std::move(output));
                continue;
            }
        }
        if (auto const* seek = std::get_if<decode_request::Seek>(&*request)) {
            ZV_TRY_VOID(decoder->seek(seek->seconds));
            // Outputs decoded before the seek belong to the old position and would be handed to
            // the next Read. The end flag is cleared too, since there may be frames to read again.
            ahead.clear();
            ended = false;
        } else if (std::holds_alternative<decode_request::Diagnostics>(*request)) {
            decoder->diagnostics();
        } else {
            auto& read = std::get<decode_request::Read>(*request);
            // End is the default answer: once the media has ended and the prepared outputs are
            // used up, further Reads get End without touching the decoder, until a Seek.
            decode::DecoderOutput answer = decode::output::End {};
            if (!ahead.empty()) {
                answer = std::move(ahead.front());
                ahead.pop_front();
            } else if (!ended) {
                ZV_TRY(auto output, decoder->read());
                if (std::holds_alternative<decode::output::End>(output))
                    ended = true;
                answer = std::move(output);
            }
            // A requester that stopped waiting (its frame was cancelled) loses
            // this answer; the source stays usable for the frames after it.
            (void)read.reply.send(std::move(answer));
        }
    }
}

Result<std::unique_ptr<VideoSource>> VideoSource::start(decode::DecoderOptions options)
{
    auto const file_name = options.path.filename();
    auto name = "decode-worker-" + (file_name.empty() ? std::string() : file_name.string());
    auto [sender, receiver] = rt::bounded<DecodeRequest>(request_capacity);
    // The source gets a copy of the name because the original is moved into the thread below.
    auto source = std::make_unique<VideoSource>(std::move(sender), name);
    // The loop runs once; its receiver cannot be copied, so it is shared.
    auto receiver_held = std::make_shared<rt::Receiver<DecodeRequest>>(std::move(receiver));
    ZV_TRY(source->m_worker,
        start_decode_worker(std::move(name), [options = std::move(options), receiver_held]() mutable {
            return run_decode_worker(std::move(options), std::move(*receiver_held));
        }));
    return source;
}

VideoSource::~VideoSource()
{
    // Dropping the sender closes the channel, which is what wakes a worker blocked on it. Joining
    // first would wait forever for a worker that is waiting for a request.
    m_requests = {};
    if (m_worker.joinable())
        m_worker.join();
}

asio::awaitable<Result<sample::VideoSamplePtr>> VideoSource::frame_at(double t)
{
    if (t < 0) {
        ZV_WARN(video_source_log_target, "Time must be >= 0 for video source, but received {}", format_time(t));
        t = 0;
    }
    if (m_buffer.empty()) {
        if (auto seeked = co_await seek_before(t); !seeked)
            co_return std::move(seeked).error();
        if (auto read = co_await read_until(t); !read)
            co_return std::move(read).error();
    }
    auto first = find_closest_sample(m_buffer, m_eof, t);
    if (!first) {
        dump_debug_info("find_closest_sample", t);
        co_return std::move(first).error().context("Unable to find closest sample for frame_at");
    }
    if (auto* found = std::get_if<ClosestSample::Found>(&first->value))
        co_return found->sample;
    bool const lagging = std::holds_alternative<ClosestSample::Lagging>(first->value);
    // The decoder only reads forward, so a time before the oldest frame needs a seek. With the
    // newest frame at 2.0, a request for 2.08 lags by 0.08 and reads on, while one for 2.5 lags by
    // 0.5 and seeks first.
    if (!lagging || std::get<ClosestSample::Lagging>(first->value).seconds > read_on_within) {
        if (auto seeked = co_await seek_before(t); !seeked)
            co_return std::move(seeked).error();
    }
    if (auto read = co_await read_until(t); !read)
        co_return std::move(read).error();

    auto second = find_closest_sample(m_buffer, m_eof, t);
    if (!second) {
        dump_debug_info("find_closest_sample", t);
        co_return std::move(second).error().context(
            lagging ? "Unable to get closest frame after lagging seek" : "Unable to get closest frame after ahead seek");
    }
    if (auto* found = std::get_if<ClosestSample::Found>(&second->value))
        co_return found->sample;
    dump_debug_info("frame_at", t);
    co_return Error(fmt::format("{}{}", lagging ? "Unable to get frame after lagging seek: " : "Unable to get frame after ahead seek: ",
        second->text()));
}

asio::awaitable<Result<void>> VideoSource::seek_before(double t)
{
    // A seek may land on a frame that is not before t, so each attempt starts further back. For t
    // = 5 the attempts go to 4.9, 4.8, 4.5, 4 and 2; near the start they are held at 0.
    for (double back : { 0.1, 0.2, 0.5, 1.0, 3.0 }) {
        double const s = std::max(t - back, 0.0);
        auto sent = co_await m_requests.send(decode_request::Seek { s });
        if (!sent)
            co_return std::move(sent).error().context("Decode worker seek request error").context(
                fmt::format("Failed to seek to time {}", format_time(s)));
        // Frames from before the seek do not adjoin those after it, and the search relies on
        // neighbours in the buffer being consecutive and in time order.
        m_buffer.clear();
        m_eof = false;
        auto next = co_await read_next_sample();
        if (!next)
            co_return std::move(next).error();
        if (!*next)
            co_return Result<void> {};
        double const time = sample_seconds(***next);
        // Nothing precedes the first frame of the media, so it is accepted even when it is not
        // before t; for t = 0 no frame could be. The accepted frame is already in the buffer, and
        // read_until continues from it.
        if (time < 0.0001 || time < t)
            co_return Result<void> {};
    }
    dump_debug_info("seek_before", t);
    co_return Error(fmt::format("Unable to seek before time {}", format_time(t)));
}

asio::awaitable<Result<void>> VideoSource::read_until(double t)
{
    for (;;) {
        auto next = co_await read_next_sample();
        if (!next)
            co_return std::move(next).error();
        // Reading goes one frame past t, because only the next frame's time shows that the one
        // before it is still on the screen. With frames at 1.00, 1.04 and 1.08 and t = 1.04,
        // reading stops at 1.08 and the search finds 1.04.
        if (!*next || sample_seconds(***next) > t)
            co_return Result<void> {};
    }
}

asio::awaitable<Result<std::optional<sample::VideoSamplePtr>>> VideoSource::read_next_sample()
{
    auto fail = [](Error error) {
        return std::move(error).context("Failed to read video sample").context(
            "Failed to read video sample when loading frames until the specified time");
    };
    for (;;) {
        // Each read asks the decoder for one sample, answered on a channel of
        // its own.
        auto channel = rt::oneshot<decode::DecoderOutput>();
        auto answer = std::move(channel.second);
        DecodeRequest request = decode_request::Read { std::move(channel.first) };
        auto sent = co_await m_requests.send(std::move(request));
        if (!sent)
            co_return fail(std::move(sent).error().context("Decode worker read sample request error"));
        auto output = co_await answer.recv();
        if (!output)
            co_return fail(std::move(output).error());
        // An audio output uses up its Read, so another one is sent until a video frame or the end
        // arrives.
        if (std::holds_alternative<decode::output::Audio>(*output))
            continue;
        if (std::holds_alternative<decode::output::End>(*output)) {
            m_eof = true;
            co_return std::optional<sample::VideoSamplePtr> {};
        }
        auto sample = std::get<decode::output::Video>(*output).sample;
        m_buffer.push_back(sample);
        // Frames arrive in time order, so the front is the oldest. At 30 fps the ten kept frames
        // span about a third of a second, and a small step back within it needs no seek.
        if (m_buffer.size() > buffer_capacity) {
            auto dropped = m_buffer.front();
            m_buffer.pop_front();
            if (log::enabled(log::Level::Trace, video_source_log_target))
                ZV_TRACE(video_source_log_target, "Dropped video sample in renderer source due to buffer overflow. Frame time: Some({})",
                    format_time(sample_seconds(*dropped)));
        }
        co_return std::optional<sample::VideoSamplePtr> { std::move(sample) };
    }
}

void VideoSource::dump_debug_info(char const* request, double t)
{
    if (log::enabled(log::Level::Info, video_source_log_target)) {
        ZV_INFO(video_source_log_target, "Dumping information to debug failed `{}` request (requested time: {}, EOF: {}, buffered samples: {})",
            request, format_time(t), m_eof, m_buffer.size());
        for (std::size_t i = 0; i < m_buffer.size(); ++i)
            ZV_INFO(video_source_log_target, "-> {} at time {}", i, format_time(sample_seconds(*m_buffer[i])));
    }
    // This is not a coroutine and cannot wait for room in the queue. If the message cannot be
    // queued, the decoder's diagnostics are simply left out.
    DecodeRequest diagnostics = decode_request::Diagnostics {};
    (void)m_requests.try_send(std::move(diagnostics));
}

asio::awaitable<Result<sample::VideoSamplePtr>> frame_at(rt::Mutex<std::unique_ptr<VideoSource>>& source, double t)
{
    // lock-await: a source answers one request at a time: its frame_at
    // seeks and reads through the one decoder queue and keeps its buffer
    // across those awaits, so a second caller must wait for the whole answer.
    auto guard = co_await source.lock();
    co_return co_await (*guard)->frame_at(t);
}

}
