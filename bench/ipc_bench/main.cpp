// ipc_bench: 1 KiB payloads between the main side and a real service process
// (the echo service, through the IPC manager, the service handle and the
// service-side pump), beside a bare echo of the same frames over a Unix
// socket pair served by a thread. Prints round-trip latency (sequential) and
// messages per second (pipelined, 256 in flight). A third row gives the
// ceiling of the socket pair itself, with frames written in batches.

#include "ipc/manager.hpp"
#include "ipc/wire.hpp"
#include "service/handle.hpp"
#include "service/services/echo.hpp"

#include <zevrat/rt/runtime.hpp>

#include "../common/bench_main.hpp"
#include "../common/fd_io.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ipc_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;

namespace {

using zevrat::bench::read_all;
using zevrat::bench::write_all;

// With 2000 samples the p99 figure is the sample at index 1980, so 19 slower round trips lie above
// it.
constexpr int latency_rounds = 2000;
constexpr int throughput_messages = 20000;
constexpr int in_flight = 256;
// Sent in batches of 64, so keep it a multiple of 64: 320000 / 64 gives 5000 whole batches, and a
// remainder would be dropped by the integer division.
constexpr int ceiling_messages = 320000; // the ceiling moves bytes only: many more, for a steady figure

// Result of one path. summarize() fills the two latencies from the sequential rounds; the message
// rate is set separately after the pipelined pass.
struct Figures {
    double median_us = 0;
    double p99_us = 0;
    double messages_per_second = 0;
};

// The 1000 filler characters plus keys and punctuation come to about 1019 bytes of compact JSON.
// The message envelope and the 4-byte frame header are added later, by the encoding.
json::Value kilobyte_payload()
{
    json::Object object;
    object.push_back({ "data", json::Value(std::string(1000, 'x')) });
    object.push_back({ "seq", json::Value(1) });
    return json::Value(std::move(object));
}

// Sorts the caller's samples in place and picks by index, without interpolation: for 2000 samples
// the median is index 1000, the upper of the two middle ones. `samples` must not be empty, since
// index 0 would then be read past the end.
void summarize(std::vector<double>& samples, Figures& figures)
{
    std::sort(samples.begin(), samples.end());
    figures.median_us = samples[samples.size() / 2];
    figures.p99_us = samples[samples.size() * 99 / 100];
}

// Reads one frame (header and body) into `frame`.
bool read_frame(int fd, std::string& frame)
{
    frame.resize(4);
    if (!read_all(fd, frame.data(), 4))
        return false;
    // The length is big-endian and counts the body only: bytes 00 00 04 10 mean 1040 more bytes.
    // Each char goes through uint8_t first, because a signed char of 0x80 or more would otherwise
    // be sign-extended and spoil the higher bytes.
    std::uint32_t length = (std::uint32_t(std::uint8_t(frame[0])) << 24) | (std::uint32_t(std::uint8_t(frame[1])) << 16)
        | (std::uint32_t(std::uint8_t(frame[2])) << 8) | std::uint32_t(std::uint8_t(frame[3]));
    // The header stays in front of the body, so the echo thread can send the buffer back as it is.
    frame.resize(4 + length);
    return read_all(fd, frame.data() + 4, length);
}

// Runs the sequential rounds and then the pipelined pass over one socket pair and one echo thread.
// `frame` must start with its own length header, because both ends use read_frame() to find where
// a message stops.
Figures bare_socket(std::string const& frame)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // The thread takes its descriptor by value and closes it itself; this function closes only
    // fds[0].
    std::thread echo([fd = fds[1]] {
        std::string buffer;
        while (read_frame(fd, buffer) && write_all(fd, buffer.data(), buffer.size())) { }
        ::close(fd);
    });
    Figures figures;
    std::string reply;
    std::vector<double> samples;
    for (int i = 0; i < latency_rounds; ++i) {
        auto start = Clock::now();
        write_all(fds[0], frame.data(), frame.size());
        read_frame(fds[0], reply);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    summarize(samples, figures);

    auto start = Clock::now();
    // Writing needs a thread of its own. If one thread wrote all 20000 frames before reading, the
    // socket buffers would fill in both directions, the echo would block on its write, and neither
    // side could go on. Here the buffers limit what is in flight, not `in_flight`.
    std::thread writer([&] {
        for (int i = 0; i < throughput_messages; ++i)
            write_all(fds[0], frame.data(), frame.size());
    });
    for (int i = 0; i < throughput_messages; ++i)
        read_frame(fds[0], reply);
    writer.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.messages_per_second = throughput_messages / seconds;
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown gives the echo thread's blocking read an end of file, which ends its loop.
    // Without it this join would wait forever.
    echo.join();
    ::close(fds[0]);
    return figures;
}

// The most a socket pair gives for the same bytes: frames written 64 to a
// system call, echoed back in whole reads, counted by size. A ceiling for
// reference, not the goal's baseline.
double batched_socket_ceiling(std::string const& frame)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // This echo ignores frame borders and returns whatever one read delivers, up to 64 KiB, so it
    // parses no headers and makes few system calls.
    std::thread echo([fd = fds[1]] {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0 || !write_all(fd, buffer.data(), static_cast<std::size_t>(n)))
                break;
        }
        ::close(fd);
    });
    std::string batch;
    for (int i = 0; i < 64; ++i)
        batch += frame;
    auto start = Clock::now();
    std::thread writer([&] {
        for (int i = 0; i < ceiling_messages / 64; ++i)
            write_all(fds[0], batch.data(), batch.size());
    });
    // Progress is counted in bytes because a stream read can end in the middle of a frame. The
    // total is 5000 batches of 64 frames.
    std::size_t expected = std::size_t(ceiling_messages / 64) * batch.size();
    std::vector<char> buffer(64 * 1024);
    std::size_t received = 0;
    while (received < expected) {
        ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
    }
    writer.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    // Turns bytes back into messages, 320000 when everything has returned; the integer division
    // drops a partly received frame.
    return double(received / frame.size()) / seconds;
}

