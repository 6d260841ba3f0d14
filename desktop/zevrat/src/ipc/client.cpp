/*
 * Connects to the main socket and runs up to two background loops on the caller's executor: one
 * reads frames into the incoming queue, the other takes queued envelopes and writes them in
 * batches. `IpcClient` keeps only the queue's sender, a cancellation token and shared counters;
 * the loops own the socket halves. Releasing the client fires the token, which stops both loops
 * without waiting for queued messages. A caller that needs its messages to go out therefore calls
 * `drain` first.
 */
#include "ipc/client.hpp"

#include "ipc/messages.hpp"
#include "ipc/socket.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <atomic>

namespace zevrat::ipc {

namespace {

    constexpr char const* target = "zevrat::ipc::client";
    using namespace std::chrono_literals;

}

// How far the write loop has come: messages queued and written, and whether
// it has ended. Read by `drain`.
struct IpcClient::Progress {
    // `queued` is raised by the client and `written` by the write loop; everything is out once
    // `written` has caught up.
    std::atomic<std::uint64_t> queued { 0 };
    std::atomic<std::uint64_t> written { 0 };
    std::atomic<bool> ended { false };
};

namespace {

    // Ends a pending read when the token fires; lets go of the socket as soon
    // as the read loop is done.
    asio::awaitable<void> shutdown_on_cancel(
        HalfPtr half, rt::CancellationToken token, rt::OneshotReceiver<bool> loop_done)
    {
        // Index 0 is the token, index 1 the end of the read loop. In the second case there is no
        // read left to interrupt.
        auto event = co_await rt::select(token, loop_done);
        if (event.index() == 0)
            half->shutdown();
    }

    asio::awaitable<void> read_loop(HalfPtr read, rt::Sender<MainIpcMessage> incoming, rt::CancellationToken token)
    {
        auto [done_sender, done_receiver] = rt::oneshot<bool>();
        auto executor = co_await asio::this_coro::executor;
        // Started before the first read, because a read waiting for a frame does not look at the
        // token itself.
        rt::spawn(executor, "ipc-client-read-watch", shutdown_on_cancel(read, token, std::move(done_receiver)));
        for (;;) {
            auto message = co_await read_main_frame(*read);
            // Checked before the error: shutting the socket down makes the pending read fail, and
            // that expected failure should not be logged as an error.
            if (token.is_cancelled()) {
                ZV_TRACE(target, "IPC client terminated");
                break;
            }
            if (message.is_error()) {
                ZV_ERROR(target, "Failed to read IPC message: {}", message.error().to_string());
                break;
            }
            // Waits while the incoming queue is full, so a slow consumer holds back reading from
            // the socket instead of letting memory grow.
            auto delivered = co_await incoming.send(std::move(message).value());
            if (delivered.is_error()) {
                ZV_ERROR(target, "Unable to send IPC message: SendError {{ .. }}");
                break;
            }
        }
        (void)done_sender.send(true);
    }

