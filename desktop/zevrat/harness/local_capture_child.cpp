/*
 * Starts a local capture service as a child process and talks to it over IPC, either through the
 * ordinary service handle or through a bare side that holds the channel, the child and its exit
 * watch itself. On the bare side a background task decodes incoming envelopes into a bounded queue
 * for the caller to drain, while outgoing messages are encoded and sent straight on the channel.
 * Closing the connection cancels that task through a shared token. The other helpers prepare the
 * session's environment and fold received messages into simple answers.
 */
#include "local_capture_child.hpp"

#include "service_children.hpp"
#include "util/directory.hpp"

#include <zevrat/platform/process.hpp>
#include <zevrat/platform/shared_memory.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>

#include <cstdlib>
#include <filesystem>


namespace zevrat::service::harness {

void make_runtime_folder()
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(runtime, ignored);
    // The mode is replaced, not added to, so a folder that already existed also ends up as 0700.
    // Failures are dropped here and show up only in whatever uses the folder later.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
}

namespace {

    // The name prefix of the session's objects, read at exit: never freed, so
    // no destructor of this process's statics comes before it.
    std::string const* session_objects = nullptr;

    void clear_session_objects()
    {
        for (auto const& name : platform::SharedMapping::names_with_prefix(*session_objects))
            platform::SharedMapping::unlink(name);
    }

}

void clear_session_shared_memory_at_exit()
{
    // The static's initializer runs once, even with concurrent callers. The prefix is stored
    // before the handler is registered, because the handler dereferences the pointer without a
    // check.
    static bool const registered = [] {
        session_objects = new std::string(shared_pool::mapping_name(""));
        return std::atexit(clear_session_objects) == 0;
    }();
    (void)registered;
}

LocalCaptureArgs args_for(std::vector<std::string> ids)
{
    LocalCaptureArgs args;
    for (auto& id : ids)
        args.sources.push_back({ std::move(id), std::nullopt });
    args.queue_configuration = queue_configuration::Balanced {};
    args.preserve_original_cursor = true;
    return args;
}

asio::awaitable<Result<LocalCapture>> spawn(LocalCaptureArgs args)
{
    ZV_CO_TRY(auto folder, util::directory::ipc_dir());
    ZV_CO_TRY(auto manager, co_await ipc::IpcManager::start(folder));
    co_return co_await LocalCapture::spawn(std::move(manager), std::move(args));
}

namespace {

    // The service's envelopes as its messages, until its connection ends or
    // `stop` lets go of it.
    asio::awaitable<void> decode_messages(rt::Receiver<ipc::ServiceIpcMessage> incoming,
        rt::Sender<LocalCaptureServiceMessage> out, rt::CancellationToken stop)
    {
        for (;;) {
            // Index 1 is the stop token; index 0 is an envelope, empty once the connection has
            // ended.
            auto event = co_await rt::select(incoming, stop);
            if (event.index() == 1)
                co_return;
            auto& envelope = std::get<0>(event);
            if (!envelope)
                co_return;
            // Envelopes of another kind, and payloads that fail to decode below, are skipped, so
            // one of them does not end the stream.
            auto* payload = std::get_if<ipc::envelope::Payload>(&*envelope);
            if (!payload)
                continue;
            auto decoded = PayloadCodec<LocalCaptureServiceMessage>::decode(std::move(payload->value));
            if (!decoded)
                continue;
            if (!co_await out.send(std::move(decoded).value()))
                co_return;
        }
    }

}

