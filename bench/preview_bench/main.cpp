// preview_bench: what a 1080p source preview frame costs the main process,
// from the local capture actor's queue to the window loop's PushChannelData.
//
// The frames are what a `local_capture` service sends: 1920x1080 BGRA
// pictures in buffers of a real producer pool, as `PreviewVideoPacket`s that
// name those buffers. Each goes into the local capture actor's queue as the
// service's message; the actor opens the buffer through its consumer pool
// and broadcasts the sample, the source preview actor (registered for the
// source by a window) hands it to the window actor, and the window actor to
// the window loop (the fake one, which notes the instant it took the packet).
// The messages are sent by a task of the runtime, as the session's
// service-event task sends them, so the road starts when the message enters
// the queue and ends when the loop takes the packet: neither the wake-up of
// a worker by the bench's thread nor that of the bench's thread by the loop
// is part of it. One frame at a time, at the previews' 30 a second (the pool
// gives a slot out again a second after its last use, so from then on the
// frames reuse buffers whose mappings the consumer has opened, as a running
// preview does), the first 45 frames left out; beside a memcpy of one
// frame's bytes in the same run. Goal: a frame's road <= 0.1x its memcpy (no
// pixel is copied on the way).
//
// Beside the figures, for information only, the floor of the last step:
// one bare cross-thread wake by the means the window loop is woken, at the
// same pace.
//
// Usage: preview_bench [frames]   (300 by default: 10 s of frames, then 10 s
// of bare wakes)

#include "../common/bench_home.hpp"
#include "../common/bench_main.hpp"

#include "local_capture_child.hpp"
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/actors/source_preview/source_preview_actor.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include <zevrat/sample/serialization.hpp>
#include <zevrat/shared_pool/producer.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include "timing.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace preview_bench {

using namespace zevrat;
namespace lc = process::main::runtime::actors::local_capture;
namespace actors = process::main::runtime::actors;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;

// A `local_capture` process that says nothing and takes every message.
struct SilentProcess {
    std::optional<rt::Sender<lc::LocalCaptureServiceMessage>> messages;
    std::optional<rt::Receiver<lc::LocalCaptureServiceMessage>> receiver;
    rt::BroadcastSender<service::ServiceStatus> statuses;
    service::ServiceStatus status;
};

class SilentService final : public lc::LocalCaptureService {
public:
    explicit SilentService(std::shared_ptr<SilentProcess> process)
        : m_process(std::move(process))
    {
    }
    asio::awaitable<Result<rt::Receiver<lc::LocalCaptureServiceMessage>>> take_receiver() override
    {
        if (!m_process->receiver)
            co_return Error("receiver taken");
        auto receiver = std::move(*m_process->receiver);
        m_process->receiver.reset();
        co_return receiver;
    }
    rt::BroadcastReceiver<service::ServiceStatus> exit_watch() override { return m_process->statuses.subscribe(); }
    asio::awaitable<Result<void>> send(lc::LocalCaptureMainMessage) override { co_return Result<void> {}; }
    asio::awaitable<service::ServiceStatus> status() override { co_return m_process->status; }
    asio::awaitable<void> terminate(rt::Duration) override
    {
        m_process->status = service::ServiceStatus::exited(true, true);
        (void)m_process->statuses.send(m_process->status);
        m_process->messages.reset();
        co_return;
    }

private:
    std::shared_ptr<SilentProcess> m_process;
};

// When each frame of one channel reached the window loop.
class Arrivals {
public:
    void note(window::ChannelFrame const& frame, Clock::time_point at)
    {
        if (frame.channel != "screen")
            return;
        {
            std::lock_guard lock(m_mutex);
            m_times.push_back(at);
        }
        m_changed.notify_all();
    }
    // Waits until `count` frames arrived and gives the instant the last of
    // them did; nothing after 5 s.
    std::optional<Clock::time_point> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_times.size() >= count; }))
            return std::nullopt;
        return m_times[count - 1];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_times;
};

