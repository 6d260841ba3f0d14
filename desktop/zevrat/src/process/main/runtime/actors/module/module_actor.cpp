/*
 * Hands out the paths of model files that match their configured digest, downloading a file when
 * it is missing or does not match. Requests go to one actor, which answers from its ready map,
 * joins a job already running for that kind or starts an `ensure_module` task. The task works on
 * its own `EnsureJob`, does its file checks on the blocking pool and reports through the actor's
 * event queue; that event answers the waiters. A failure is not remembered, so the next request
 * tries again. Settings from the environment decide the source, the digest and the size limit.
 */
#include "process/main/runtime/actors/module/module_actor.hpp"

#include "process/main/runtime/actors/notification/notification.hpp"
#include "util/directory.hpp"

#include <zevrat/async_archive/file_digest.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace zevrat::process::main::runtime::actors::module {

namespace fs = std::filesystem;

namespace {

    constexpr std::string_view target = log_target;
    constexpr std::size_t event_capacity = 64;

    // A variable that is set wins even when its value is empty, so an empty value can switch off a
    // built-in one.
    std::string setting(char const* variable, char const* built_in)
    {
        char const* value = std::getenv(variable);
        return value ? value : built_in;
    }

    bool is_lowercase_sha256(std::string_view digest)
    {
        return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    }

    // Blocking: on the pool only.
    Result<void> verify(fs::path const& path, ModuleKind kind, std::string const& sha256)
    {
        ZV_INFO(target, "Verifying module {} in path: {}", to_string(kind), path.string());
        return async_archive::verify_module_file(path, sha256);
    }

    // Blocking: on the pool only. A missing file is no failure.
    Result<void> remove_if_present(fs::path const& path)
    {
        std::error_code code;
        fs::remove(path, code);
        if (code)
            return Error(code.message());
        return {};
    }

    // What one ensure task needs; it shares nothing with the actor.
    struct EnsureJob {
        ModuleKind kind;
        fs::path path;
        fs::path partial_path;
        ModuleSource source;
        net::Timeouts timeouts;
        DownloadPace pace;
        SteadyNow now;
        std::chrono::milliseconds progress_period;
        rt::CancellationToken cancel;
    };

    // Written by the body sink and the progress callback, which both run on
    // the transfer's thread; read once the transfer has ended.
    struct DownloadCount {
        std::uint64_t downloaded = 0;
        std::uint64_t total = 0;
        std::chrono::steady_clock::time_point last_line = std::chrono::steady_clock::now();
        // The current pace window: when it began and what had arrived then.
        std::optional<std::chrono::steady_clock::time_point> window_start;
        std::uint64_t window_bytes = 0;
    };

    // Fails once a whole window has brought less than the pace asks.
    Result<void> keep_pace(DownloadCount& count, DownloadPace const& pace, std::chrono::steady_clock::time_point now)
    {
        // The first call only opens the window, so time spent before the first progress report
        // does not count against the pace.
        if (!count.window_start) {
            count.window_start = now;
            count.window_bytes = count.downloaded;
            return {};
        }
        // With 1000 bytes/s and a 30 s window, nothing is judged before 30 s have passed; then at
        // least 30000 bytes must have arrived since the window began. 29999 fail the download,
        // 30000 open a new window from the present count. Each window is judged by itself, so a
        // fast start does not make up for a later stall.
        auto elapsed = now - *count.window_start;
        if (elapsed < pace.window)
            return {};
        auto seconds = std::chrono::duration<double>(pace.window).count();
        auto wanted = double(pace.bytes_per_second) * seconds;
        if (double(count.downloaded - count.window_bytes) < wanted)
            return Error(fmt::format("the download brought {} bytes in {:.0f} s, below {} bytes/s",
                count.downloaded - count.window_bytes, seconds, pace.bytes_per_second));
        count.window_start = now;
        count.window_bytes = count.downloaded;
        return {};
    }

