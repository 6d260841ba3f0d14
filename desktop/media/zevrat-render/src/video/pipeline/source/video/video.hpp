#pragma once

// A video file as the renderer reads it: a decode worker thread owns the
// decoder, decodes a few outputs ahead and answers the source's requests over
// a bounded channel; the source keeps the last ten frames and, for each
// requested media time, answers from them, reads forward, or seeks a little
// before the time and reads up to it. One frame request at a time: callers
// hold the source's lock (`frame_at` below takes it).

#include "video/pipeline/source/video/closest.hpp"

#include <zevrat/decode/decoder.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <functional>
#include <thread>

namespace zevrat::render {

namespace decode_request {
    struct Seek {
        double seconds;
    };
    struct Read {
        rt::OneshotSender<decode::DecoderOutput> reply;
    };
    struct Diagnostics { };
}
using DecodeRequest = std::variant<decode_request::Seek, decode_request::Read, decode_request::Diagnostics>;

// The worker's body: serves requests until every sender is gone; decodes
// ahead (up to six outputs) while none waits. A reply its requester no longer
// waits for is dropped and the worker goes on serving. Fails, ending the
// worker, when the decoder cannot be made, seeks or reads.
Result<void> run_decode_worker(decode::DecoderOptions options, rt::Receiver<DecodeRequest> requests);

// Starts the decode worker thread `name` running `loop`. A loop that fails
// writes one error record "Decode worker error: " followed by the error with
// its causes ("Caused by:"), reports it to the crash reporter and ends the
// thread; its owner notices the ended worker through its queues. Fails when
// the system cannot start a thread.
Result<std::thread> start_decode_worker(std::string name, std::function<Result<void>()> loop);

class VideoSource {
public:
    // Starts the worker on a thread named "decode-worker-<file name>" (the
    // system keeps the first 15 bytes; the logs carry the full name). A file
    // that cannot be decoded is found out by the first request.
    static Result<std::unique_ptr<VideoSource>> start(decode::DecoderOptions options);
    // Closes the request channel and waits for the worker to end.
    ~VideoSource();
    VideoSource(VideoSource const&) = delete;
    VideoSource& operator=(VideoSource const&) = delete;

    // The frame to show at media time `t` (a negative time warns and counts as
    // 0): the latest frame at or before it, after reading forward (when at
    // most 0.1 s behind, so a player that passes over a frame or two to keep
    // up reads on rather than seeking) or seeking.
    asio::awaitable<Result<sample::VideoSamplePtr>> frame_at(double t);

    std::deque<sample::VideoSamplePtr> const& buffer() const { return m_buffer; }
    bool eof() const { return m_eof; }
    std::string const& thread_name() const { return m_thread_name; }

    VideoSource(rt::Sender<DecodeRequest> requests, std::string thread_name)
        : m_requests(std::move(requests))
        , m_thread_name(std::move(thread_name))
    {
    }

private:
    asio::awaitable<Result<void>> seek_before(double t);
    asio::awaitable<Result<void>> read_until(double t);
    asio::awaitable<Result<std::optional<sample::VideoSamplePtr>>> read_next_sample();
    void dump_debug_info(char const* request, double t);

    rt::Sender<DecodeRequest> m_requests;
    std::thread m_worker;
    std::string m_thread_name;
    std::deque<sample::VideoSamplePtr> m_buffer;
    bool m_eof { false };
};

// Takes the source's lock for the whole request.
asio::awaitable<Result<sample::VideoSamplePtr>> frame_at(rt::Mutex<std::unique_ptr<VideoSource>>& source, double t);

}
