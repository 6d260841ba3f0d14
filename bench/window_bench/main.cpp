// What feeding the pages costs: a burst of 1000 patch records forwarded to 4
// windows by their store-sync tasks (sorted JSON value, script text, packets
// into a fake event loop that drains them on its own thread and builds each
// page's script), beside 4 plain
// subscribers that write the same records with the store's JSON writer; and
// the page's sorted snapshot of the large bench store beside the store's own
// writer. Goals: the burst within 2x its baseline, the snapshot within 1.5x.
//
// Usage: window_bench [--quick]   (--quick shrinks the store for a smoke run)

#include "../common/bench_main.hpp"
#include "../common/large_store.hpp"
#include "../common/timing.hpp"

#include "process/main/runtime/actors/window/store_sync.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/json.hpp>
#include <zevrat/window/ipc.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

namespace window_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;
namespace actors = zevrat::process::main::runtime::actors::window;

using zevrat::bench::best_ms;

namespace {

constexpr int windows = 4;
constexpr int burst = 1000;


// The event loop's stand-in: turns every page event into its script text and
// counts them. Like the GTK loop it schedules one drain per wake-up and
// ignores the wake-ups that come while a drain is still to run.
class DrainingLoop {
public:
    explicit DrainingLoop(window::EventLoopQueue queue)
        : m_queue(std::move(queue))
    {
        m_queue.set_wake([this] {
            if (m_scheduled.exchange(true))
                return;
            std::lock_guard lock(m_mutex);
            m_wake.notify_one();
        });
        m_thread = std::thread([this] { run(); });
    }
    ~DrainingLoop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_wake.notify_one();
        }
        m_thread.join();
    }
    std::atomic<std::size_t> scripts = 0;
    std::atomic<std::size_t> bytes = 0;

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_scheduled.load() || m_stop; });
            if (m_stop)
                return;
            lock.unlock();
            m_scheduled = false;
            std::size_t drained = 0;
            std::size_t drained_bytes = 0;
            for (auto& envelope : m_queue.drain()) {
                if (auto* message = std::get_if<window::packet::SendIpcMessage>(&envelope.packet)) {
                    drained_bytes += message->payload.script().size();
                    ++drained;
                }
            }
            bytes += drained_bytes;
            scripts += drained;
            lock.lock();
        }
    }
    window::EventLoopQueue m_queue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_scheduled = false;
    bool m_stop = false;
    std::thread m_thread;
};

store::commands::GenericCommand toggle()
{
    store::commands::GenericCommand command;
    command.kind = store::commands::CommandKind::SettingsShowTimelineDiagnosticsToggle {};
    return command;
}

// Subscribes `count` receivers, then commits the burst; the receivers hold it.
std::vector<rt::BroadcastReceiver<store::StoreUpdate>> committed_burst(
    rt::Runtime& runtime, store_manager::StoreManager& store, int count)
{
    std::vector<rt::BroadcastReceiver<store::StoreUpdate>> receivers;
    for (int i = 0; i < count; ++i)
        receivers.push_back(store.subscribe());
    for (int i = 0; i < burst; ++i)
        (void)runtime.block_on(store.handle_command(toggle()));
    return receivers;
}

void wait_until(std::function<bool()> const& done)
{
    while (!done())
        std::this_thread::yield();
}

double forward_burst(rt::Runtime& runtime)
{
    store_manager::StoreManager store;
    auto [handle, queue] = window::WindowManagerHandle::create();
    actors::PageEvents page_events;
    DrainingLoop loop(std::move(queue));
    auto receivers = committed_burst(runtime, store, windows);
    std::vector<rt::BroadcastSender<actors::WindowActorEvent>> events;
    std::vector<rt::JoinHandle<void>> tasks;
    auto start = Clock::now();
    for (int w = 0; w < windows; ++w) {
        auto [sender, receiver] = rt::broadcast<actors::WindowActorEvent>(32);
        events.push_back(sender);
        tasks.push_back(rt::spawn(runtime.executor(), "sync",
            actors::run_store_sync(actors::StoreSync { handle, page_events, static_cast<window::WindowId>(w + 1),
                std::move(receivers[w]), std::move(receiver), store.state() })));
    }
    wait_until([&] { return loop.scripts.load() == windows * burst; });
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (int w = 0; w < windows; ++w) {
        (void)events[w].send(actors::actor_event::WindowClosed { static_cast<window::WindowId>(w + 1) });
        (void)runtime.block_on(tasks[w].join());
    }
    return ms;
}

double plain_burst(rt::Runtime& runtime)
{
    store_manager::StoreManager store;
    auto receivers = committed_burst(runtime, store, windows);
    std::atomic<int> done = 0;
    std::atomic<std::size_t> bytes = 0;
    auto start = Clock::now();
    for (auto& receiver : receivers) {
        (void)rt::spawn(runtime.executor(), "plain",
            [](rt::BroadcastReceiver<store::StoreUpdate> updates, std::atomic<int>* done,
                std::atomic<std::size_t>* bytes) -> asio::awaitable<void> {
                for (int i = 0; i < burst; ++i) {
                    auto received = co_await updates.recv();
                    auto& update = std::get<store::StoreUpdate>(received);
                    *bytes += store::store_to_text(std::get<store::PatchRecords>(update)).size();
                }
                ++*done;
            }(std::move(receiver), &done, &bytes));
    }
    wait_until([&] { return done.load() == windows; });
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}

} // namespace window_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace window_bench;
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int runs = quick ? 2 : 5;
    auto runtime = rt::Runtime::create({ .worker_threads = 4 }).value();

    // Each burst times its forwarding alone, not the commits before it.
    double forwarded = 1e300;
    double plain = 1e300;
    for (int i = 0; i < runs; ++i) {
        forwarded = std::min(forwarded, forward_burst(*runtime));
        plain = std::min(plain, plain_burst(*runtime));
    }
    fmt::print("{} patch records to {} windows\n", burst, windows);
    fmt::print("  store sync to pages  {:10.3f} ms\n", forwarded);
    fmt::print("  plain subscribers    {:10.3f} ms\n", plain);
    fmt::print("  ratio                {:10.2f}  ({})\n", forwarded / plain,
        forwarded <= 2 * plain ? "goal met: within 2x" : "goal missed");

    zevrat::bench::LargeStoreShape shape;
    if (quick)
        shape = { 1, 5, 20, 1, 1000 };
    actors::MainEventPayload payload
        = actors::main_event::StoreSnapshot { zevrat::bench::build_large_store(shape, true) };
    auto const& store = std::get<actors::main_event::StoreSnapshot>(payload).snapshot;
    std::size_t page_bytes = 0;
    std::size_t store_bytes = 0;
    double page = best_ms(runs, [&] {
        page_bytes = window::forward_ipc_script(actors::main_event_json(payload).value()).size();
    });
    double writer = best_ms(runs, [&] { store_bytes = store::store_to_text(store).size(); });
    fmt::print("snapshot ({} projects x {} scenes x {} segments, {} medias x {} tokens)\n", shape.projects,
        shape.scenes, shape.segments, shape.medias, shape.tokens);
    fmt::print("  page script, sorted  {:10.3f} ms  {} bytes\n", page, page_bytes);
    fmt::print("  store writer         {:10.3f} ms  {} bytes\n", writer, store_bytes);
    fmt::print("  ratio                {:10.2f}  ({})\n", page / writer,
        page <= 1.5 * writer ? "goal met: within 1.5x" : "goal missed");
    return 0;
}