    // Downloads into the partial file, verifies it and gives it the model's
    // name. On failure the partial file may remain: the caller removes it.
    asio::awaitable<Result<void>> download(EnsureJob const& job)
    {
        ZV_INFO(target, "downloading module: {} to {}", to_string(job.kind), job.path.string());
        auto partial = job.partial_path;
        // Opening the partial file blocks: on the blocking pool.
        auto open = [partial] { return net::FileSink::create(partial); };
        // The partial file is opened before the request is made, so a folder that cannot be
        // written fails the attempt without any traffic.
        auto opened = co_await rt::spawn_blocking(std::move(open));
        ZV_CO_TRY(auto file, std::move(opened));
        ZV_CO_TRY(auto client, net::HttpClient::create());
        auto count = std::make_shared<DownloadCount>();
        net::Request request;
        request.url = *job.source.url;
        request.timeouts = job.timeouts;
        request.cancel = job.cancel;
        // A model server may hand the file to another https host (a CDN).
        request.redirects = net::Redirects::AnyHttps;
        request.max_body_bytes = job.source.max_bytes;
        request.progress = [count, pace = job.pace, now = job.now](net::Progress const& progress) -> Result<void> {
            if (progress.total)
                count->total = *progress.total;
            // The pace is measured with the job's own `now`, which the options supply, while the
            // log interval in the sink uses the real steady clock.
            return keep_pace(*count, pace, now());
        };
        // Whatever body arrives is written as it comes; an answer that is no
        // success (an error page) fails the download for its status, and the
        // digest decides the rest.
        request.sink = [count, inner = file.sink(), kind = job.kind, period = job.progress_period](
                           std::string_view chunk) -> Result<void> {
            // Written first and counted after, so `downloaded` holds only bytes the file has
            // taken.
            ZV_TRY_VOID(inner(chunk));
            count->downloaded += chunk.size();
            auto now = std::chrono::steady_clock::now();
            if (now - count->last_line >= period) {
                ZV_INFO(target, "{}", progress_line(kind, count->downloaded, count->total));
                count->last_line = now;
            }
            return {};
        };
        auto response = co_await client.send(request);
        ZV_CO_TRY(auto answered, std::move(response));
        // The body of an error page may be in the partial file by now. Returning here keeps it
        // from being finished and hashed, and `ensure` removes it.
        if (!answered.is_success())
            co_return Error(fmt::format("the model server answered with HTTP status {}", answered.status));
        ZV_CO_TRY_VOID(file.finish());
        auto kind = job.kind;
        auto sha256 = job.source.sha256;
        auto path = job.path;
        // Copies are captured instead of `job`, which is only a reference here, so the work on the
        // pool does not depend on the caller's object.
        auto check = [partial, path, kind, sha256]() -> Result<void> {
            ZV_TRY_VOID(verify(partial, kind, sha256));
            std::error_code code;
            // Renamed only after the digest matched, so a download that is half written or
            // unverified never gets the final name. Both names are in the same folder, so the file
            // is not moved between file systems.
            fs::rename(partial, path, code);
            if (code)
                return Error(fmt::format("Failed to rename {} to {}: {}", partial.string(), path.string(), code.message()));
            return {};
        };
        co_return co_await rt::spawn_blocking(std::move(check));
    }

