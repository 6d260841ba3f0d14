// Crash reporting against a server on 127.0.0.1: the filter table, what a
// report carries (the error chain, breadcrumbs, the extra entry of one
// report), DSNs, and the process-wide start and stop.

#include <zevrat/error_reporting/client.hpp>
#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/error_reporting/filters.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/http_server.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::error_reporting {
namespace {

    using test_support::CapturedLog;
    using test_support::LocalHttpServer;

    // Builds the smallest event the filter looks at. A missing service leaves the tag out
    // altogether, and a missing value gives an exception without text, so both absent cases can be
    // told from empty strings.
    ReportEvent event_of(std::optional<std::string> service, std::vector<std::optional<std::string>> values)
    {
        ReportEvent event;
        if (service)
            event.tags["service"] = *service;
        for (auto& value : values)
            event.exception.values.push_back({ "Error", std::move(value) });
        return event;
    }

    // Only the playback service's "channel disconnected", exact case,
    // anywhere in any exception of the chain, is dropped, with a warning.
    TEST(Filters, DropsOnlyThePlaybackServicesDisconnectedChannel)
    {
        struct Case {
            char const* name;
            std::optional<std::string> service;
            std::vector<std::optional<std::string>> values;
            bool dropped;
        };
        Case const cases[] = {
            { "inside a longer text", "playback", { "Failed to receive: channel disconnected while reading" }, true },
            { "in a deeper cause", "playback", { "io", "channel disconnected", "Service failed" }, true },
            { "the whole text", "playback", { "channel disconnected" }, true },
            { "another service", "player", { "channel disconnected" }, false },
            { "no service tag", std::nullopt, { "channel disconnected" }, false },
            { "capital first letter", "playback", { "Channel disconnected" }, false },
            { "exceptions without values", "playback", { std::nullopt, std::nullopt }, false },
            { "other errors", "playback", { "Failed to decode" }, false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh log for each case, so a warning from an earlier case cannot count towards
            // this one.
            CapturedLog log;
            EXPECT_EQ(filters::before_send(event_of(c.service, c.values)), c.dropped);
            // Checks the log in both directions: a dropped event gives exactly one line, a kept
            // event none.
            EXPECT_EQ(log.lines(),
                c.dropped ? std::vector<std::string> {
                    "WARN zevrat_error_reporting::filters: Discarding error: playback channel disconnected" }
                          : std::vector<std::string> {});
        }
    }

    TEST(Dsn, ParsesOrRefuses)
    {
        // The key leaves the URL and the port stays, while the project number moves into the path:
        // /1234567890123456 becomes /api/1234567890123456/envelope/.
        auto dsn = Dsn::parse("https://0123456789abcdef0123456789abcdef@o1.ingest.example:8443/1234567890123456");
        ASSERT_TRUE(dsn) << dsn.error().to_string();
        EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(dsn->envelope_url(), "https://o1.ingest.example:8443/api/1234567890123456/envelope/");
        // Among the refused forms are an unsupported scheme (ftp), a missing key, a missing
        // project, a project that is not all digits (12a), an empty key and an empty host.
        for (char const* bad : { "", "not a dsn", "ftp://key@host/1", "https://host/1", "https://key@host/",
                 "https://key@host/12a", "https://@host/1", "https://key@/1" }) {
            SCOPED_TRACE(bad);
            auto refused = Dsn::parse(bad);
            ASSERT_TRUE(refused.is_error());
            EXPECT_EQ(refused.error().to_string(), "invalid value for DSN");
        }
    }

    // One posted request taken apart. The payload is kept as raw text beside the parsed event,
    // because the item header's length is checked against its bytes.
    struct Envelope {
        EnvelopeHeader header;
        ItemHeader item;
        std::string payload;
        ReportEvent event;
        std::string auth;
    };

    // Records the envelopes posted to project 1234567890123456.
    class EnvelopeServer {
    public:
        // The route is registered before the server starts, so no request can arrive ahead of its
        // handler.
        EnvelopeServer()
        {
            m_http.server().Post("/api/1234567890123456/envelope/",
                [this](httplib::Request const& request, httplib::Response& response) {
                    // The handler runs on a thread of the HTTP server while the test's thread may
                    // be reading the list.
                    std::lock_guard lock(m_mutex);
                    m_bodies.push_back({ request.body, request.get_header_value("x-sentry-auth") });
                    response.status = 200;
                });
            m_http.start();
        }
        std::string dsn() const
        {
            // The port is asked of the running server, so the DSN fits whichever port it listens
            // on.
            return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(m_http.port())
                + "/1234567890123456";
        }
        std::vector<Envelope> envelopes() const
        {
            std::lock_guard lock(m_mutex);
            std::vector<Envelope> out;
            for (auto const& [body, auth] : m_bodies) {
                // A body is a header line, an item header line and the payload. For "H\nI\nP\n",
                // first is 1 and second is 3, so the pieces are substr(0, 1) = "H", substr(2, 1) =
                // "I" and substr(4) = "P\n", whose final newline is then removed.
                auto first = body.find('\n');
                auto second = body.find('\n', first + 1);
                Envelope envelope;
                envelope.header = json::from_text<EnvelopeHeader>(body.substr(0, first)).value();
                envelope.item = json::from_text<ItemHeader>(body.substr(first + 1, second - first - 1)).value();
                envelope.payload = body.substr(second + 1);
                // The newline that ends the payload is not part of the item's stated length, so it
                // has to go before the sizes are compared.
                if (!envelope.payload.empty() && envelope.payload.back() == '\n')
                    envelope.payload.pop_back();
                envelope.event = json::from_text<ReportEvent>(envelope.payload).value();
                envelope.auth = auth;
                out.push_back(std::move(envelope));
            }
            return out;
        }

    private:
        LocalHttpServer m_http;
        // Mutable so that the const reader, envelopes, can lock it.
        mutable std::mutex m_mutex;
        std::vector<std::pair<std::string, std::string>> m_bodies;
    };

    std::vector<std::string> exception_values(ReportEvent const& event)
    {
        std::vector<std::string> out;
        for (auto const& exception : event.exception.values)
            out.push_back(exception.value.value_or("<none>"));
        return out;
    }

    // A report carries one exception per error of the chain (innermost
    // first), the newest 100 of 101 breadcrumbs, the scope's tags, and the
    // extra "message" only on the report it was given for.
    TEST(ReportingClient, ReportsCarryTheChainBreadcrumbsAndTheirOwnExtra)
    {
        EnvelopeServer server;
        auto client = ReportingClient::start(Dsn::parse(server.dsn()).value(), { .release = "0.9.3" }).value();
        client->set_tag("service", "main");
        client->set_tag("timezone", "Unknown");
        // Counts from 0 to 100 inclusive, which makes 101 breadcrumbs. With room for 100, b0 falls
        // out and b1 becomes the oldest. Only the last one has level Error, which lets the checks
        // below recognise it by level too.
        for (int i = 0; i <= 100; ++i)
            client->add_breadcrumb({ "log", "b" + std::to_string(i), i == 100 ? Level::Error : Level::Info });
        // Each context wraps the error before it, so "inner" is the root cause and comes first in
        // the report.
        auto error = Error("inner").context("middle").context("outer");
        client->capture(error, Level::Error, { { "message", "error while handling command" } });
        client->capture(error, Level::Error);
        // Closing sends what is still queued; reading the server's list earlier could find fewer
        // than two envelopes.
        client->close();

        auto envelopes = server.envelopes();
        // An assertion that stops the test, because the last checks index envelopes 0 and 1
        // directly.
        ASSERT_EQ(envelopes.size(), 2u);
        for (auto const& envelope : envelopes) {
            auto const& event = envelope.event;
            EXPECT_EQ(envelope.item.type, "event");
            EXPECT_EQ(envelope.item.length, envelope.payload.size());
            EXPECT_EQ(envelope.header.event_id, event.event_id);
            EXPECT_EQ(event.event_id.size(), 32u);
            EXPECT_EQ(envelope.header.dsn, server.dsn());
            // Looks only for the key's field and leaves the rest of the header's content open.
            EXPECT_NE(envelope.auth.find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
            EXPECT_EQ(exception_values(event), (std::vector<std::string> { "inner", "middle", "outer" }));
            EXPECT_EQ(event.level, "error");
            EXPECT_EQ(event.release, "0.9.3");
            EXPECT_EQ(event.server_name, "client");
            EXPECT_EQ(event.tags, (json::IdMap<std::string> { { "service", "main" }, { "timezone", "Unknown" } }));
            // Must hold before front and back are used, which are undefined on an empty list.
            ASSERT_EQ(event.breadcrumbs.values.size(), 100u);
            EXPECT_EQ(event.breadcrumbs.values.front().message, "b1");
            EXPECT_EQ(event.breadcrumbs.values.back().message, "b100");
            EXPECT_EQ(event.breadcrumbs.values.back().level, "error");
            EXPECT_EQ(event.breadcrumbs.values.back().type, "log");
        }
        // Envelopes arrive in capture order, so index 0 is the report given an extra and index 1
        // the one without. An extra that stuck to the client's scope would show up in the second.
        EXPECT_EQ(envelopes[0].event.extra,
            (json::IdMap<std::string> { { "message", "error while handling command" } }));
        EXPECT_TRUE(envelopes[1].event.extra.empty());
    }

    // The process-wide client: nothing without a DSN or when disabled; with
    // one, reports go out tagged with the service, and dropping the guard
    // sends what is queued and ends reporting.
    TEST(ErrorReporting, ProcessWideClient)
    {
        EnvelopeServer server;
        test_support::ScopedEnvironment env;
        // Set to empty instead of being removed, so that init does not fall back to the built-in
        // DSN and the result does not depend on the build's settings.
        env.set("ZEVRAT_CRASH_DSN", "");
        EXPECT_FALSE(init({ "0.9.3", "playback", true }).has_value());
        env.set("ZEVRAT_CRASH_DSN", server.dsn());
        // The DSN is usable here, so only the enabled flag can make init return nothing.
        EXPECT_FALSE(init({ "0.9.3", "playback", false }).has_value());
        // No client is published yet, so this error is discarded and not kept for a later init.
        capture_error(Error("before"));
        {
            // The guard lives only in this block. Its end sends the queue, so the server's list is
            // complete when read below, and withdraws the client before the last capture.
            auto guard = init({ "0.9.3", "playback", true });
            ASSERT_TRUE(guard.has_value());
            add_breadcrumb({ "log", "crumb", Level::Warning });
            capture_error(Error("channel disconnected")); // filtered in the playback service
            capture_message(Error("failed"), "error while handling command");
            capture_panic("thread 'x' panicked");
        }
        // The guard has gone and no client is published, so this one is discarded as well.
        capture_error(Error("after"));

        auto envelopes = server.envelopes();
        // Five reports were attempted: "before" and "after" had no client and "channel
        // disconnected" was filtered, which leaves "failed" and the panic, in that order.
        ASSERT_EQ(envelopes.size(), 2u);
        EXPECT_EQ(exception_values(envelopes[0].event), std::vector<std::string> { "failed" });
        EXPECT_EQ(envelopes[0].event.tags.at("service"), "playback");
        // Only the tag's presence is checked, as its value depends on the machine running the
        // test.
        EXPECT_TRUE(envelopes[0].event.tags.contains("timezone"));
        EXPECT_EQ(envelopes[0].event.extra.at("message"), "error while handling command");
        ASSERT_EQ(envelopes[0].event.breadcrumbs.values.size(), 1u);
        EXPECT_EQ(envelopes[0].event.breadcrumbs.values[0].level, "warning");
        // A panic has no error chain: its message becomes the single exception value, and its
        // level is fatal, not error.
        EXPECT_EQ(exception_values(envelopes[1].event), std::vector<std::string> { "thread 'x' panicked" });
        EXPECT_EQ(envelopes[1].event.level, "fatal");
    }

}
}