    asio::awaitable<void> write_loop(HalfPtr write, rt::Receiver<ServiceIpcMessage> outgoing,
        rt::CancellationToken token, std::shared_ptr<IpcClient::Progress> progress)
    {
        std::string batch;
        for (;;) {
            auto event = co_await rt::select(outgoing, token);
            // Stops without emptying the queue; messages still in it are not written.
            if (event.index() == 1) {
                ZV_TRACE(target, "IPC client terminated");
                break;
            }
            auto& message = std::get<0>(event);
            // An empty value means that the queue is closed and no message will follow.
            if (!message) {
                ZV_DEBUG(target, "Service IPC channel closed");
                break;
            }
            // Frames that cannot be encoded are never started, so the stream
            // stays in step; they count as handled for `drain`.
            batch.clear();
            std::uint64_t handled = 0;
            // Returning true also for a failed frame lets the batch go on. With three messages of
            // which one cannot be encoded, two frames are written and `handled` is 3.
            fill_batch(outgoing, batch, std::move(*message), [&](ServiceIpcMessage next) {
                auto appended = append_frame(batch, std::move(next));
                if (appended.is_error())
                    ZV_ERROR(target, "Failed to send IPC message: {}", appended.error().to_string());
                ++handled;
                return true;
            });
            // The batch is empty when no message in it could be encoded; there is nothing to
            // write, but the count below must still rise or `drain` would wait for those messages.
            if (!batch.empty()) {
                auto written = co_await write->write_all(batch);
                if (written.is_error()) {
                    ZV_ERROR(target, "Failed to send IPC message: {}", written.error().to_string());
                    // Leaves before the count is raised, so a batch whose write failed is not
                    // reported as written.
                    break;
                }
            }
            progress->written.fetch_add(handled);
        }
        // Reached from every way out of the loop. The flag stops a `drain` that could otherwise
        // only time out, and closing the queue makes later sends fail.
        progress->ended.store(true);
        outgoing.close();
    }

}

// The token is exchanged for `nullopt` because moving an optional leaves the source engaged: the
// source's destructor would then cancel the connection that has just been handed over.
IpcClient::IpcClient(IpcClient&& other) noexcept
    : m_sender(std::move(other.m_sender))
    , m_token(std::exchange(other.m_token, std::nullopt))
    , m_progress(std::move(other.m_progress))
{
}

IpcClient& IpcClient::operator=(IpcClient&& other) noexcept
{
    // Without this test, assigning a client to itself would cancel its own connection.
    if (this != &other) {
        // The connection held so far is ended before the new one is taken over.
        release();
        m_sender = std::move(other.m_sender);
        m_token = std::exchange(other.m_token, std::nullopt);
        m_progress = std::move(other.m_progress);
    }
    return *this;
}

IpcClient::~IpcClient()
{
    release();
}

void IpcClient::release()
{
    // A default-made or moved-from client has no token, so releasing it stops nothing.
    if (m_token)
        m_token->cancel();
    m_token.reset();
    m_sender = {};
}

asio::awaitable<Result<IpcClient>> IpcClient::open(IpcPort port, std::optional<rt::Sender<MainIpcMessage>> incoming)
{
    ZV_CO_TRY(auto halves, co_await ipc::connect(port.name));
    auto executor = co_await asio::this_coro::executor;
    rt::CancellationToken token;
    // Shared because the write loop may still update the counters after the client is gone.
    auto progress = std::make_shared<Progress>();
    // A message queued by the service's handler wakes the writing task on the
    // handler's worker, once the handler waits again.
    auto [sender, receiver] = rt::bounded<ServiceIpcMessage>(client_queue_capacity, rt::Wake::Follow);
    if (incoming)
        rt::spawn(executor, "ipc-client-read", read_loop(std::move(halves.read), std::move(*incoming), token));
    // A write-only connection has no read loop to own this half, so it is let go here.
    halves.read.reset();
    // Both loops get copies of the token that the client keeps, so one cancel reaches them all.
    rt::spawn(executor, "ipc-client-write", write_loop(std::move(halves.write), std::move(receiver), token, progress));
    co_return IpcClient(std::move(sender), std::move(token), std::move(progress));
}

asio::awaitable<Result<ConnectedClient>> IpcClient::connect(IpcPort port)
{
    // The read loop gets the sending end and the caller the receiving end.
    auto [sender, receiver] = rt::bounded<MainIpcMessage>(client_queue_capacity);
    ZV_CO_TRY(auto client, co_await open(std::move(port), std::move(sender)));
    co_return ConnectedClient { std::move(client), std::move(receiver) };
}

asio::awaitable<Result<IpcClient>> IpcClient::connect_write_only(IpcPort port)
{
    co_return co_await open(std::move(port), std::nullopt);
}

asio::awaitable<Result<void>> IpcClient::send(ServiceIpcMessage message)
{
    // Counted before the wait for room in the queue, so the write loop cannot handle the message
    // before it is counted. A failed send takes the count back, or `drain` would wait for a
    // message that was never queued.
    if (m_progress)
        m_progress->queued.fetch_add(1);
    auto sent = co_await m_sender.send(std::move(message));
    if (sent.is_error()) {
        if (m_progress)
            m_progress->queued.fetch_sub(1);
        co_return Error("channel closed");
    }
    co_return Result<void> {};
}

Result<bool> IpcClient::try_send(ServiceIpcMessage message)
{
    switch (m_sender.try_send(std::move(message))) {
    case rt::TrySend::Sent:
        // Counted only once the queue has taken the message, so the full and closed cases have
        // nothing to undo.
        if (m_progress)
            m_progress->queued.fetch_add(1);
        return true;
    case rt::TrySend::Full:
        return false;
    case rt::TrySend::Closed:
        break;
    }
    return Error("Service IPC channel closed");
}

asio::awaitable<bool> IpcClient::drain(std::chrono::milliseconds limit)
{
    // Without a connection there is nothing to wait for.
    if (!m_progress)
        co_return true;
    auto deadline = co_await rt::now() + limit;
    for (;;) {
        // `written` can be ahead for a moment, as `try_send` counts after queueing, hence not a
        // test for equality.
        if (m_progress->written.load() >= m_progress->queued.load())
            co_return true;
        // Tested after the counters, so a loop that wrote everything and then ended still gives
        // true. With 5 queued and 3 written, an ended loop gives false at once, a running one
        // another look after 1 ms.
        if (m_progress->ended.load() || co_await rt::now() >= deadline)
            co_return false;
        co_await rt::sleep(1ms);
    }
}

asio::awaitable<Result<void>> forward_to_running_instance(
    IpcPort port, std::optional<std::string> project_path, std::optional<std::string> deep_link)
{
    ZV_CO_TRY(auto client, co_await IpcClient::connect_write_only(port));
    // The registration first, then the project path and the deep link, each
    // as a payload of its own.
    ServiceIpcMessage registration = envelope::Register { port.id };
    // Queued first, and the queue keeps the order. If this fails, neither request is sent.
    ZV_CO_TRY_VOID(co_await client.send(std::move(registration)));
    if (project_path) {
        ServiceIpcMessage request = envelope::Payload { json::to_value(
            IpcExternalMessage(external::RequestOpenProject { std::move(*project_path) })) };
        ZV_CO_TRY_VOID(co_await client.send(std::move(request)));
    }
    if (deep_link) {
        ServiceIpcMessage request = envelope::Payload { json::to_value(
            IpcExternalMessage(external::RequestOpenDeepLink { std::move(*deep_link) })) };
        ZV_CO_TRY_VOID(co_await client.send(std::move(request)));
    }
    // Releasing the client right away could drop queued frames; wait until
    // they are written, at most the second the old fixed pause took.
    co_await client.drain(1000ms);
    // The result of `drain` is not passed on: an error comes from connecting or queueing, not from
    // running out of time here.
    co_return Result<void> {};
}

}