// The payload is taken by value so that the coroutine frame owns it across every suspension. HOME
// must already be set, as the socket file is placed in that folder.
asio::awaitable<Figures> through_service(json::Value payload)
{
    using Echo = service::ServiceHandle<service::services::echo::EchoKind>;
    auto folder = std::filesystem::path(std::getenv("HOME"));
    auto name = ipc::IpcName::file_system(folder / "bench.sock");
    auto manager = (co_await ipc::IpcManager::start_on(std::move(name))).value();
    auto echo = (co_await Echo::spawn(manager, service::services::echo::EchoArgs {})).value();
    auto replies = (co_await echo.take_receiver()).value();

    Figures figures;
    std::vector<double> samples;
    for (int i = 0; i < latency_rounds; ++i) {
        auto start = Clock::now();
        // Each send consumes its message, so a fresh copy is made, and its cost is part of the
        // measured round trip.
        json::Value message = payload;
        auto sent = echo.send(std::move(message));
        (void)co_await std::move(sent);
        (void)co_await replies.recv();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    summarize(samples, figures);

    // Pipelined: keep `in_flight` messages outstanding.
    auto start = Clock::now();
    int sent_count = 0;
    int received = 0;
    while (received < throughput_messages) {
        // Tops the window up, then waits for one reply. After 256 sends the loop stops; one reply
        // brings the difference to 255 and allows one more send. Once all 20000 are sent it no
        // longer runs, and the outer loop drains the remaining replies.
        while (sent_count < throughput_messages && sent_count - received < in_flight) {
            json::Value message = payload;
            auto sent = echo.send(std::move(message));
            (void)co_await std::move(sent);
            ++sent_count;
        }
        // An empty result means no more replies will come. The rate below divides by `received`,
        // so an early end does not count messages that were never answered.
        if (!co_await replies.recv())
            break;
        ++received;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.messages_per_second = received / seconds;
    // Awaited after the elapsed time is taken, so stopping the service does not lower the rate.
    co_await echo.terminate(std::chrono::duration_cast<rt::Duration>(std::chrono::seconds(5)));
    co_return figures;
}

}

} // namespace ipc_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace ipc_bench;
    // A peer that ends early fails the write instead of killing the bench.
    std::signal(SIGPIPE, SIG_IGN);
    // The process id in the name keeps runs at the same time out of each other's folder. The
    // environment set below must be in place before the service is spawned, which happens inside
    // through_service().
    auto home = std::filesystem::temp_directory_path() / fmt::format("zevrat-ipc-bench-{}", ::getpid());
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv(service::services::echo::enable_variable, "1", 1);
    service::set_service_executable(std::filesystem::path(ZEVRAT_BINARY_PATH));
    log::set_sink(log::make_stderr_sink(log::Level::Warn));

    auto payload = kilobyte_payload();
    // The bare socket carries the same payload in the same envelope and framing as the IPC path,
    // so the comparison is between transports and not message sizes.
    auto frame = ipc::encode_frame(ipc::MainIpcMessage(ipc::envelope::Payload { payload })).value();

    // Both socket measurements finish before the runtime is created, so its worker threads cannot
    // compete with them for the processor.
    auto bare = bare_socket(frame);
    double ceiling = batched_socket_ceiling(frame);
    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "bench" }).value();
    auto ipc = runtime->block_on(through_service(payload));
    // The runtime goes before the folder is deleted, so that none of its threads is still running
    // while the socket's folder disappears.
    runtime.reset();
    std::filesystem::remove_all(home);

    std::printf("ipc_bench: %zu-byte frames, %d sequential round trips, %d pipelined messages (%d in flight)\n",
        frame.size(), latency_rounds, throughput_messages, in_flight);
    std::printf("%-28s %14s %14s %16s\n", "", "median rtt us", "p99 rtt us", "messages/s");
    std::printf(
        "%-28s %14.1f %14.1f %16.0f\n", "bare unix-socket echo", bare.median_us, bare.p99_us, bare.messages_per_second);
    std::printf(
        "%-28s %14.1f %14.1f %16.0f\n", "main <-> service process", ipc.median_us, ipc.p99_us, ipc.messages_per_second);
    std::printf("%-28s %14s %14s %16.0f\n", "batched socket ceiling", "-", "-", ceiling);
    // Compares pipelined rates only: 50000 messages/s through the service against 100000 bare
    // gives 0.50, which just meets the goal.
    std::printf(
        "service throughput / bare: %.2f (goal: at least 0.50)\n", ipc.messages_per_second / bare.messages_per_second);
    std::printf("service throughput / batched ceiling: %.2f\n", ipc.messages_per_second / ceiling);
    return 0;
}
