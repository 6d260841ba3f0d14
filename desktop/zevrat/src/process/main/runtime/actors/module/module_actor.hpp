#pragma once

// The module actor owns the speech-recognition model files ("modules") in the
// `modules` folder of the per-user runtime directory. A caller asks for a
// module's path; the actor answers once the file is present and its SHA-256
// digest matches the one the build expects, downloading it first when it is
// missing or damaged. The download is not authenticated: the digest alone
// decides whether a file is used.
//
// One task on the main runtime with a request queue of 1024 (the handle's
// `GetModulePath` requests), an event queue of its own on which its ensure
// tasks report (a module ready, an attempt failed), and a shutdown token. Only
// that task touches its state: the waiting replies, the kinds an ensure task
// is working on and the ready paths. Ensure tasks run beside it, at most one
// per kind, so a download never holds up the queue; each one verifies or
// downloads, then reports, and the actor answers every waiter of the kind at
// once, with the path or with the attempt's error. The next request for a
// kind whose attempt failed tries again. A ready kind stays ready for the
// actor's life and its file is not verified again. The handle only sends.
//
// A download is written under a temporary name beside the model's
// (`partial_file_name`) and takes the model's name only once its digest
// matches, so an interrupted run never leaves a partial model under the
// model's name; a leftover of the temporary name is removed before the kind's
// next attempt. A download is refused when its announced or received size
// passes the model's known size by more than `size_margin`, and abandoned
// when it brings less than `DownloadPace::bytes_per_second` on average over a
// window of `DownloadPace::window`. A failed download is told to the user
// (`ModuleOptions::download_failed`).
//
// The server address, the two digests and the two sizes are build settings
// that the environment overrides (`ModuleSettings::application`). A request for a kind
// whose digest is unset fails at once and touches no file. The address is
// needed only to download: a file already in the folder whose digest matches
// is used without one, and a missing or damaged file without one fails the
// attempt, naming the setting and the file.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/module/module_defaults.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/net/http_client.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::process::main::runtime::actors::module {

// The target of the actor's and its ensure tasks' log records.
inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::module";

enum class ModuleKind {
    WhisperModelGgmlTinyQ5,
    WhisperModelGgmlSmallQ5,
};

// "WhisperModelGgmlTinyQ5", as log lines show a kind.
std::string_view to_string(ModuleKind kind);
// "whisper-model-ggml-tiny-q5_1.bin": the name in `modules`, and, after a
// slash, the path on the download server.
std::string_view file_name(ModuleKind kind);

// "whisper-model-ggml-tiny-q5_1.bin.partial": where a download is written
// until its digest matches.
std::string partial_file_name(ModuleKind kind);

// How far a download may pass the model's known size: 1% and 1 MiB.
std::uint64_t size_margin(std::uint64_t known_size);

// Where a kind comes from, what it must hash to, and the most a download of
// it may bring (its known size and the margin).
struct ModuleSource {
    // The download URL; none when no server is set.
    std::optional<std::string> url;
    std::string sha256;
    std::uint64_t max_bytes = 0;
};

struct ModuleSettings {
    // The download server's address, without the file's path.
    std::string base_url;
    std::string whisper_tiny_sha256;
    std::string whisper_small_sha256;
    // The models' sizes in bytes, beside their digests.
    std::uint64_t whisper_tiny_size = default_whisper_tiny_size;
    std::uint64_t whisper_small_size = default_whisper_small_size;

    // The build settings (ZEVRAT_DEFAULT_MODELS_BASE_URL,
    // ZEVRAT_DEFAULT_WHISPER_SMALL_SHA256, ZEVRAT_DEFAULT_WHISPER_TINY_SHA256,
    // empty unless the build sets them; ZEVRAT_DEFAULT_WHISPER_SMALL_SIZE,
    // ZEVRAT_DEFAULT_WHISPER_TINY_SIZE), each overridden by its environment
    // variable (ZEVRAT_MODELS_BASE_URL, ZEVRAT_WHISPER_SMALL_SHA256,
    // ZEVRAT_WHISPER_TINY_SHA256, ZEVRAT_WHISPER_SMALL_SIZE,
    // ZEVRAT_WHISPER_TINY_SIZE) when that is set. A size that is not a
    // decimal number reads as 0.
    static ModuleSettings application();