// Puts each message it is given into the local capture actor's queue and
// notes the instant before the send.
asio::awaitable<void> send_frames(rt::Receiver<lc::LocalCaptureRequest> messages, lc::LocalCaptureActorHandle capture,
    std::shared_ptr<std::vector<Clock::time_point>> sent_at)
{
    while (auto message = co_await messages.recv()) {
        sent_at->push_back(Clock::now());
        auto sending = capture.send(std::move(*message));
        if (!co_await std::move(sending))
            break;
    }
}

// The floor under the road's last step, for information: a bare wake of one
// thread by another, by the means the fake window loop is woken (a flag set
// under a mutex, then a condition variable notified), at the frames' pace.
// Each entry is the time from just before the waker's signal to the woken
// thread's first instant.
std::vector<double> wake_floor(int count)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
    bool stop = false;
    std::vector<Clock::time_point> woken;
    woken.reserve(static_cast<std::size_t>(count));
    std::thread sleeper([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return pending || stop; });
            if (stop)
                return;
            pending = false;
            woken.push_back(Clock::now());
        }
    });
    std::vector<double> waits;
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        next += std::chrono::microseconds(1'000'000 / 30);
        std::this_thread::sleep_until(next);
        auto const start = Clock::now();
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        changed.notify_one();
        // The sleeper has long stamped by the next turn; its stamp is read then.
        std::this_thread::sleep_until(next + std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        if (woken.size() == static_cast<std::size_t>(i) + 1)
            waits.push_back(std::chrono::duration<double, std::micro>(woken.back() - start).count());
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_one();
    sleeper.join();
    return waits;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

}

} // namespace preview_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace preview_bench;
    int const frames = argc > 1 ? std::atoi(argv[1]) : 300;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: preview_bench [frames]\n");
        return 2;
    }
    test_support::TempHome home;
    bench::adopt_home(home);

    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "preview-bench" }).value();
    Arrivals arrivals;
    window::testing::FakeWindowManager windows;
    windows.observe_frames([&](window::ChannelFrame const& frame, Clock::time_point at) { arrivals.note(frame, at); });
    store_manager::StoreManager store;
    auto [commands, command_receiver] = rt::bounded<store::commands::GenericCommand>(4096);
    auto window_actor = actors::window::spawn({ windows.handle(), commands, store,
        [] { return Result<actors::window::UiLocation>(actors::window::UiLocation {
                 window::ui_location::Url { "http://127.0.0.1:34256/" } }); },
        runtime->executor() });
    if (!window_actor) {
        std::fprintf(stderr, "window actor: %s\n", window_actor.error().to_string().c_str());
        return 1;
    }
    auto main_window = runtime->block_on(window_actor->create_main_window());
    if (!main_window) {
        std::fprintf(stderr, "main window: %s\n", main_window.error().to_string().c_str());
        return 1;
    }

    std::atomic<int> started { 0 };
    std::vector<std::shared_ptr<SilentProcess>> processes;
    std::mutex processes_mutex;
    lc::LocalCaptureServiceStarter starter
        = [&](lc::LocalCaptureArgs) -> asio::awaitable<Result<std::unique_ptr<lc::LocalCaptureService>>> {
        auto process = std::make_shared<SilentProcess>();
        auto [sender, receiver] = rt::bounded<lc::LocalCaptureServiceMessage>(128);
        process->messages.emplace(std::move(sender));
        process->receiver.emplace(std::move(receiver));
        auto [statuses, first] = rt::broadcast<service::ServiceStatus>(4);
        process->statuses = std::move(statuses);
        {
            std::lock_guard lock(processes_mutex);
            processes.push_back(process);
        }
        ++started;
        co_return std::unique_ptr<lc::LocalCaptureService>(std::make_unique<SilentService>(process));
    };
    auto capture = lc::spawn({ runtime->executor(), starter, shared_pool::ConsumerPool(), commands, store });
    auto preview = actors::source_preview::spawn(runtime->executor(), capture, *window_actor);
    auto registered = actors::source_preview::register_preview(
        preview, { store::SourceSpec { "screen", std::nullopt } }, { main_window.value(), "bench" });
    auto const until = Clock::now() + std::chrono::seconds(5);
    while (started == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!registered || started == 0) {
        std::fprintf(stderr, "the preview was never started\n");
        return 1;
    }

    auto pool = shared_pool::ProducerPool::create({ .scope = "previewbench" + std::to_string(::getpid()) });
    if (!pool) {
        std::fprintf(stderr, "pool: %s\n", pool.error().to_string().c_str());
        return 1;
    }
    std::vector<std::byte> picture(std::size_t { width } * height * 4);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::byte>(i * 7);

    // A frame in a pool buffer, as the service's capture leaves it; made
    // before its timing starts.
    auto shared_frame = [&](int index) {
        auto owned = std::make_shared<sample::OwnedVideoSample const>(width, height, time::Time { index, 30 },
            sample::video_format::BGRA {}, std::vector<sample::OwnedVideoSample::Plane> { { picture, width * 4 } });
        return sample::video::into_shared(owned, pool.value());
    };

    // The sender task reads the messages the bench's thread makes; it is the
    // only writer of `sent_at` until the last frame has arrived.
    auto sent_at = std::make_shared<std::vector<Clock::time_point>>();
    constexpr int warm_up = 45;
    sent_at->reserve(static_cast<std::size_t>(frames + warm_up));
    auto [to_sender, sender_messages] = rt::bounded<lc::LocalCaptureRequest>(1);
    auto sender = rt::spawn(
        runtime->executor(), "preview-bench-sender", send_frames(std::move(sender_messages), capture, sent_at));

    std::vector<double> road;
    auto next = Clock::now();
    for (int i = 0; i < frames + warm_up; ++i) {
        next += std::chrono::microseconds(1'000'000 / 30);
        std::this_thread::sleep_until(next);
        auto frame = shared_frame(i);
        if (!frame) {
            std::fprintf(stderr, "frame: %s\n", frame.error().to_string().c_str());
            return 1;
        }
        lc::LocalCaptureRequest message = lc::request::ServiceMessage { service::local_capture_service::PreviewVideoPacket {
            "screen", sample::video::to_packet(*frame.value()) } };
        auto sent = to_sender.blocking_send(std::move(message));
        auto arrived = arrivals.wait_for(static_cast<std::size_t>(i) + 1);
        if (!sent || !arrived) {
            std::fprintf(stderr, "frame %d never reached the window loop\n", i);
            return 1;
        }
        if (i >= warm_up) {
            auto const start = (*sent_at)[static_cast<std::size_t>(i)];
            road.push_back(std::chrono::duration<double, std::micro>(*arrived - start).count());
        }
    }
    to_sender = {};
    (void)runtime->block_on(sender.join());

    std::vector<std::byte> copy(picture.size());
    std::vector<double> copies;
    for (int i = 0; i < frames; ++i) {
        auto const start = Clock::now();
        std::memcpy(copy.data(), picture.data(), picture.size());
        std::atomic_signal_fence(std::memory_order_seq_cst);
        copies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    volatile std::byte sink = copy[copy.size() / 2];
    (void)sink;
    auto const wakes = wake_floor(frames);

    runtime->block_on(capture.shutdown());
    runtime->block_on(window_actor->shutdown());

    std::printf("preview_bench: %d frames of 1920x1080 BGRA (%.1f MB) from a producer pool, one at a time\n", frames,
        static_cast<double>(picture.size()) / 1e6);
    std::printf("  load: ");
    std::fflush(stdout);
    (void)std::system("uptime");
    double const road_median = bench::median(road);
    double const copy_median = bench::median(copies);
    std::printf("  local capture queue -> PushChannelData  median %8.1f us, p95 %8.1f us, max %8.1f us\n", road_median,
        percentile(road, 0.95), percentile(road, 1.0));
    std::printf("  memcpy of one frame                     median %8.1f us, p95 %8.1f us\n", copy_median,
        percentile(copies, 0.95));
    std::printf("  ratio (medians): %.3fx (goal <= 0.1x)\n", road_median / copy_median);
    if (!wakes.empty())
        std::printf("  for information, one cross-thread wake (mutex + condition variable, as the window loop is woken)"
                    " median %.1f us, p95 %.1f us\n",
            bench::median(wakes), percentile(wakes, 0.95));
    return 0;
}