asio::awaitable<Result<BareLocalCapture>> BareLocalCapture::spawn(LocalCaptureArgs args, bool through_parent)
{
    BareLocalCapture bare;
    ZV_CO_TRY(auto folder, util::directory::ipc_dir());
    ZV_CO_TRY(auto manager, co_await ipc::IpcManager::start(folder));
    // The channel is registered before the child starts, since its id goes into the child's
    // command line through the port.
    ZV_CO_TRY(auto registered, co_await manager.register_channel());
    ZV_CO_TRY(auto program, service_executable());
    ipc::IpcPort port { manager.name(), registered.channel.id() };
    auto arguments_of_service = service_arguments(LocalCaptureKind::name, port, LocalCaptureKind::enable_gpu);
    std::filesystem::path started = program;
    // The `&` makes the shell fork the service rather than possibly replace itself with it, and
    // `wait` keeps the shell alive as the parent. `sh` fills `$0`, so the program's path is `$1`,
    // the first word of `"$@"`.
    if (through_parent) {
        // The shell's "$@" is the service's whole command line.
        std::vector<std::string> shell { "-c", "\"$@\" & wait", "sh", program.string() };
        shell.insert(shell.end(), arguments_of_service.begin(), arguments_of_service.end());
        arguments_of_service = std::move(shell);
        started = "/bin/sh";
    }
    ZV_CO_TRY(auto child, ipc::ChildProcess::spawn(started, arguments_of_service));
    bare.m_through_parent = through_parent;
    ZV_CO_TRY(auto encoded, PayloadCodec<LocalCaptureArgs>::encode(args));
    ipc::MainIpcMessage arguments = ipc::envelope::Args { std::move(encoded) };
    // The caller has no object to send through until this function returns, so the arguments go
    // out ahead of any message of its own.
    ZV_CO_TRY_VOID(co_await registered.channel.send(std::move(arguments)));

    auto executor = co_await asio::this_coro::executor;
    // The watch is taken while `child` still owns the process; the next statement moves it away.
    bare.m_exit = child.watch_exit(executor);
    bare.m_child = std::make_unique<ipc::ChildProcess>(std::move(child));
    auto [sender, receiver] = rt::bounded<LocalCaptureServiceMessage>(handle_queue_capacity);
    bare.m_messages = std::move(receiver);
    // The task owns its receiver and sender and a copy of the token, so it holds no reference to
    // `bare`, which is about to be returned.
    rt::spawn(executor, "bare-local-capture",
        decode_messages(std::move(registered.incoming), std::move(sender), bare.m_stop));
    bare.m_channel = std::move(registered.channel);
    bare.m_manager = std::move(manager);
    co_return bare;
}

asio::awaitable<Result<void>> BareLocalCapture::send(LocalCaptureMainMessage message)
{
    if (!m_channel)
        co_return Error("connection closed");
    ZV_CO_TRY(auto encoded, PayloadCodec<LocalCaptureMainMessage>::encode(message));
    ipc::MainIpcMessage envelope = ipc::envelope::Payload { std::move(encoded) };
    co_return co_await m_channel->send(std::move(envelope));
}

asio::awaitable<Result<void>> BareLocalCapture::ask_exit()
{
    if (!m_channel)
        co_return Error("connection closed");
    ipc::MainIpcMessage exit = ipc::envelope::Exit {};
    co_return co_await m_channel->send(std::move(exit));
}

// The exit arrives through a oneshot, so the first status is kept in `m_status` and answers later
// calls at once. An empty result means that the limit passed or that the watch gave no status.
asio::awaitable<std::optional<ipc::ExitStatus>> BareLocalCapture::exited_within(std::chrono::milliseconds limit)
{
    if (m_status)
        co_return m_status;
    auto event = co_await rt::select(m_exit, rt::Timeout::after(limit));
    if (event.index() == 1)
        co_return std::nullopt;
    auto& status = std::get<0>(event);
    if (status && status.value())
        m_status = status.value().value();
    co_return m_status;
}

std::optional<int> BareLocalCapture::service_pid() const
{
    if (!m_through_parent)
        return pid();
    // Here `m_child` is the shell, so the service is looked up among the shell's live children. No
    // match, as before the fork or after the service ended, gives nothing, and so does more than
    // one.
    auto found = service_children(LocalCaptureKind::name, m_child->pid());
    if (found.size() != 1)
        return std::nullopt;
    return found.front();
}

asio::awaitable<bool> BareLocalCapture::ended_within(int pid, std::chrono::milliseconds limit)
{
    // The wait can hold its thread for the whole of `limit`, so it runs as blocking work and
    // leaves the executor free for other coroutines.
    auto wait = [pid, limit] { return platform::process_ends_within(static_cast<std::uint32_t>(pid), limit); };
    co_return co_await rt::spawn_blocking(std::move(wait));
}

bool ready_seen(Messages const& seen)
{
    for (auto const& status : all<local_capture_service::StatusUpdate>(seen))
        if (std::holds_alternative<capture_status::Ready>(status.status))
            return true;
    return false;
}

// A later duration replaces an earlier one for the same source, and updates without one change
// nothing: 1.5, none, then 2.0 for `a` gives `a` = 2.0.
std::map<std::string, double> durations(Messages const& seen)
{
    std::map<std::string, double> found;
    for (auto const& updates : all<local_capture_service::MediaUpdates>(seen))
        for (auto const& update : updates.updates)
            if (update.duration)
                found[update.source_id] = *update.duration;
    return found;
}

}
