/*
 * Takes link texts from a bounded queue, parses each into a command and passes it on. The handles
 * and the loop share nothing but that queue, and the loop finishes one link before it takes the
 * next. Parsing is a chain of checks in which later ones rely on earlier ones. Its own refusals
 * quote the link only in redacted form, because the loop logs them.
 */
#include "process/main/runtime/actors/deep_link/deep_link_actor.hpp"

#include "process/main/runtime/actors/deep_link/url.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

namespace zevrat::process::main::runtime::actors::deep_link {

namespace {

    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    // The URL as a log record may show it: a login token is a path segment
    // after "authorize" (or, in a hand-made link, the query or fragment).
    std::string redacted(Url url)
    {
        // Once set, this stays set for the segments that follow: "authorize/abc/d" becomes
        // "authorize/<redacted>/<redacted>". Empty segments stay empty, so a log record still
        // shows that a token was missing.
        bool after_authorize = false;
        auto redact = [&](std::string& segment) {
            if (after_authorize && !segment.empty())
                segment = "<redacted>";
            else if (segment == "authorize")
                after_authorize = true;
        };
        if (url.opaque_path && !url.path.empty()) {
            // "zevrat:account/authorize/<token>": the same segments, unparsed.
            std::string text = url.path.front(), out;
            // The last segment has no slash after it and ends the loop. For
            // "account/authorize/abc", `start` goes 0, 8, 18.
            for (std::size_t start = 0;;) {
                auto slash = text.find('/', start);
                std::string segment = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                redact(segment);
                out += segment;
                if (slash == std::string::npos)
                    break;
                out += '/';
                start = slash + 1;
            }
            url.path.front() = out;
        } else {
            for (auto& segment : url.path)
                redact(segment);
        }
        if (after_authorize) {
            if (url.query)
                url.query = "<redacted>";
            if (url.fragment)
                url.fragment = "<redacted>";
        }
        return url.serialize();
    }

    asio::awaitable<Result<void>> handle_link(std::string link, command::CommandSender& commands)
    {
        ZV_CO_TRY(auto command, parse(link));
        co_return co_await commands.send(std::move(command));
    }

}

asio::awaitable<Result<void>> DeepLinkActorHandle::open(std::string url)
{
    // The coroutine's own copy outlives the handle while the send waits for room. The handle
    // itself must last until the coroutine first runs, since `m_sender` is read only then.
    auto sender = m_sender;
    if (!sender)
        co_return Error("channel closed");
    request::Open open { std::move(url) };
    co_return co_await sender.send(std::move(open));
}

rt::TrySend DeepLinkActorHandle::try_open(std::string url)
{
    if (!m_sender)
        return rt::TrySend::Closed;
    return m_sender.try_send(request::Open { std::move(url) });
}

DeepLinkActorHandle DeepLinkActor::spawn(
    rt::Executor const& executor, command::CommandSender commands, rt::CancellationToken shutdown)
{
    auto [sender, receiver] = rt::bounded<request::Open>(request_capacity);
    (void)rt::spawn(executor, "deep-link-actor", run(std::move(receiver), std::move(commands), std::move(shutdown)));
    return DeepLinkActorHandle(std::move(sender));
}

asio::awaitable<void> DeepLinkActor::run(
    rt::Receiver<request::Open> requests, command::CommandSender commands, rt::CancellationToken shutdown)
{
    for (;;) {
        auto event = co_await rt::select(requests, shutdown);
        // The index follows the argument order of the select: 0 is the queue, 1 the shutdown
        // token. Requests still queued at shutdown are dropped.
        if (event.index() == 1)
            co_return;
        auto& request = std::get<0>(event);
        if (!request)
            co_return; // Every handle is gone.
        // Awaited here rather than spawned, which keeps links in order and lets `commands` be
        // passed by reference.
        auto handled = co_await handle_link(std::move(request->url), commands);
        if (handled.is_error())
            ZV_ERROR(log_target, "Failed to handle deep link request: {}", handled.error().to_string());
    }
}

Result<store::commands::GenericCommand> parse(std::string_view link)
{
    ZV_TRY(auto url, parse_url(link));
    if (url.scheme != "zevrat" && url.scheme != "zevrat-dev")
        return Error("Invalid deep link URL: " + redacted(url));
    // The form without slashes, "zevrat:account/authorize/abc", has no host and is refused here.
    if (url.host != "account")
        return Error("Invalid deep link URL: " + redacted(url));
    // Must come before `path.front()`, which needs at least one segment.
    if (!url.has_path_segments())
        return Error("Invalid account deep link URL: " + redacted(url));
    if (url.path.front() != "authorize")
        return Error("Invalid deep link URL: " + redacted(url));
    // A trailing slash is no token either: the sign-in would post an empty one.
    if (url.path.size() == 1 || url.path[1].empty())
        return Error("Missing token in account authorize deep link: " + redacted(url));
    // Segments after the token are ignored: "authorize/abc/x" gives "abc".
    return store::commands::GenericCommandBuilder()
        .kind(CommandKind(CommandKind::RequestAccountAuthorize { url.path[1] }))
        .build();
}

}
