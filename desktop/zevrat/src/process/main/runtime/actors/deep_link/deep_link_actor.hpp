#pragma once

// The deep link actor turns each link of our URL protocols into the command
// it stands for and queues that command for the command actor. One link is
// understood: "zevrat://account/authorize/<token>" (or "zevrat-dev:"), the
// way a sign-in in the web browser hands its login token back; it becomes
// "request.account.authorize" {token}. Links reach it as the text of
// "request.deep_link.open", whatever sent that command.
//
// One task on the main runtime with a request queue of 8 (one link per
// message, no reply: the sender learns nothing of the outcome) and a shutdown
// token; it follows no broadcast. Links are handled strictly one after
// another; while it waits for room on the command queue, later links wait in
// its own queue. A failed link is logged once at error level ("Failed to
// handle deep link request: " and the error) and never stops the actor.
// Since those records end up in feedback uploads, a link quoted in them has
// every path segment after "authorize", its query and its fragment written as
// "<redacted>". The task ends when every handle is gone or the token is
// cancelled; only it touches its state.

#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/command.hpp>

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::deep_link {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::deep_link";
inline constexpr std::size_t request_capacity = 8;

namespace request {
    // One deep link's text, as it arrived.
    struct Open {
        std::string url;
    };
}

// The sending side; cheap to copy. It only sends.
class DeepLinkActorHandle {
public:
    DeepLinkActorHandle() = default;
    explicit DeepLinkActorHandle(rt::Sender<request::Open> sender)
        : m_sender(std::move(sender))
    {
    }

    // Waits for room; "channel closed" once the actor has ended (or for a
    // handle that names no actor).
    asio::awaitable<Result<void>> open(std::string url);
    // Never waits.
    rt::TrySend try_open(std::string url);

private:
    rt::Sender<request::Open> m_sender;
};

class DeepLinkActor {
public:
    // Starts the detached task on `executor`. Never fails.
    static DeepLinkActorHandle spawn(
        rt::Executor const& executor, command::CommandSender commands, rt::CancellationToken shutdown);

    // The loop itself, for tests that hold the queue's receiving side.
    static asio::awaitable<void> run(
        rt::Receiver<request::Open> requests, command::CommandSender commands, rt::CancellationToken shutdown);
};

// The command a link stands for: "request.account.authorize" with the second
// path segment, verbatim (percent-escapes kept), as `token` and no scope.
// Fails with the URL parser's message, or "Invalid deep link URL: ",
// "Invalid account deep link URL: " or "Missing token in account authorize
// deep link: " followed by the parsed URL, serialised and redacted.
Result<store::commands::GenericCommand> parse(std::string_view link);

}