    // Verifies the file, downloading it first when it is missing or fails
    // verification; a failed download leaves no file behind. Without a
    // server nothing is downloaded and a file that fails verification is
    // left as it is (the user may have placed it): the attempt fails naming
    // the file and the setting.
    asio::awaitable<Result<void>> ensure(EnsureJob const& job)
    {
        auto path = job.path;
        auto partial = job.partial_path;
        auto kind = job.kind;
        auto sha256 = job.source.sha256;
        // A partial file is what an earlier run left when it ended mid-download.
        auto check = [path, partial, kind, sha256]() -> std::optional<Result<void>> {
            if (auto removed = remove_if_present(partial); removed.is_error())
                ZV_ERROR(target, "unable to remove partial module: {}", removed.error().to_string());
            // The check has three outcomes: nothing when the file's status cannot be read, as for
            // a missing file, success when verification passes, and an error when it fails. The
            // caller needs the first and the last apart, because only a file that is present has
            // to be removed or named as not matching.
            std::error_code code;
            (void)fs::status(path, code);
            if (code)
                return std::nullopt;
            return verify(path, kind, sha256);
        };
        auto existing = co_await rt::spawn_blocking(std::move(check));
        if (existing && !existing->is_error())
            co_return Result<void> {};
        if (!job.source.url) {
            auto failure = existing
                ? existing->error().context(fmt::format(
                    "{} does not match its digest and no model download server is set (ZEVRAT_MODELS_BASE_URL)",
                    path.string()))
                : Error(fmt::format(
                    "{} is missing and no model download server is set (ZEVRAT_MODELS_BASE_URL)", path.string()));
            failure = std::move(failure).context("unable to initialize module");
            ZV_ERROR(target, "{}", failure.to_string());
            co_return failure;
        }
        // A file that cannot be removed does not stop the attempt: the download is written under
        // the partial name, and the final rename replaces an existing file.
        if (existing) {
            ZV_ERROR(target, "unable to verify existing module: {}, removing it", existing->error().to_string());
            auto remove = [path] { return remove_if_present(path); };
            auto removed = co_await rt::spawn_blocking(std::move(remove));
            if (removed.is_error())
                ZV_ERROR(target, "unable to remove invalid module: {}", removed.error().to_string());
        }
        auto downloaded = co_await download(job);
        if (!downloaded.is_error())
            co_return Result<void> {};
        auto failure = std::move(downloaded).error().context("unable to download module");
        ZV_ERROR(target, "{}", failure.to_string());
        auto remove = [partial] { return remove_if_present(partial); };
        auto removed = co_await rt::spawn_blocking(std::move(remove));
        if (removed.is_error())
            ZV_ERROR(target, "unable to remove invalid module: {}", removed.error().to_string());
        co_return failure;
    }

    // `job` is taken by value and lives in this frame, so the references that `ensure` and
    // `download` take to it hold until they end. An event is sent for either outcome: without it
    // the kind would stay in `m_working`, and later requests would wait for a job that is over.
    asio::awaitable<void> ensure_module(EnsureJob job, rt::Sender<ModuleActorEvent> events,
        std::function<asio::awaitable<void>(ModuleKind, Error)> download_failed)
    {
        auto outcome = co_await ensure(job);
        // Only a download that was tried, and not cut by the actor's end, is
        // told: its error names the step.
        if (outcome.is_error() && download_failed && job.source.url && !job.cancel.is_cancelled())
            co_await download_failed(job.kind, outcome.error());
        // Built after `download_failed` has read the error, because the error is moved into the
        // event here. Waiters are thus answered only once that callback has finished.
        ModuleActorEvent event = outcome.is_error()
            ? ModuleActorEvent(actor_event::ModuleFailed { job.kind, std::move(outcome).error() })
            : ModuleActorEvent(actor_event::ModuleReady { job.kind, job.path });
        auto sent = co_await events.send(std::move(event));
        if (sent.is_error())
            ZV_ERROR(target, "unable to send module ready request: {}", sent.error().to_string());
    }

    using Reply = rt::OneshotSender<Result<fs::path>>;

    void answer(Reply& reply, Result<fs::path> outcome)
    {
        auto shown = outcome.is_error() ? outcome.error().to_string() : outcome.value().string();
        if (reply.send(std::move(outcome)).is_error())
            ZV_ERROR(target, "unable to send module path reply: {}", shown);
    }

    // Holds the state of all kinds, and only its own coroutine runs its methods, so nothing here
    // is locked. A kind enters `m_working` when its task starts; success moves it to `m_ready`,
    // failure takes it out of both.
    class Actor {
    public:
        Actor(ModuleOptions options, rt::Receiver<ModuleActorRequest> inbox)
            : m_options(std::move(options))
            , m_inbox(std::move(inbox))
        {
            auto [events, receiver] = rt::bounded<ModuleActorEvent>(event_capacity);
            m_events = std::move(events);
            m_event_inbox = std::move(receiver);
        }

