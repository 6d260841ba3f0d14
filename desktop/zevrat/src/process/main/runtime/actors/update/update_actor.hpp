#pragma once

// The update actor finds out whether a newer release exists and opens the
// update page when asked. It reads the release document (site base +
// "/current-release") 4 s after it is spawned and at every
// `check_for_updates`; when its `stable` version orders after the running
// one it posts an "Update Available" notification whose button sends
// "request.update". `update` opens site base + "/update?from=" + the running
// version in the browser.
//
// One task on the main runtime with a request queue of 32 (no replies: a
// sender learns only that the request was queued) and the runtime's shutdown
// token; it follows no broadcast. Its one timer, the initial check, is a
// task of its own that sends one `CheckForUpdates` and ends. Requests are
// handled one at a time in arrival order, so a slow server holds later ones
// in the queue. A failed request is logged ("Failed to handle update
// request: " and the error with its causes) and never stops the actor; it
// keeps nothing between requests (no client, no earlier result), so two
// checks that find the same release post two notifications. The actor holds
// a sender of its own queue: the loop ends with the shutdown token. Only
// its task touches its state.

#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/net/http_client.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::update {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::update";
inline constexpr std::size_t request_capacity = 32;

enum class UpdateRequest {
    // Fetch the release document and compare.
    CheckForUpdates,
    // Open the update page.
    Update,
};

// The sending side; cheap to copy, every copy feeding the one queue.
class UpdateActorHandle {
public:
    UpdateActorHandle() = default;
    explicit UpdateActorHandle(rt::Sender<UpdateRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Each waits for room and returns once the request is queued, not
    // handled; "channel closed" once the actor has ended (or for a handle
    // that names no actor).
    asio::awaitable<Result<void>> check_for_updates() const;
    asio::awaitable<Result<void>> update() const;

private:
    asio::awaitable<Result<void>> send(UpdateRequest request) const;
    rt::Sender<UpdateRequest> m_sender;
};

// Opens a web address; fails when nothing could open it.
using OpenUrl = std::function<asio::awaitable<Result<void>>(std::string url)>;

struct UpdateOptions {
    // The web site's base, without a trailing slash; the two addresses are
    // plain concatenations on it.
    std::string site_base;
    // The version this build is.
    std::string running_version;
    // For the HTTP client made anew for each check.
    net::ClientOptions http;
    OpenUrl open_url;
    // From spawn to the first check.
    rt::Duration initial_delay = std::chrono::seconds(4);

    // The site base from `api::site_base_url()` (read once, at spawn), the
    // release version, the environment's HTTP options and the launcher.
    static UpdateOptions application();
};

class UpdateActor {
public:
    // Starts the loop and the initial check as two detached tasks on
    // `executor`. Never fails.
    static UpdateActorHandle spawn(rt::Executor const& executor, command::CommandSender commands,
        rt::CancellationToken shutdown, UpdateOptions options = UpdateOptions::application());
};

// Whether `remote` orders strictly after `current` as Semantic Versioning
// 2.0.0 versions: major, minor, patch as numbers, then the pre-release by
// its precedence rules (none orders after any), then build metadata as a last
// tie-break (none orders first; two compared as pre-releases are). Either
// text not being a version is an error naming it.
Result<bool> is_newer_version(std::string_view current, std::string_view remote);

}
