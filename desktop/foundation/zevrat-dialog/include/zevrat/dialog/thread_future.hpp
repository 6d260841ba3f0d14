#pragma once

// A blocking piece of work (a modal dialog) run on a thread of its own, and
// the future through which an asynchronous task awaits its answer without a
// runtime thread waiting for it.
//
// The state is shared by the future and the thread. The thread holds the
// result lock for as long as the work runs; a poll never waits for it: when
// it finds the lock held it stores its waker under the separate waker lock
// and looks once more, so an answer stored meanwhile is never missed. The
// thread wakes the last stored waker once the answer is in place.
//
// A work that throws marks the state poisoned and still wakes the waiter,
// whose poll then fails with "poisoned lock: another task failed inside".
// Dropping the future never stops the work: the thread finishes, stores the
// answer nobody reads and lets go of the state.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/oneshot.hpp>

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace zevrat::dialog {

// Schedules the awaiting task to be polled again. Copies share one task.
using Waker = std::function<void()>;

inline constexpr std::string_view poisoned_lock_message = "poisoned lock: another task failed inside";

template<typename T> class ThreadFuture {
public:
    // Stores the answer into the slot it is given, on the new thread.
    using Work = std::function<void(std::optional<T>& slot)>;

    // Starts the thread and returns at once. Fails with "failed to spawn
    // thread: ..." when no thread can be started.
    static Result<ThreadFuture> spawn(Work work)
    {
        auto state = std::make_shared<State>();
        try {
            std::thread([state, work = std::move(work)]() mutable { run(*state, work); }).detach();
        } catch (std::system_error const& error) {
            return Error(std::string("failed to spawn thread: ") + error.what());
        }
        return ThreadFuture(std::move(state));
    }

    // The answer when it is there (once), the poisoned-lock error when the
    // work failed, otherwise nothing, with `waker` kept to be woken.
    std::optional<Result<T>> poll(Waker const& waker)
    {
        auto& s = *m_state;
        std::unique_lock result(s.result_lock, std::try_to_lock);
        if (!result.owns_lock()) {
            store(waker);
            // The work may have ended between the try and the store, finding
            // no waker: look again.
            result = std::unique_lock(s.result_lock, std::try_to_lock);
            if (!result.owns_lock())
                return std::nullopt;
        }
        if (s.poisoned)
            return Result<T>(Error(std::string(poisoned_lock_message)));
        if (!s.result) {
            // The thread has not taken the result lock yet; it finds this
            // waker once it is done.
            store(waker);
            return std::nullopt;
        }
        Result<T> out(std::move(*s.result));
        s.result.reset();
        return out;
    }

    // Awaits the answer from a runtime task. The waker it leaves with the
    // thread only sends on a one-shot channel whose receiver the task awaits:
    // a task destroyed with its runtime while the work still runs (a dialog
    // left open at exit) takes the receiver with it, and the thread's wake
    // then fails quietly instead of posting into an io_context that is gone.
    asio::awaitable<Result<T>> wait()
    {
        for (;;) {
            auto [sender, receiver] = rt::oneshot<bool>();
            struct Signal {
                std::mutex mutex;
                std::optional<rt::OneshotSender<bool>> sender;
            };
            auto signal = std::make_shared<Signal>();
            signal->sender.emplace(std::move(sender));
            Waker waker = [signal] {
                std::lock_guard lock(signal->mutex);
                if (signal->sender) {
                    (void)signal->sender->send(true);
                    signal->sender.reset();
                }
            };
            auto out = poll(waker);
            if (out)
                co_return std::move(*out);
            // A channel closed unsent (a waker replaced by a later one) means
            // no more than a wake: poll again.
            (void)co_await receiver.recv();
        }
    }

private:
    struct State {
        std::mutex result_lock;
        bool poisoned = false;
        std::optional<T> result;
        std::mutex waker_lock;
        std::optional<Waker> waker;
    };

    explicit ThreadFuture(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    void store(Waker const& waker)
    {
        std::lock_guard lock(m_state->waker_lock);
        m_state->waker = waker;
    }

    static void run(State& s, Work& work)
    {
        {
            std::lock_guard result(s.result_lock);
            try {
                work(s.result);
            } catch (...) {
                s.poisoned = true;
            }
        }
        std::lock_guard lock(s.waker_lock);
        if (s.waker) {
            auto waker = std::move(*s.waker);
            s.waker.reset();
            waker();
        }
    }

    std::shared_ptr<State> m_state;
};

}