    // The kind's URL (none without an address), digest and bound. Fails
    // naming the variable when the kind's digest is empty or is not 64
    // lowercase hexadecimal digits (it could never match), or its size is 0.
    Result<ModuleSource> source(ModuleKind kind) const;
};

namespace request {
    // No reply: only starts the work (the runtime's preload); nobody is
    // answered.
    struct GetModulePath {
        ModuleKind kind = ModuleKind::WhisperModelGgmlSmallQ5;
        std::optional<rt::OneshotSender<Result<std::filesystem::path>>> reply;
    };
}

using ModuleActorRequest = std::variant<request::GetModulePath>;

// What the ensure tasks report to the actor.
namespace actor_event {
    struct ModuleReady {
        ModuleKind kind;
        std::filesystem::path path;
    };
    struct ModuleFailed {
        ModuleKind kind;
        Error error;
    };
}

using ModuleActorEvent = std::variant<actor_event::ModuleReady, actor_event::ModuleFailed>;

// The least a download must bring: `bytes_per_second` on average over each
// `window` from its start, or it is abandoned. The default (4 KiB/s over a
// minute) lets a line of 32 kbit/s finish; a server that trickles, or holds
// the connection without sending, is left within about a minute.
struct DownloadPace {
    std::uint64_t bytes_per_second = 4 * 1024;
    std::chrono::milliseconds window = std::chrono::seconds(60);
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Everything the actor reads from outside, so tests can point it at their own
// folder and server.
struct ModuleOptions {
    ModuleSettings settings;
    // `util::directory::modules_dir` in the application; asked on each
    // request that needs a file. A failure ends the actor.
    std::function<Result<std::filesystem::path>()> modules_dir;
    // Connect within 15 s; abort below 1 B/s for 60 s; no bound on the whole
    // (the pace bounds it).
    net::Timeouts timeouts = net::Timeouts::streaming();
    DownloadPace pace;
    // The clock the pace is measured on; called on the transfer's thread.
    SteadyNow now = [] { return std::chrono::steady_clock::now(); };
    // Told of every failed download (not of a missing digest or server), with
    // the attempt's error. The application posts a notification; empty tells
    // nobody.
    std::function<asio::awaitable<void>(ModuleKind, Error)> download_failed;
    // The progress line is logged at most once per period.
    std::chrono::milliseconds progress_period = std::chrono::seconds(1);
    // Ends the actor and aborts its downloads. The application's is never
    // cancelled: the actor lives as long as its runtime.
    rt::CancellationToken shutdown;

    // `download_failed` posts a notification through `commands`.
    static ModuleOptions application(command::CommandSender commands);
};

// Cheap to copy; every copy reaches the same actor. A default handle reaches
// none: its requests fail with "channel closed".
class ModuleActorHandle {
public:
    static constexpr std::size_t request_capacity = 1024;

    ModuleActorHandle() = default;

    // Waits for room in the queue; fails with "channel closed" once the actor
    // has ended. Two sends from one task are handled in that order.
    asio::awaitable<Result<void>> send(ModuleActorRequest request) const;

    // Waits for room in the queue and then for the answer: the verified
    // file's path, the error of the attempt that failed, or "channel closed"
    // when the actor has ended.
    asio::awaitable<Result<std::filesystem::path>> get_module_path(ModuleKind kind) const;
    // The same request without a reply: waits for room only.
    asio::awaitable<Result<void>> start_module(ModuleKind kind) const;

    // Cancelled once the actor's loop has ended.
    rt::CancellationToken const& stopped() const { return m_stopped; }

private:
    friend class ModuleActor;
    ModuleActorHandle(rt::Sender<ModuleActorRequest> requests, rt::CancellationToken stopped)
        : m_requests(std::move(requests))
        , m_stopped(std::move(stopped))
    {
    }
    // Sending does not change the handle.
    mutable rt::Sender<ModuleActorRequest> m_requests;
    rt::CancellationToken m_stopped;
};

class ModuleActor {
public:
    // Starts the actor on `executor` (detached) and returns its handle.
    // Nothing fails here: the folder is resolved on the first request.
    static ModuleActorHandle init(rt::Executor const& executor, ModuleOptions options);
};

// "Downloading module <kind> - progress: <p>% (<d> MB / <t> MB)": p the
// whole per cent (0 without a total), d and t in millions of bytes with two
// decimals.
std::string progress_line(ModuleKind kind, std::uint64_t downloaded, std::uint64_t total);

}
