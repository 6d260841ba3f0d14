// The feedback send over a generated log tree of 512 MiB, beside the two
// programs a person would use for the same job, in the same run: `zip -r`
// for the archive, then `curl -T` to PUT it. The report request and the
// upload go to a loopback server of the bench's own that reads and discards
// every body (no server keeps 512 MiB in memory).
//
// Figures per stage, each the best of its rounds: the archive (log tree in,
// MB/s of input) and the upload (archive out, MB/s of archive). Goals: each
// stage at least 1.0x the tools' speed, and the send's peak resident memory
// at most 64 MB above what the process held before it (the tools' peak
// beside it, from wait4).
//
// Usage: feedback_bench [rounds] [MiB]; everything happens in a fresh folder
// under the system's temporary folder, removed at the end.

#include "process/main/runtime/actors/account/feedback.hpp"

#include "../common/bench_main.hpp"
#include "../common/child_time.hpp"

#include <zevrat/rt/queue.hpp>
#include <zevrat/store/command.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace feedback_bench {

using namespace zevrat;
using namespace zevrat::process::main::runtime::actors;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using store::FeedbackReportingStatus;
using store::commands::CommandKind;
using store::commands::GenericCommand;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Resident set figures of this process from /proc/self/status, in kB.
long status_kb(std::string_view key)
{
    // The kernel writes each figure on a line of its own, such as "VmRSS:     12345 kB". The key
    // must include the colon, so that the rest of the line starts at the number: `atol` skips the
    // blanks, stops at " kB" and gives 12345. With no such line, or no such file, the result is 0.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key))
            return std::atol(line.c_str() + key.size());
    }
    return 0;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void reset_peak()
{
    // The stream is a temporary, so the write is flushed and the file closed before this statement
    // ends, and the new peak starts before the caller goes on.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A minimal HTTP/1.1 server on 127.0.0.1: one connection at a time, one
// request per connection; bodies are read in 64 KiB pieces and dropped.
// POST /feedback/report answers with the upload address, PUT /upload with
// 200; both answer "100 Continue" when asked.
class SinkServer {
public:
    SinkServer()
    {
        // The port stays 0 in the address, so the kernel picks a free one and `getsockname` reads
        // it back for base_url(). The thread starts last because serve() needs the listening
        // socket.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_socket, 16) != 0) {
            std::perror("bind");
            std::exit(1);
        }
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~SinkServer()
    {
        // The flag has to be set before the socket is shut down: the shutdown makes a blocked
        // `accept4` return an error, and serve() then looks at the flag to decide whether to end.
        // The join also waits for a request that is still being handled.
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }

    std::string base_url() const { return fmt::format("http://127.0.0.1:{}", m_port); }
    // Body size of the last upload that arrived whole. The next upload overwrites it, so it is
    // read after each send, before another one starts.
    std::uint64_t last_upload_bytes() const { return m_upload_bytes; }

private:
    static bool write_all(int fd, std::string_view data)
    {
        while (!data.empty()) {
            // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the peer into an error here; without it SIGPIPE would end the
            // whole bench.
            auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void handle(int fd)
    {
        std::string head;
        std::vector<char> buffer(64 * 1024);
        std::size_t end = std::string::npos;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            head.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // The last read of the head may have taken the start of the body with it. With 1000 bytes
        // read and the blank line found at 196, the body starts at 200 and 800 bytes of it are
        // already here.
        std::uint64_t already = head.size() - (end + 4);
        std::string lower = head.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::uint64_t length = 0;
        // The leading line break makes the search match a whole header name and not the tail of a
        // longer one. 17 is the length of the searched text, and `strtoull` skips the blank after
        // it. Without this header the length stays 0 and the request counts as having no body.
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        // curl asks for this before a large PUT and holds the body back for a while when no answer
        // comes. That pause would count as upload time.
        if (lower.find("\r\nexpect: 100-continue") != std::string::npos && !write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        std::uint64_t received = already;
        // Asks for no more than the rest of the body. If the peer closes early, the request ends
        // with no answer and the upload size keeps its former value.
        while (received < length) {
            auto n = ::recv(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), length - received), 0);
            if (n <= 0)
                return;
            received += static_cast<std::uint64_t>(n);
        }
        std::string body;
        // The blank at the end makes the whole path match. Every other request is taken for an
        // upload.
        if (lower.starts_with("post /feedback/report "))
            body = fmt::format(R"({{"reportId":"bench","attachmentUploadUrl":"{}/upload"}})", base_url());
        else
            m_upload_bytes = received;
        // The upload size is stored before this answer goes out, so a client that has its 200 can
        // rely on last_upload_bytes() being up to date.
        write_all(fd,
            fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
                        "close\r\n\r\n{}",
                body.size(), body));
    }

    void serve()
    {
        while (!m_stopping) {
            // Connections are served on this one thread, so a second client waits in the listen
            // queue until the first is done. A failed accept only leads back to the check of the
            // flag.
            int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            handle(fd);
            ::close(fd);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
    // Both atomics are shared between the server's thread and the thread that runs the bench.
    std::atomic<bool> m_stopping { false };
    std::atomic<std::uint64_t> m_upload_bytes { 0 };
};

// Session folders of JSON-lines files as the logger writes them, `mib` MiB
// in all, with numbers and ids that vary from line to line so the
// compressor has real work.
std::uint64_t make_log_tree(fs::path const& logs, int mib)
{
    constexpr int sessions = 4, files_per_session = 8;
    // Widened before the multiplication, which would overflow an int from 2048 MiB on. The default
    // of 512 MiB gives 32 files of 16 MiB.
    std::uint64_t const per_file = std::uint64_t(mib) * 1024 * 1024 / (sessions * files_per_session);
    char const* targets[] = { "zevrat::process::main::runtime::actors::window",
        "zevrat::process::main::runtime::actors::command", "zevrat::service::services::local_capture",
        "zevrat_analytics", "zevrat::process::main::runtime::actors::playback" };
    char const* messages[] = { "Forwarded patch {} to window {} in {:.3f} ms", "Dispatching command {} on worker {} took {:.3f} ms",
        "Encoded frame {} of source {} at {:.3f}", "Queued event {} (batch {}, {:.3f} s)",
        "Presented sample {} on surface {} after {:.3f} ms" };
    // A fixed seed, so every run writes the same tree. It must not be zero: the shifts and xors
    // below would then yield zero for ever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull, total = 0;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int s = 0; s < sessions; ++s) {
        auto folder = logs / std::to_string(1766100000 + s);
        fs::create_directories(folder);
        for (int f = 0; f < files_per_session; ++f) {
            std::ofstream out(folder / fmt::format("{}-{}.jsonl", 4000 + f, f % 3), std::ios::binary);
            std::string line;
            std::uint64_t written = 0;
            // The last line may run past the limit, so a file ends up to one line longer than
            // `per_file`. The total therefore adds up what was written, not what was asked for.
            while (written < per_file) {
                // One draw fills the whole line, each field from its own shift of the bits.
                // `which` picks target and message together, so both tables need five entries.
                auto r = next();
                auto which = r % 5;
                line = fmt::format(R"({{"timestamp":"2026-12-19T14:{:02}:{:02}.{:06}Z","level":"{}","target":"{}","message":")",
                    (r >> 8) % 60, (r >> 16) % 60, (r >> 24) % 1000000, (r >> 44) % 7 ? "INFO" : "DEBUG", targets[which]);
                // The format is picked at run time, so fmt cannot check it while compiling. Each
                // message must take two integers and a floating-point number in this order, and
                // hold no quotes or backslashes, since the text goes into the JSON unescaped.
                line += fmt::format(fmt::runtime(messages[which]), (r >> 20) % 100000, (r >> 40) % 16,
                    double((r >> 30) % 100000) / 1000.0);
                line += "\"}\n";
                out.write(line.data(), static_cast<std::streamsize>(line.size()));
                written += line.size();
            }
            total += written;
        }
    }
    return total;
}

struct Stages {
    double archive = 0, upload = 0;
};

// One feedback send on `runtime`: the time from the report's creation
// (0.3) to the closed archive (0.6), and from there to the answered upload.
Stages run_send(rt::Runtime& runtime, SinkServer const& server, fs::path const& logs, fs::path const& temp)
{
    auto [commands, statuses] = rt::bounded<GenericCommand>(16);
    account::FeedbackOptions options;
    options.log_dir = [logs]() -> Result<fs::path> { return logs; };
    options.temp_dir = [temp]() -> Result<fs::path> { return temp; };
    options.upload_http.timeouts = net::Timeouts::streaming();
    options.context_line = "Zevrat: bench";
    api::ApiClient client(server.base_url(), std::nullopt, options.upload_http);

    // The receiver is a parameter and not a capture, so it lives in the coroutine's own frame.
    auto watch = [](rt::Receiver<GenericCommand> statuses) -> asio::awaitable<Stages> {
        Clock::time_point created {}, archived {};
        Stages stages;
        while (auto command = co_await statuses.recv()) {
            auto const* update = command->kind.get_if<CommandKind::FeedbackReportingStatusUpdate>();
            if (!update || !update->status)
                continue;
            auto now = Clock::now();
            if (auto const* pending = update->status->get_if<FeedbackReportingStatus::Pending>()) {
                // Compared exactly: only a progress equal to these literals marks a stage's
                // bounds, and other values are passed over. If the send reports its steps
                // differently, these two have to follow.
                if (pending->progress == 0.3)
                    created = now;
                if (pending->progress == 0.6)
                    archived = now;
                continue;
            }
            if (auto const* failure = update->status->get_if<FeedbackReportingStatus::Failure>()) {
                fmt::print(stderr, "feedback send failed: {}\n", failure->error);
                std::exit(1);
            }
            // Whatever is neither pending nor a failure counts as the finished send, and its
            // arrival ends the upload stage.
            stages.archive = seconds(archived - created);
            stages.upload = seconds(now - archived);
            co_return stages;
        }
        co_return stages;
    };
    account::FeedbackReport report { store::FeedbackReportKind::Bug, "bench", std::nullopt, {} };
    account::schedule_feedback(runtime.executor(), std::move(report), std::move(client), std::move(commands), std::move(options));
    return runtime.block_on(watch(std::move(statuses)));
}

struct ToolStages {
    double archive = 0, upload = 0;
    long peak_kb = 0;
};

// Runs `command` through the shell, puts its wall time in `wall` and returns its peak resident
// memory in kB. The time includes starting the shell. A failing command ends the bench, as its
// figures would mean nothing.
long child_peak_kb(std::string const& command, double& wall)
{
    double const start = bench::wall_now();
    pid_t pid = ::fork();
    // The server's thread is running in this process, so the child goes straight to exec. `_exit`
    // is reached only if that fails; it skips the exit handlers and buffered output copied from
    // the parent, and 127 is caught as a failure below.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    wall = bench::wall_now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "failed: {}\n", command);
        std::exit(1);
    }
    return usage.ru_maxrss;
}