        asio::awaitable<void> run()
        {
            // Kept for `on_request`, which is no coroutine and could not ask for it; ensure tasks
            // run on the same executor as the actor.
            m_executor = co_await asio::this_coro::executor;
            for (;;) {
                auto event = co_await rt::select(m_inbox, m_event_inbox, m_options.shutdown);
                if (event.index() == 2)
                    co_return;
                if (event.index() == 1) {
                    // The actor holds a sender itself: the events never end.
                    auto& report = std::get<1>(event);
                    if (report)
                        on_event(std::move(*report));
                    continue;
                }
                auto& request = std::get<0>(event);
                if (!request)
                    co_return;
                if (!on_request(std::get<request::GetModulePath>(std::move(*request))))
                    co_return;
            }
        }

    private:
        // False when the actor must end.
        bool on_request(request::GetModulePath request)
        {
            auto kind = request.kind;
            // A kind once ready is answered from memory for the rest of the actor's life; its file
            // is not hashed again.
            if (auto ready = m_ready.find(kind); ready != m_ready.end()) {
                if (request.reply)
                    answer(*request.reply, ready->second);
                return true;
            }
            // Checked before anything else: without a digest no file is
            // touched.
            auto source = m_options.settings.source(kind);
            if (source.is_error()) {
                auto failure = std::move(source).error().context("unable to initialize module");
                ZV_ERROR(target, "{}", failure.to_string());
                if (request.reply)
                    answer(*request.reply, failure);
                return true;
            }
            // Queued before the check for a running job, so the first asker and those who join
            // later are answered by the same event. Three requests with a reply during one
            // download lead to one task and three replies.
            if (request.reply)
                m_waiting.emplace_back(kind, std::move(*request.reply));
            ZV_INFO(target, "initializing module: {}", to_string(kind));
            if (m_working.contains(kind)) {
                ZV_INFO(target, "module initialization already in progress: {}, skipping", to_string(kind));
                return true;
            }
            auto folder = m_options.modules_dir();
            // A failure here ends the whole actor and not just this request, taking the queued
            // waiters of other kinds with it; `run_actor` then cancels `stopped`.
            if (folder.is_error()) {
                ZV_ERROR(target, "unable to initialize module actor: {}", folder.error().to_string());
                return false;
            }
            // Marked before the task is spawned and cleared only by `on_event`, so this actor has
            // at most one task per kind writing the partial file.
            m_working.insert(kind);
            EnsureJob job { kind, folder.value() / file_name(kind), folder.value() / partial_file_name(kind),
                std::move(source).value(), m_options.timeouts, m_options.pace, m_options.now, m_options.progress_period,
                m_options.shutdown };
            rt::spawn(m_executor, "ensure-module", ensure_module(std::move(job), m_events, m_options.download_failed));
            return true;
        }

        // `m_working` is cleared for either outcome, but `m_ready` is set only on success. After a
        // failure the next request therefore starts the whole check again, download included.
        void on_event(ModuleActorEvent event)
        {
            if (auto* ready = std::get_if<actor_event::ModuleReady>(&event)) {
                ZV_INFO(target, "module ready: {} -> {}", to_string(ready->kind), ready->path.string());
                m_working.erase(ready->kind);
                m_ready.insert_or_assign(ready->kind, ready->path);
                answer_waiting(ready->kind, ready->path);
                return;
            }
            auto& failed = std::get<actor_event::ModuleFailed>(event);
            m_working.erase(failed.kind);
            answer_waiting(failed.kind, failed.error);
        }

        // Every waiter of `kind`, in arrival order; the others keep theirs.
        void answer_waiting(ModuleKind kind, Result<fs::path> const& outcome)
        {
            // `erase` returns the element after the removed one, so the iterator is advanced by
            // hand only for waiters that stay. With waiters tiny, small, tiny and the kind tiny,
            // the first and third are answered and the small one remains. Each gets its own copy
            // of the outcome.
            auto waiter = m_waiting.begin();
            while (waiter != m_waiting.end()) {
                if (waiter->first != kind) {
                    ++waiter;
                    continue;
                }
                answer(waiter->second, outcome);
                waiter = m_waiting.erase(waiter);
            }
        }

        ModuleOptions m_options;
        rt::Receiver<ModuleActorRequest> m_inbox;
        rt::Sender<ModuleActorEvent> m_events;
        rt::Receiver<ModuleActorEvent> m_event_inbox;
        rt::Executor m_executor;
        std::vector<std::pair<ModuleKind, Reply>> m_waiting;
        std::set<ModuleKind> m_working;
        std::map<ModuleKind, fs::path> m_ready;
    };

