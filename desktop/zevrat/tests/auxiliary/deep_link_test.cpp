// Deep links: which links become "request.account.authorize" with which
// token, the exact error of each other link, and that no login token reaches
// a log record.

#include "process/main/runtime/actors/deep_link/deep_link_actor.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::deep_link {
namespace {

    using Kind = store::commands::CommandKind;

    // The table calls parse directly, so no actor or runtime takes part. A row succeeds or fails
    // on the returned command alone.
    TEST(DeepLink, LinksAndTheirCommandsOrErrors)
    {
        // A row with a token expects success and leaves error empty, and a row without one must
        // carry the error. The views point at string literals, so nothing here needs an owner.
        struct Case {
            std::string_view name;
            std::string_view link;
            // The token queued, or else the error's text.
            std::optional<std::string_view> token;
            // Compared with the whole text of the error, so a token left in the message fails the
            // row.
            std::string_view error = {};
        };
        // A link with no path at all gets the "account" wording, while the path / already gets the
        // general one. Redaction starts after an authorize segment, whatever the host:
        // "t?code=x#y" becomes three placeholders, but "account?x=1" has no such segment and keeps
        // its query. The last three rows fail while the address itself is being read, and their
        // errors quote nothing of the link. Port 65536 is one above the largest 16-bit number.
        Case const cases[] = {
            { "the authorisation link", "zevrat://account/authorize/t0k", "t0k" },
            { "the development scheme", "zevrat-dev://account/authorize/t0k", "t0k" },
            { "a scheme in capitals is lower-cased", "ZEVRAT://account/authorize/t0k", "t0k" },
            { "extra segments, query and fragment are ignored", "zevrat://account/authorize/t0k/more?q=1#f", "t0k" },
            { "a percent-escape is kept, not decoded", "zevrat://account/authorize/a%2Fb", "a%2Fb" },
            { "a space is percent-encoded", "zevrat://account/authorize/a b", "a%20b" },
            { "dot segments are resolved", "zevrat://account/./x/../authorize/t0k", "t0k" },
            { "outer blanks, tabs and newlines are dropped", " zevrat://account/autho\trize/t0k\n", "t0k" },
            { "a host in capitals is another host", "zevrat://ACCOUNT/authorize/t0k", std::nullopt,
                "Invalid deep link URL: zevrat://ACCOUNT/authorize/<redacted>" },
            { "query and fragment after authorize are redacted too", "zevrat://other/authorize/t?code=x#y",
                std::nullopt, "Invalid deep link URL: zevrat://other/authorize/<redacted>?<redacted>#<redacted>" },
            { "nothing after the host", "zevrat://account", std::nullopt,
                "Invalid account deep link URL: zevrat://account" },
            { "only a query after the host", "zevrat://account?x=1", std::nullopt,
                "Invalid account deep link URL: zevrat://account?x=1" },
            { "the path /", "zevrat://account/", std::nullopt, "Invalid deep link URL: zevrat://account/" },
            { "another first segment", "zevrat://account/login/x", std::nullopt,
                "Invalid deep link URL: zevrat://account/login/x" },
            { "no // and host", "zevrat:account/authorize/t0k", std::nullopt,
                "Invalid deep link URL: zevrat:account/authorize/<redacted>" },
            { "a path without host", "zevrat:/account/authorize/t0k", std::nullopt,
                "Invalid deep link URL: zevrat:/account/authorize/<redacted>" },
            { "authorize alone", "zevrat://account/authorize", std::nullopt,
                "Missing token in account authorize deep link: zevrat://account/authorize" },
            { "an empty token after the slash", "zevrat://account/authorize/", std::nullopt,
                "Missing token in account authorize deep link: zevrat://account/authorize/" },
            { "an empty token before more segments", "zevrat://account/authorize//t0k", std::nullopt,
                "Missing token in account authorize deep link: zevrat://account/authorize//<redacted>" },
            { "another scheme", "https://account/authorize/t0k", std::nullopt,
                "Invalid deep link URL: https://account/authorize/<redacted>" },
            { "serialised lower-cased and percent-encoded", "Zevrat://account/\"a b\"", std::nullopt,
                "Invalid deep link URL: zevrat://account/%22a%20b%22" },
            { "no scheme", "account/authorize/t0k", std::nullopt, "relative URL without a base" },
            { "a port out of range", "zevrat://account:65536/authorize/t0k", std::nullopt, "invalid port number" },
            { "a forbidden host character", "zevrat://acc|ount/authorize/t0k", std::nullopt,
                "invalid host character" },
        };
        for (auto const& c : cases) {
            // Names the row in a failure, since every row shares the same assertions.
            SCOPED_TRACE(c.name);
            auto command = parse(c.link);
            if (c.token) {
                // An assertion that stops the test, because value() below needs a success.
                ASSERT_FALSE(command.is_error()) << command.error().to_string();
                // get_if gives null for a command of another kind, so the pointer is checked
                // before the token is read.
                auto const* authorize = command.value().kind.get_if<Kind::RequestAccountAuthorize>();
                ASSERT_NE(authorize, nullptr);
                EXPECT_EQ(authorize->token, *c.token);
                EXPECT_EQ(command.value().scope, std::nullopt);
            } else {
                ASSERT_TRUE(command.is_error());
                EXPECT_EQ(command.error().to_string(), c.error);
            }
        }
    }

