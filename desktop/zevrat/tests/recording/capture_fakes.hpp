/*
 * Replaces the real capture service with in-memory objects, so a test plays the process's side by
 * hand. The function from `FakeStarter::starter` builds a `FakeProcess`, keeps it in `processes`
 * and returns a `FakeService` over the same object. What the test passes to `say` reaches the
 * receiver handed out by `take_receiver`, and what is sent to the service collects in `sent`. An
 * exit, whether from the test, `terminate` or the service's destruction, goes through
 * `FakeProcess::exit`, where the first one wins.
 */
#pragma once

// Scripted `local_capture` processes for the local capture actor: a starter
// that records every start and hands out fakes the test drives (messages from
// the "service", its exit), on a current-thread runtime with a manual clock.

#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/co_assert.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Sends a request built in place, as the local capture actor's request.
#define ZV_CO_SEND(...)                                                                                                \
    do {                                                                                                               \
        ::zevrat::process::main::runtime::actors::local_capture::LocalCaptureRequest zv_request = __VA_ARGS__;       \
        co_await send(std::move(zv_request));                                                                          \
    } while (0)

namespace zevrat::process::main::runtime::actors::local_capture::testing {

using store::commands::GenericCommand;

// One started process as the test sees it.
struct FakeProcess {
    LocalCaptureArgs args;
    // Engaged while the process runs; `exit` empties it, which is what makes `say` return false
    // afterwards.
    std::optional<rt::Sender<LocalCaptureServiceMessage>> messages;
    // Held here from the start until the first `take_receiver`, so messages said before then wait
    // in the queue.
    std::optional<rt::Receiver<LocalCaptureServiceMessage>> receiver;
    rt::BroadcastSender<service::ServiceStatus> statuses;
    // The last published status, kept so it can be read without a subscription.
    service::ServiceStatus status;
    std::vector<LocalCaptureMainMessage> sent;
    // Termination asked through `terminate` (not the drop).
    bool terminate_asked = false;
    bool dropped = false;

    // The process ends: its exit is published, then its messages end.
    void exit(bool success, bool terminated)
    {
        // A later exit changes nothing: after `exit(false, false)` by the test, dropping the
        // service still leaves the failure as the status.
        if (status.is_exited())
            return;
        // The status is set before the messages end, so a reader woken by the end of the stream
        // already finds the process exited.
        status = service::ServiceStatus::exited(success, terminated);
        (void)statuses.send(status);
        messages.reset();
    }
    // Sends as the service would; false once it has ended.
    bool say(LocalCaptureServiceMessage message)
    {
        // Never waits: a message that cannot be queued at once, as when the queue is full, also
        // gives false.
        return messages && messages->try_send(std::move(message)) == rt::TrySend::Sent;
    }
};

// Shares its `FakeProcess` with the starter's list, so the test can still inspect the process
// after this handle is destroyed.
class FakeService final : public LocalCaptureService {
public:
    explicit FakeService(std::shared_ptr<FakeProcess> process)
        : m_process(std::move(process))
    {
    }
    ~FakeService() override
    {
        // Set on every destruction, also after `terminate`; a drop alone leaves `terminate_asked`
        // false.
        m_process->dropped = true;
        m_process->exit(true, true);
    }
    asio::awaitable<Result<rt::Receiver<LocalCaptureServiceMessage>>> take_receiver() override
    {
        // Checked first, so an exited process gives this error even if its receiver was never
        // taken.
        if (m_process->status.is_exited())
            co_return Error("service_handle: [name=local_capture, pid=1] service is already terminated");
        if (!m_process->receiver)
            co_return Error("service_handle: [name=local_capture, pid=1] service receiver is not available");
        auto receiver = std::move(*m_process->receiver);
        // Moving out of an optional leaves it engaged; without the reset a second call would hand
        // out a moved-from receiver instead of the error.
        m_process->receiver.reset();
        co_return receiver;
    }
    rt::BroadcastReceiver<service::ServiceStatus> exit_watch() override { return m_process->statuses.subscribe(); }
    asio::awaitable<Result<void>> send(LocalCaptureMainMessage message) override
    {
        if (m_process->status.is_exited())
            co_return Error("service_handle: [name=local_capture, pid=1] service is already terminated");
        m_process->sent.push_back(std::move(message));
        co_return Result<void> {};
    }
    asio::awaitable<service::ServiceStatus> status() override { co_return m_process->status; }
    asio::awaitable<void> terminate(rt::Duration) override
    {
        // Recorded even if the process has already exited. The duration is ignored: the exit
        // happens at once.
        m_process->terminate_asked = true;
        m_process->exit(true, true);
        co_return;
    }

private:
    std::shared_ptr<FakeProcess> m_process;
};

struct FakeStarter {
    std::vector<std::shared_ptr<FakeProcess>> processes;
    std::optional<std::string> fail_next;

    LocalCaptureServiceStarter starter()
    {
        // Captures `this`, so the starter must stay in place and outlive the returned function and
        // its running starts.
        return [this](LocalCaptureArgs args) -> asio::awaitable<Result<std::unique_ptr<LocalCaptureService>>> {
            if (fail_next) {
                auto error = std::move(*fail_next);
                // Fails one start only; the next succeeds. A failed start adds nothing to
                // `processes`.
                fail_next.reset();
                co_return Error(error);
            }
            auto process = std::make_shared<FakeProcess>();
            process->args = std::move(args);
            auto [sender, receiver] = rt::bounded<LocalCaptureServiceMessage>(128);
            process->messages.emplace(std::move(sender));
            process->receiver.emplace(std::move(receiver));
            auto [statuses, first] = rt::broadcast<service::ServiceStatus>(4);
            process->statuses = std::move(statuses);
            processes.push_back(process);
            co_return std::unique_ptr<LocalCaptureService>(std::make_unique<FakeService>(process));
        };
    }
    // The source ids each process was started with.
    std::vector<std::vector<std::string>> started() const
    {
        // One inner list per successful start, in start order: starting with a and b, then with b
        // alone, gives {{a, b}, {b}}.
        std::vector<std::vector<std::string>> out;
        for (auto const& process : processes) {
            std::vector<std::string> ids;
            for (auto const& spec : process->args.sources)
                ids.push_back(spec.source);
            out.push_back(ids);
        }
        return out;
    }
};

inline LocalCaptureSourceSpecRequest screen(std::string id)
{
    return { std::move(id), service::source_configuration::Screen { std::nullopt } };
}

inline LocalCaptureSourceSpecRequest camera(std::string id, int width = 1280, int height = 720)
{
    return { std::move(id), service::source_configuration::Camera { { width, height }, 30.0f } };
}

// A list of the given specs, each moved in.
template<typename... Specs> SourceSpecs specs(Specs... given)
{
    // Filled left to right, so the list keeps the order of the arguments; no arguments give an
    // empty list.
    SourceSpecs out;
    (out.push_back(std::move(given)), ...);
    return out;
}

inline LocalCaptureRecordingOptions recording_options()
{
    LocalCaptureRecordingOptions options;
    options.context = { "p", "s", "t" };
    return options;
}

}
