// tasks_bench: three figures of the task framework.
//
// 1. A warm no-op request (the scripted body that answers at once) through a
//    real `task_worker` child, beside a round trip of a small payload through
//    the echo service: both sequential, median of 2000 (goal: at most 3x).
// 2. Our portable BLAKE3 beside `b3sum --num-threads 1` on the same 512 MiB
//    file (goal: at least a fifth of its speed). The file is written once
//    into a temporary folder and removed at the end; both sides read it from
//    the page cache, best of three runs each.
// 3. An export request of the large project (its arguments' hash and request
//    hash: their compact JSON and BLAKE3) beside writing that JSON alone
//    (goal: at most 2x); the tagged value tree the request travels in is
//    shown beside them. Best of five.
//
// Usage: tasks_bench [MiB]

#include "../common/bench_main.hpp"
#include "../common/large_store.hpp"
#include "../common/timing.hpp"

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/task/task_spawner.hpp"
#include "service/handle.hpp"
#include "service/services/echo.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/task/blake3.hpp>
#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tasks_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;

namespace {

// Times three unrelated things one after another and prints a line for each, taking medians for
// the round trips and best-of-n for the rest. The two round-trip coroutines share one runtime and
// a throwaway HOME, which has to be in place before either starts because both derive their socket
// path from it. The other two figures run as plain synchronous code and depend on nothing the
// first leaves behind. Each figure gets its setup done outside the timed part, so only the
// compared work is in the numbers.
constexpr int round_trips = 2000;

// Spawns the echo service once and sends one message at a time, waiting for each reply before the
// next send, so a sample is pure latency and never queueing.
asio::awaitable<double> echo_round_trip_us()
{
    using Echo = service::ServiceHandle<service::services::echo::EchoKind>;
    // HOME must be set here: a null from getenv cannot become a path. round_trips_figure sets it
    // before blocking on this coroutine.
    auto name = ipc::IpcName::file_system(std::filesystem::path(std::getenv("HOME")) / "echo.sock");
    auto manager = (co_await ipc::IpcManager::start_on(std::move(name))).value();
    auto echo = (co_await Echo::spawn(manager, service::services::echo::EchoArgs {})).value();
    auto replies = (co_await echo.take_receiver()).value();
    json::Object object;
    object.push_back({ "seq", json::Value(1) });
    json::Value payload(std::move(object));
    std::vector<double> samples;
    // The first 100 passes only warm things up: i runs from 0 to 2099 and samples are kept from i
    // = 100, which leaves exactly 2000.
    for (int i = 0; i < round_trips + 100; ++i) {
        auto start = Clock::now();
        // The payload is copied after the clock starts, so the copy counts towards the echo
        // figure.
        json::Value message = payload;
        (void)co_await echo.send(std::move(message));
        (void)co_await replies.recv();
        if (i >= 100)
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    co_await echo.terminate(std::chrono::duration_cast<rt::Duration>(std::chrono::seconds(5)));
    co_return bench::median(std::move(samples));
}

// Keeps one worker for all requests, so the cost of spawning it is in no sample. Returns 0.0 when
// no sample was taken, which then prints as a ratio of 0.00.
asio::awaitable<double> task_round_trip_us()
{
    namespace actors = process::main::runtime::actors::task;
    namespace scripted = zevrat::tasks::scripted;
    auto name = ipc::IpcName::file_system(std::filesystem::path(std::getenv("HOME")) / "tasks.sock");
    auto manager = (co_await ipc::IpcManager::start_on(std::move(name))).value();
    auto [updates_sender, updates] = rt::bounded<actors::TaskUpdateMessage>(actors::TaskActorHandle::updates_capacity);
    auto executor = co_await asio::this_coro::executor;
    actors::TaskSpawner spawner(executor, manager, std::move(updates_sender), scripted::registries());
    // Builds a new request on every call, since each one owns its arguments through a unique_ptr;
    // only the id differs between calls.
    auto request = [](task::TaskRequestId id) {
        auto args = std::make_unique<scripted::ScriptedTaskArgs>();
        args->project = "bench";
        auto out = std::make_shared<task::TaskRequest>();
        out->id = id;
        out->kind = "scripted_updates";
        out->args = std::move(args);
        out->max_concurrency = 1;
        return task::SharedTaskRequest(std::move(out));
    };
    auto worker = (co_await spawner.spawn_worker(request(1))).value();
    std::vector<double> samples;
    for (int i = 0; i < round_trips + 100; ++i) {
        // Built before the clock starts, so allocating the request is not part of the sample.
        auto next = request(task::TaskRequestId(i + 1));
        auto start = Clock::now();
        auto outcome = co_await worker->execute(std::move(next));
        // A failure ends the loop, and the median is then taken over the samples gathered so far.
        // Failing in any of the first 101 passes leaves none.
        if (!std::holds_alternative<task::SharedTaskResult>(outcome)) {
            std::fprintf(stderr, "task round trip failed: %s\n", std::get<task::TaskError>(outcome).debug().c_str());
            break;
        }
        if (i >= 100)
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    worker.reset();
    co_return samples.empty() ? 0.0 : bench::median(std::move(samples));
}

void round_trips_figure()
{
    // The process id keeps benches running at the same time out of each other's folders.
    auto home = std::filesystem::temp_directory_path() / ("tasks_bench.home." + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv(service::services::echo::enable_variable, "1", 1);
    ::setenv(zevrat::tasks::scripted::enable_variable, "1", 1);
    service::set_service_executable(std::filesystem::path(ZEVRAT_BINARY_PATH));
    log::set_sink(log::make_stderr_sink(log::Level::Warn));
    // Created only after the environment is set: setenv must not race with getenv on the runtime's
    // threads.
    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "bench" }).value();
    double echo_us = runtime->block_on(echo_round_trip_us());
    double task_us = runtime->block_on(task_round_trip_us());
    // The runtime goes before the folder that holds its sockets is removed.
    runtime.reset();
    std::filesystem::remove_all(home);
    std::printf("No-op task round trip (median of %d, warm worker): %.1f us; echo-service round trip: %.1f us; "
                "task / echo %.2f (goal <= 3)\n",
        round_trips, task_us, echo_us, task_us / echo_us);
}

void export_request_figure()
{
    // `project` below refers into this store, so the store has to stay alive while it is used.
    auto store = bench::build_large_store({}, true);
    auto const& project = store.root.projects.begin()->second;
    tasks::ExportVideoTaskArgs args(tasks::forms::ExportVideoTaskArgs { project, "/tmp/export.mp4", {} });
    std::size_t bytes = 0;
    double json_ms = bench::best_ms(5, [&] { bytes = json::try_to_text(args.form()).value().size(); });
    std::string hash;
    double request_ms = bench::best_ms(5, [&] { hash = task::request_hash("export_video", args).value(); });
    double tree_ms = bench::best_ms(5, [&] { (void)task::tagged_value(args).value(); });
    std::printf("Export request of the large project (%.1f MiB of JSON): request hash %.1f ms, writing its JSON %.1f ms, "
                "request / JSON %.2f (goal <= 2); its tagged value tree %.1f ms\n",
        double(bytes) / (1 << 20), request_ms, json_ms, request_ms / json_ms, tree_ms);
}

void blake3_figure(std::size_t mib)
{
    auto dir = std::filesystem::temp_directory_path() / ("tasks_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "input.bin";
    {
        std::vector<char> block(1 << 20);
        // Fills the block with a fixed pattern, so every run hashes the same bytes. Each byte is
        // bits 13 to 20 of the product: i = 1 gives 2654435761 >> 13 = 324027, whose low byte is
        // 187.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 13);
        // The inner scope closes the stream, which flushes the file before either side reads it.
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < mib; ++i) {
            // Changes one byte per MiB so neighbouring blocks differ; the value wraps, so block
            // 256 equals block 0.
            block[0] = char(i);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }

    std::string ours;
    double ours_ms = bench::best_ms(3, [&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        // A new hasher for each run, as the digest must cover the file once and not three times
        // over.
        task::Blake3 hasher;
        // A short last read sets the stream's fail state but still delivers bytes, so gcount
        // decides whether a tail is left to hash.
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
            hasher.update(std::span(reinterpret_cast<std::uint8_t const*>(buffer.data()), std::size_t(in.gcount())));
        ours = task::to_hex(hasher.finalize());
    });

    // Without names the output is the digest alone, which can be compared directly with ours. The
    // timing includes starting the shell and b3sum.
    std::string command = "b3sum --num-threads 1 --no-names " + path.string() + " > " + (dir / "b3sum.txt").string();
    double theirs_ms = bench::best_ms(3, [&] {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "b3sum failed\n");
    });
    std::string theirs;
    // Must be read before the folder is removed. If b3sum wrote nothing, `theirs` stays empty and
    // the digests are reported as differing.
    std::ifstream(dir / "b3sum.txt") >> theirs;
    std::filesystem::remove_all(dir);

    double seconds_ours = ours_ms / 1000, seconds_theirs = theirs_ms / 1000;
    // Speed is the inverse of time, hence theirs over ours: 100 ms against our 500 ms gives 0.20,
    // just meeting the goal.
    std::printf("BLAKE3 of %zu MiB: ours %.0f ms (%.0f MiB/s), b3sum --num-threads 1 %.0f ms (%.0f MiB/s); "
                "ours at %.2f of b3sum's speed (goal >= 0.20); digests %s\n",
        mib, ours_ms, double(mib) / seconds_ours, theirs_ms, double(mib) / seconds_theirs, theirs_ms / ours_ms,
        ours == theirs ? "agree" : "DIFFER");
}

}

} // namespace tasks_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace tasks_bench;
    // A peer that ends early fails the write instead of killing the bench.
    std::signal(SIGPIPE, SIG_IGN);
    // Leaves HOME and the XDG variables pointing into a folder that is already removed, so nothing
    // called after it may rely on them.
    round_trips_figure();
    // Text that is not a number parses as 0, which hashes an empty file.
    blake3_figure(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512);
    export_request_figure();
    return 0;
}