    // The inner block destroys the actor, with its inbox and any waiting replies, before `stopped`
    // is cancelled. Whoever waits for that token can therefore rely on the actor being gone.
    asio::awaitable<void> run_actor(ModuleOptions options, rt::Receiver<ModuleActorRequest> inbox, rt::CancellationToken stopped)
    {
        {
            Actor actor(std::move(options), std::move(inbox));
            co_await actor.run();
        }
        stopped.cancel();
    }

}

namespace {

    struct KindNames {
        std::string_view name;
        std::string_view file;
    };

    // Any kind other than the tiny one gets the small model's names, so a third kind needs a
    // branch here and in `ModuleSettings::source`. The views point at string literals, so they
    // stay valid for the whole run.
    KindNames names_of(ModuleKind kind)
    {
        if (kind == ModuleKind::WhisperModelGgmlTinyQ5)
            return { "WhisperModelGgmlTinyQ5", "whisper-model-ggml-tiny-q5_1.bin" };
        return { "WhisperModelGgmlSmallQ5", "whisper-model-ggml-small-q5_1.bin" };
    }

}

std::string_view to_string(ModuleKind kind)
{
    return names_of(kind).name;
}

std::string_view file_name(ModuleKind kind)
{
    return names_of(kind).file;
}

std::string partial_file_name(ModuleKind kind)
{
    return std::string(file_name(kind)) + ".partial";
}

// One percent of the known size plus 1 MiB, in whole numbers: 100000000 gives 1000000 + 1048576 =
// 2048576. The fixed part leaves room for small files, where one percent is next to nothing.
std::uint64_t size_margin(std::uint64_t known_size)
{
    return known_size / 100 + 1024 * 1024;
}

namespace {

    // A value that is not wholly a decimal number in range becomes 0 and not the built-in size:
    // `123x` stops the parse before the end of the text and gives 0. `ModuleSettings::source` then
    // refuses the kind, so a mistyped size shows up as an error and not as a silent default.
    std::uint64_t size_setting(char const* variable, std::uint64_t built_in)
    {
        char const* value = std::getenv(variable);
        if (!value)
            return built_in;
        std::string_view text(value);
        std::uint64_t size = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        return error == std::errc() && end == text.data() + text.size() ? size : 0;
    }

    // The notification a failed download posts.
    asio::awaitable<void> notify_download_failed(command::CommandSender commands, ModuleKind kind, Error error)
    {
        notification::NewNotification notice {
            .title = "Speech model download failed",
            .description = fmt::format(
                "The speech model {} could not be downloaded: {}. It is tried again at the next transcription.",
                to_string(kind), error.to_string()),
            .kind = store::NotificationKind::Failure,
            .progress = std::nullopt,
            .foreground = true,
            .closeable = true,
            .actions = {},
        };
        auto created = co_await notification::create(commands, std::move(notice));
        if (created.is_error())
            ZV_ERROR(target, "unable to post the failed download's notification: {}", created.error().to_string());
    }

}

ModuleSettings ModuleSettings::application()
{
    // The values are positional and must follow the order of the struct's fields; the first three
    // are all strings, so swapping two of them would still compile.
    return ModuleSettings {
        setting("ZEVRAT_MODELS_BASE_URL", default_models_base_url),
        setting("ZEVRAT_WHISPER_TINY_SHA256", default_whisper_tiny_sha256),
        setting("ZEVRAT_WHISPER_SMALL_SHA256", default_whisper_small_sha256),
        size_setting("ZEVRAT_WHISPER_TINY_SIZE", default_whisper_tiny_size),
        size_setting("ZEVRAT_WHISPER_SMALL_SIZE", default_whisper_small_size),
    };
}