    // A failed link is logged once and the next one still gets its command;
    // the loop ends when the last handle is gone.
    TEST(DeepLink, AFailedLinkIsLoggedAndTheNextOneQueued)
    {
        test_support::CapturedLog log;
        auto [links, requests] = rt::bounded<request::Open>(request_capacity);
        // The capitals in the host make this link fail. Its token differs from that of the good
        // link, so the log can be searched for it alone.
        ASSERT_EQ(links.try_send(request::Open { "zevrat://ACCOUNT/authorize/s3cret" }), rt::TrySend::Sent);
        ASSERT_EQ(links.try_send(request::Open { "zevrat://account/authorize/t0k" }), rt::TrySend::Sent);
        // Gives up the only sender. The two queued links can still be taken, after which the actor
        // finds the queue closed and run returns. The token passed to run is never cancelled, so
        // nothing else would end it.
        links = {};
        // The command is read only after run has returned, so the queue must have room for it
        // without a reader.
        auto [commands, taken] = rt::bounded<store::commands::GenericCommand>(8);
        auto runtime = test_support::current_thread();
        // Returns when the actor has finished, so the log and the queue can be examined below
        // without waiting.
        runtime->block_on(DeepLinkActor::run(std::move(requests), commands, rt::CancellationToken()));

        EXPECT_EQ(log.count("Failed to handle deep link request: Invalid deep link URL: "
                            "zevrat://ACCOUNT/authorize/<redacted>"),
            1u);
        EXPECT_EQ(log.count("s3cret"), 0u);
        auto command = taken.try_recv();
        ASSERT_TRUE(command);
        EXPECT_EQ(command->kind.get_if<Kind::RequestAccountAuthorize>()->token, "t0k");
        // A second command would mean that the failed link had queued something too.
        EXPECT_FALSE(taken.try_recv());
    }

    // With the command actor gone each link fails on its own; the actor goes on
    // until it is told to stop.
    TEST(DeepLink, AClosedCommandQueueFailsEachLinkUntilShutdown)
    {
        test_support::CapturedLog log;
        auto runtime = test_support::current_thread();
        rt::CancellationToken shutdown;
        auto [commands, taken] = rt::bounded<store::commands::GenericCommand>(8);
        // Closed before the actor is spawned, so even the first link meets a closed queue.
        taken.close();
        auto handle = DeepLinkActor::spawn(runtime->executor(), commands, shutdown);
        // The lambda captures nothing. Its parameters are kept in the coroutine's own frame across
        // each suspension, and the log may be a reference because block_on ends before it goes
        // away.
        runtime->block_on([](DeepLinkActorHandle handle, test_support::CapturedLog const& log,
                              rt::CancellationToken shutdown) -> asio::awaitable<void> {
            std::string const link = "zevrat://account/authorize/t0k";
            // open succeeds even though the command queue is closed: it reports that the actor was
            // handed the link, not what became of it. The failure shows up only in the log.
            for (int i = 0; i < 2; ++i)
                EXPECT_FALSE((co_await handle.open(link)).is_error());
            // The second record proves that the actor outlived the first failure. The wait
            // suspends the coroutine instead of blocking the thread, which leaves the actor room
            // to run.
            while (log.count("Failed to handle deep link request: channel closed") < 2)
                co_await rt::sleep(std::chrono::milliseconds(1));
            // Cancelled only after both failures were logged, as an earlier stop could leave the
            // second link unhandled.
            shutdown.cancel();
            // The actor may need a moment to notice the cancellation, and open can succeed until
            // then. The first error shows that it no longer takes links.
            while (!(co_await handle.open(link)).is_error())
                co_await rt::sleep(std::chrono::milliseconds(1));
        }(handle, log, shutdown));
        // These links are well formed, so this covers the failure to queue, not only the failure
        // to parse.
        EXPECT_EQ(log.count("t0k"), 0u);
    }

}
}
