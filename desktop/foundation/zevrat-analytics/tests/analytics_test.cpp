// The analytics client: the process-wide start and its refusals, when a
// client sends at all, and a full channel while the event thread waits on a
// stalled server.

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/analytics/client.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zevrat::analytics {
namespace {

    using namespace std::chrono_literals;
    using test_support::CapturedLog;
    using test_support::LocalHttpServer;

    // Waits (with a bound that only catches a hang) for a record the event
    // thread writes.
    bool eventually_logged(CapturedLog const& log, std::string_view text)
    {
        auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!log.contains(text)) {
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The only test of the process-wide client, which cannot be undone: before
    // `init` an event is refused with its bare name; a second `init` is
    // refused and events keep reaching the first client's thread, prefixed
    // once more even when they already carry the prefix.
    TEST(Analytics, ProcessWideClient)
    {
        CapturedLog log;
        track("early", { { "k", "v" } });
        EXPECT_EQ(log.lines(),
            std::vector<std::string> { "ERROR zevrat_analytics: Trying to send event before analytics was initialized: early" });

        ASSERT_TRUE(init({ 1s, "0.9.3", true }).has_value());
        auto again = init({ 1s, "0.9.3", true });
        ASSERT_TRUE(again.is_error());
        EXPECT_EQ(again.error().to_string(), "Analytics already initialized");

        track("app.started");
        track("desktop.twice");
        EXPECT_TRUE(eventually_logged(log, "DEBUG zevrat_analytics: Received event: 'desktop.app.started'"));
        EXPECT_TRUE(eventually_logged(log, "DEBUG zevrat_analytics: Received event: 'desktop.desktop.twice'"));
    }

    // A client sends only outside a dry run and with an endpoint.
    TEST(AnalyticsClient, SendsOnlyWithAnEndpointOutsideADryRun)
    {
        struct Case {
            bool dry_run;
            char const* endpoint;
            bool sends;
        };
        Case const cases[] = {
            { false, "http://127.0.0.1:9/batch/", true },
            { true, "http://127.0.0.1:9/batch/", false },
            { false, "", false },
            { true, "", false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << c.dry_run << " '" << c.endpoint << "'");
            auto client = AnalyticsClient::start({ 1s, "0.9.3", c.dry_run }, { c.endpoint, "phc_key" });
            ASSERT_TRUE(client) << client.error().to_string();
            EXPECT_EQ((*client)->sends(), c.sends);
        }
    }

    // While a request hangs, the event thread takes nothing from the channel:
    // 1000 events fit, the 1001st is refused as full. The stalled request
    // itself carries the client's common properties.
    TEST(AnalyticsClient, FullWhileARequestIsStalled)
    {
        CapturedLog log;
        std::mutex mutex;
        std::condition_variable arrived_signal;
        std::optional<std::string> body;

        std::unique_ptr<AnalyticsClient> client;
        // Declared after the client, so it goes first: its end releases the
        // stalled handler, and the client's thread can then be joined.
        LocalHttpServer http;
        http.server().Post("/batch/", [&](httplib::Request const& request, httplib::Response&) {
            {
                std::lock_guard lock(mutex);
                if (!body)
                    body = request.body;
            }
            arrived_signal.notify_all();
            http.wait_until_stopping();
        });
        http.start();

        auto made = AnalyticsClient::start({ 10ms, "0.9.3", false }, { http.base_url() + "/batch/", "phc_key" });
        ASSERT_TRUE(made) << made.error().to_string();
        client = std::move(made).value();
        client->track("first", { { "own", "x" } });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(arrived_signal.wait_for(lock, 30s, [&] { return body.has_value(); }));
        }
        for (int i = 0; i < 1000; ++i)
            client->track("waiting", {});
        EXPECT_FALSE(log.contains("Failed to forward event to daemon"));
        client->track("one too many", {});
        EXPECT_EQ(log.count("ERROR zevrat_analytics: Failed to forward event to daemon: Full(..)"), 1u);

        auto request = json::from_text<BatchRequest>(*body).value();
        ASSERT_EQ(request.batch.size(), 1u);
        auto const& properties = request.batch[0].properties;
        auto const& common = client->common();
        EXPECT_EQ(request.api_key, "phc_key");
        EXPECT_EQ(request.batch[0].event, "desktop.first");
        EXPECT_EQ(properties,
            (json::IdMap<std::string> { { "$os", common.os }, { "$os_arch", common.os_arch },
                { "$os_version", common.os_version }, { "$timezone", common.timezone },
                { "distinct_id", common.distinct_id }, { "own", "x" }, { "zevrat_version", "0.9.3" } }));
        EXPECT_EQ(common.distinct_id.size(), 36u);
        EXPECT_EQ(common.os, "Linux");
    }

}
}