// Digest and size are checked before the server is looked at, so a kind without them fails even
// when nothing would be downloaded. With no server the source has no URL, which `ensure` takes as
// verify only.
Result<ModuleSource> ModuleSettings::source(ModuleKind kind) const
{
    bool tiny = kind == ModuleKind::WhisperModelGgmlTinyQ5;
    auto const& digest = tiny ? whisper_tiny_sha256 : whisper_small_sha256;
    std::string_view variable = tiny ? "ZEVRAT_WHISPER_TINY_SHA256" : "ZEVRAT_WHISPER_SMALL_SHA256";
    if (digest.empty())
        return Error(fmt::format("no digest is set for {} ({})", to_string(kind), variable));
    if (!is_lowercase_sha256(digest))
        return Error(fmt::format("the digest set for {} is not 64 lowercase hexadecimal digits ({})", to_string(kind), variable));
    auto size = tiny ? whisper_tiny_size : whisper_small_size;
    if (size == 0)
        return Error(fmt::format("no size is set for {} ({})", to_string(kind),
            tiny ? "ZEVRAT_WHISPER_TINY_SIZE" : "ZEVRAT_WHISPER_SMALL_SIZE"));
    auto max_bytes = size + size_margin(size);
    if (base_url.empty())
        return ModuleSource { std::nullopt, digest, max_bytes };
    std::string_view base = base_url;
    // `models`, `models/` and `models//` all give `models/` followed by the file name, with a
    // single slash between.
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return ModuleSource { fmt::format("{}/{}", base, file_name(kind)), digest, max_bytes };
}

ModuleOptions ModuleOptions::application(command::CommandSender commands)
{
    ModuleOptions options;
    options.settings = ModuleSettings::application();
    options.modules_dir = [] { return util::directory::modules_dir(); };
    // The sender is copied into the callback, and the coroutine it returns takes its arguments by
    // value, so a notification under way depends on neither `options` nor the callback.
    options.download_failed = [commands](ModuleKind kind, Error error) {
        return notify_download_failed(commands, kind, std::move(error));
    };
    return options;
}

asio::awaitable<Result<void>> ModuleActorHandle::send(ModuleActorRequest request) const
{
    co_return co_await m_requests.send(std::move(request));
}

// Waits as long as the actor takes: a ready kind is answered straight from its map, otherwise the
// reply comes once the file has been verified and, if needed, downloaded. Calls for the same kind
// share one job.
asio::awaitable<Result<fs::path>> ModuleActorHandle::get_module_path(ModuleKind kind) const
{
    auto [reply, answer] = rt::oneshot<Result<fs::path>>();
    ModuleActorRequest request = request::GetModulePath { kind, std::move(reply) };
    ZV_CO_TRY_VOID(co_await m_requests.send(std::move(request)));
    auto outcome = co_await answer.recv();
    ZV_CO_TRY(auto path, std::move(outcome));
    co_return path;
}

// Starts the same work without waiting for it. With no reply attached, a failure reaches the log
// and, for a download, the `download_failed` callback, but not this caller; the result only says
// whether the request was queued.
asio::awaitable<Result<void>> ModuleActorHandle::start_module(ModuleKind kind) const
{
    ModuleActorRequest request = request::GetModulePath { kind, std::nullopt };
    co_return co_await m_requests.send(std::move(request));
}

ModuleActorHandle ModuleActor::init(rt::Executor const& executor, ModuleOptions options)
{
    auto [requests, inbox] = rt::bounded<ModuleActorRequest>(ModuleActorHandle::request_capacity);
    // Copied into the task and then moved into the handle, so the handle holds the token that the
    // task cancels at its end.
    rt::CancellationToken stopped;
    rt::spawn(executor, "module-actor", run_actor(std::move(options), std::move(inbox), stopped));
    return ModuleActorHandle(std::move(requests), std::move(stopped));
}

// A total of 0 means the length is not known; it shows 0% and avoids a division by zero. The
// percentage is cut, not rounded: 1999 of 2000 bytes is 99%. Megabytes are decimal, so 15500000 of
// 31000000 reads 50% (15.50 MB / 31.00 MB).
std::string progress_line(ModuleKind kind, std::uint64_t downloaded, std::uint64_t total)
{
    auto percent = total == 0 ? std::uint64_t(0) : std::uint64_t(double(downloaded) / double(total) * 100.0);
    return fmt::format("Downloading module {} - progress: {}% ({:.2f} MB / {:.2f} MB)", to_string(kind), percent,
        double(downloaded) / 1000000.0, double(total) / 1000000.0);
}

}