ToolStages run_tools(SinkServer const& server, fs::path const& root)
{
    ToolStages stages;
    // `zip` would update an archive it finds, so each round starts without one. The archive lies
    // beside `logs`, not in it, and so never packs itself.
    fs::remove(root / "tools.zip");
    stages.peak_kb = child_peak_kb(fmt::format("cd '{}' && zip -r -q tools.zip logs", root.string()), stages.archive);
    // The tools run one after the other, so their peak is the larger of the two, not the sum. `-f`
    // makes curl exit with an error on an HTTP failure, which child_peak_kb then reports.
    stages.peak_kb = std::max(stages.peak_kb,
        child_peak_kb(fmt::format("curl -s -S -f -T '{}' {}/upload -o /dev/null", (root / "tools.zip").string(),
                          server.base_url()),
            stages.upload));
    return stages;
}

}

}

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace feedback_bench;
    // `atoi` gives 0 for text that is no number, and at least one round is needed to replace the
    // starting values of the minimums below.
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    int const mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 512;

    // `mkdtemp` writes the final name over the X's, so this has to be an array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/zevrat-feedback-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path const root = pattern;
    auto const logs = root / "logs", temp = root / "temp";
    fs::create_directories(temp);
    std::uint64_t const input = make_log_tree(logs, mib);
    fmt::print("log tree: {:.1f} MiB in {}\n", double(input) / (1024 * 1024), logs.string());

    SinkServer server;
    auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread }).value();

    Stages ours { 1e300, 1e300 };
    ToolStages tools { 1e300, 1e300, 0 };
    long growth_kb = 0, baseline_kb = 0;
    std::uint64_t our_archive = 0, tool_archive = 0;
    for (int round = 0; round < rounds; ++round) {
        // The order matters: read the current size, drop the old peak, send, then read the new
        // peak. Without the reset an earlier, higher peak would be charged to this round. From 20
        // 000 kB before to a peak of 50 000 kB, the growth is 30 000 kB, printed as 29.3 MB.
        long const before = status_kb("VmRSS:");
        reset_peak();
        auto stages = run_send(*runtime, server, logs, temp);
        if (long growth = status_kb("VmHWM:") - before; growth > growth_kb) {
            growth_kb = growth;
            baseline_kb = before;
        }
        // Read before the tools run, since curl's upload replaces the number.
        our_archive = server.last_upload_bytes();
        ours.archive = std::min(ours.archive, stages.archive);
        ours.upload = std::min(ours.upload, stages.upload);

        auto tool = run_tools(server, root);
        tool_archive = server.last_upload_bytes();
        tools.archive = std::min(tools.archive, tool.archive);
        tools.upload = std::min(tools.upload, tool.upload);
        tools.peak_kb = std::max(tools.peak_kb, tool.peak_kb);
        fmt::print("round {}: send archive {:.2f} s, upload {:.2f} s; zip -r {:.2f} s, curl -T {:.2f} s\n", round + 1,
            stages.archive, stages.upload, tool.archive, tool.upload);
    }

    double const mb = 1e6;
    // Both archive rates divide the same input, so their ratio is purely one of times: 512 MiB is
    // 536.9 MB, and 4 s make 134.2 MB/s. The upload rates use each side's own archive, as the two
    // sizes may differ.
    double const ours_archive_rate = double(input) / mb / ours.archive, tools_archive_rate = double(input) / mb / tools.archive;
    double const ours_upload_rate = double(our_archive) / mb / ours.upload,
                 tools_upload_rate = double(tool_archive) / mb / tools.upload;
    fmt::print("archive: send {:.1f} MB/s ({:.1f} MB zip), zip -r {:.1f} MB/s ({:.1f} MB zip): {:.2f}x (goal >= 1.0x)\n",
        ours_archive_rate, double(our_archive) / mb, tools_archive_rate, double(tool_archive) / mb,
        ours_archive_rate / tools_archive_rate);
    fmt::print("upload: send {:.1f} MB/s, curl -T {:.1f} MB/s: {:.2f}x (goal >= 1.0x)\n", ours_upload_rate,
        tools_upload_rate, ours_upload_rate / tools_upload_rate);
    fmt::print("peak RSS: send +{:.1f} MB over {:.1f} MB before (goal < 64 MB); zip/curl peak {:.1f} MB\n",
        double(growth_kb) / 1024, double(baseline_kb) / 1024, double(tools.peak_kb) / 1024);

    // The runtime goes before the folder its work reads from, and before the server, whose
    // destructor waits for any open request.
    runtime.reset();
    // With an error code the removal does not throw, so leftovers in the temporary folder do not
    // fail a finished run.
    std::error_code error;
    fs::remove_all(root, error);
    return 0;
}
