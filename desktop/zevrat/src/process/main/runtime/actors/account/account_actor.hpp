#pragma once

// The account actor holds the user's session with our web API. At start it
// loads the stored account from `account.db` (the session sealed per user),
// shows it in the store as `Offline` and refreshes it; afterwards it logs in
// with a one-time token from a deep link, logs out, refreshes the account
// data on request (and 10 s, 30 s and 90 s after each login) and starts the
// sending of feedback reports. The store learns of the account only through
// "account.update" commands this actor sends into the command queue.
//
// One task on the main runtime with a request queue of 32 (no replies: a
// sender learns only that the request was queued) and the runtime's shutdown
// token; it follows no broadcast. Requests are carried out one at a time in
// arrival order, so a login or refresh waiting on the network holds later
// ones in the queue. A failed request is logged ("Failed to handle account
// actor request: " and the error with its causes) and never stops the actor;
// a failed sign-in is also told to the user ("Sign-in failed", with why).
// The actor holds a sender of its own queue (for the delayed refreshes), so
// its loop ends with the shutdown token. Only its task touches its state
// (the session and the database); the delayed refreshes and the feedback
// tasks it starts act only through queues. One feedback send runs at a time
// (they share one archive path): a request while one runs is logged
// ("Feedback reporting is already in progress, skipping") and dropped.
//
// The session never goes into a log record or into `account.db` in the
// clear: it is stored sealed (`platform::SecretProtector`), and a value an
// earlier version stored in the clear is used as it is and sealed at the
// next refresh.

#include "api/client.hpp"
#include "process/main/runtime/actors/account/feedback.hpp"
#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/helpers/persisted_entity.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/platform/secret_protector.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::process::main::runtime::actors::account {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::account";
inline constexpr std::size_t request_capacity = 32;

struct AccountRequest {
    // Log in with the one-time token of an authorisation deep link.
    struct Authorize {
        std::string token;
    };
    struct Logout { };
    // Fetch the account data again and bring the store and the database in
    // line with the answer.
    struct RefreshData { };
    // Start sending a feedback report; the actor does not wait for it.
    struct SendFeedback {
        FeedbackReport report;
    };

    std::variant<Authorize, Logout, RefreshData, SendFeedback> value;
};

// The request's kind: "Authorize", "Logout", "RefreshData", "SendFeedback".
std::string describe(AccountRequest const& request);

// The sending side; cheap to copy, every copy feeding the one queue.
class AccountActorHandle {
public:
    AccountActorHandle() = default;
    explicit AccountActorHandle(rt::Sender<AccountRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Each waits for room and returns once the request is queued, not carried
    // out; "channel closed" once the actor has ended (or for a handle that
    // names no actor).
    asio::awaitable<Result<void>> authorize(std::string token) const;
    asio::awaitable<Result<void>> refresh_data() const;
    asio::awaitable<Result<void>> logout() const;
    asio::awaitable<Result<void>> send_feedback(FeedbackReport report) const;

private:
    asio::awaitable<Result<void>> send(AccountRequest request) const;
    rt::Sender<AccountRequest> m_sender;
};

// Starts sending one feedback report with `client` (a copy of the session
// taken when the request was handled) and returns at once; the handle ends
// once the send's final status has been written.
using FeedbackSchedule = std::function<rt::JoinHandle<void>(
    rt::Executor const& executor, FeedbackReport report, api::ApiClient client, command::CommandSender commands)>;

struct AccountOptions {
    // The file of the account database (the runtime directory's `account.db`
    // in the application).
    helpers::DatabasePath database_path;
    // Seals the session before it is stored and opens it when it is loaded;
    // asked for on first use, on the pool for blocking work.
    std::function<Result<platform::SecretProtector>()> protector;
    // A client of the web API for one operation, holding `session`.
    std::function<api::ApiClient(std::optional<std::string> session)> client;
    FeedbackSchedule schedule_feedback;
    // Between the end of a login's own refresh and each of the three that
    // follow it.
    std::array<rt::Duration, 3> refresh_delays { std::chrono::seconds(10), std::chrono::seconds(20),
        std::chrono::seconds(60) };

    // `account.db` and the key file of the runtime directory, clients on
    // `api::api_base_url()` with the environment's HTTP options.
    static AccountOptions application();
};

class AccountActor {
public:
    // Starts the detached task on `executor`; never fails. A start-up failure
    // (the database cannot be found, opened or read, the stored account
    // cannot be handed to the store) ends the task with one error record
    // ("Account actor failed: "), after which every handle call fails with
    // "channel closed".
    static AccountActorHandle spawn(rt::Executor const& executor, command::CommandSender commands,
        rt::CancellationToken shutdown, AccountOptions options = AccountOptions::application());
};

}
