// The batch sender: the body it writes, its timestamps, and its loop run on a
// manual clock against a server on 127.0.0.1 (trimming, what a response or a
// failure does to the buffer, dry runs).

#include <zevrat/analytics/batch_sender.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::analytics {
namespace {

    using namespace std::chrono_literals;
    using std::chrono::sys_days;
    using test_support::CapturedLog;
    using test_support::LocalHttpServer;
    using Names = std::vector<std::string>;

    CommonProperties common()
    {
        return { "id-1", "0.9.3", "Linux", "6.1.0", "x86_64", "Europe/Paris" };
    }

    sys_days const a_day = sys_days(std::chrono::year(2026) / 12 / 19);

    // A timestamp is the time in UTC with its fraction at millisecond,
    // microsecond or nanosecond precision, whichever is exact; none at all
    // for a whole second.
    TEST(Timestamp, FractionDigits)
    {
        struct Case {
            char const* name;
            std::chrono::system_clock::time_point time;
            char const* expected;
        };
        Case const cases[] = {
            { "whole second", a_day + 9h + 33min + 52s, "2026-12-19T09:33:52" },
            { "milliseconds", a_day + 9h + 33min + 52s + 250ms, "2026-12-19T09:33:52.250" },
            { "one millisecond", a_day + 1ms, "2026-12-19T00:00:00.001" },
            { "microseconds", a_day + 250100us, "2026-12-19T00:00:00.250100" },
            { "nanoseconds", a_day + 123456789ns, "2026-12-19T00:00:00.123456789" },
            { "one nanosecond", a_day + 1ns, "2026-12-19T00:00:00.000000001" },
            { "last instant of a day", a_day + 24h - 1ns, "2026-12-19T23:59:59.999999999" },
            { "before 1970", sys_days(std::chrono::year(1970) / 1 / 1) - 1ms, "1969-12-31T23:59:59.999" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(format_timestamp(c.time), c.expected);
        }
    }

    // Every element carries the six common keys with the event's own sorted
    // in by bytes; an own pair replaces a common one and a later pair an
    // earlier one.
    TEST(BatchBody, CommonKeysSortedInAndLaterPairsWin)
    {
        auto client = PostHogClient::create(common(), { "http://127.0.0.1:9/batch/", "phc_key" }).value();
        auto const now = [] { return std::chrono::system_clock::time_point(a_day + 250ms); };
        auto const body = [&](AnalyticsEvent event) {
            return client.batch_body({ std::move(event) }, now).value();
        };
        std::string const head = R"({"api_key":"phc_key","batch":[{"event":"desktop.e","properties":{)";
        std::string const tail = R"(},"timestamp":"2026-12-19T00:00:00.250"}]})";
        struct Case {
            char const* name;
            std::vector<std::pair<std::string, std::string>> own;
            std::string properties;
        };
        Case const cases[] = {
            { "common keys only", {},
                R"("$os":"Linux","$os_arch":"x86_64","$os_version":"6.1.0","$timezone":"Europe/Paris",)"
                R"("distinct_id":"id-1","zevrat_version":"0.9.3")" },
            { "own keys sorted in", { { "zeta", "1" }, { "alpha", "2" }, { "$a", "3" }, { "Z", "4" } },
                R"("$a":"3","$os":"Linux","$os_arch":"x86_64","$os_version":"6.1.0","$timezone":"Europe/Paris",)"
                R"("Z":"4","alpha":"2","distinct_id":"id-1","zeta":"1","zevrat_version":"0.9.3")" },
            { "an own pair replaces a common one", { { "$os", "Windows" }, { "distinct_id", "mine" } },
                R"("$os":"Windows","$os_arch":"x86_64","$os_version":"6.1.0","$timezone":"Europe/Paris",)"
                R"("distinct_id":"mine","zevrat_version":"0.9.3")" },
            { "a later pair wins", { { "k", "first" }, { "k", "second" } },
                R"("$os":"Linux","$os_arch":"x86_64","$os_version":"6.1.0","$timezone":"Europe/Paris",)"
                R"("distinct_id":"id-1","k":"second","zevrat_version":"0.9.3")" },
            { "escaped and non-UTF-8 text", { { "q", "a\"b\\c\nd\x01" }, { "bad", "\xff!" } },
                R"("$os":"Linux","$os_arch":"x86_64","$os_version":"6.1.0","$timezone":"Europe/Paris",)"
                "\"bad\":\"\xef\xbf\xbd!\"," R"("distinct_id":"id-1","q":"a\"b\\c\nd\u0001","zevrat_version":"0.9.3")" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(body({ c.own, "desktop.e" }), head + c.properties + tail);
        }
    }

    // Elements keep buffer order and each reads the clock when it is built.
    TEST(BatchBody, ElementsInOrderEachWithItsOwnTime)
    {
        auto client = PostHogClient::create(common(), { "http://127.0.0.1:9/batch/", "k" }).value();
        auto time = std::chrono::system_clock::time_point(a_day);
        auto const now = [&] { return time += 1ms; };
        auto text = client.batch_body({ { {}, "desktop.first" }, { {}, "desktop.second" } }, now).value();
        auto request = json::from_text<BatchRequest>(text).value();
        ASSERT_EQ(request.batch.size(), 2u);
        EXPECT_EQ(request.batch[0].event, "desktop.first");
        EXPECT_EQ(request.batch[0].timestamp, "2026-12-19T00:00:00.001");
        EXPECT_EQ(request.batch[1].event, "desktop.second");
        EXPECT_EQ(request.batch[1].timestamp, "2026-12-19T00:00:00.002");
    }

    // The event names of each batch a server received, in order.
    class BatchRecorder {
    public:
        explicit BatchRecorder(httplib::Server& server, int status = 200)
        {
            server.Post("/batch/", [this, status](httplib::Request const& request, httplib::Response& response) {
                auto batch = json::from_text<BatchRequest>(request.body);
                std::lock_guard lock(m_mutex);
                Names names;
                if (batch.has_value() && batch->api_key == "phc_key"
                    && request.get_header_value("content-type") == "application/json")
                    for (auto const& event : batch->batch)
                        names.push_back(event.event);
                else
                    names.push_back("unexpected request: " + request.body);
                m_batches.push_back(std::move(names));
                response.status = status;
            });
        }
        std::vector<Names> batches() const
        {
            std::lock_guard lock(m_mutex);
            return m_batches;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<Names> m_batches;
    };

    BatchLoopOptions loop_options(std::string endpoint, bool dry_run = false)
    {
        return { common(), 1s, dry_run, { std::move(endpoint), "phc_key" } };
    }

    // A local port nothing listens on any more: every request to it is refused.
    int closed_port()
    {
        LocalHttpServer gone;
        gone.start();
        return gone.port();
    }

    using Script = std::function<asio::awaitable<void>(rt::Sender<AnalyticsEvent>&)>;

    // Runs the loop on a manual clock beside `script`, then drops the sender
    // and waits for the loop to end. The script starts at time 0 and waits
    // 100 ms before it queues anything, so the tick at 0 (which finds the
    // buffer empty) cannot race its events; ticks then come at 1 s, 2 s...
    Result<void> run_loop(BatchLoopOptions options, Script script)
    {
        auto runtime = test_support::current_thread(rt::Clock::manual());
        return runtime->block_on([](BatchLoopOptions options, Script script) -> asio::awaitable<Result<void>> {
            auto channel = rt::bounded<AnalyticsEvent>(channel_capacity);
            auto executor = co_await asio::this_coro::executor;
            auto loop = rt::spawn(executor, "batch-loop", batch_loop(std::move(options), std::move(channel.second)));
            co_await rt::sleep(100ms);
            co_await script(channel.first);
            channel.first = rt::Sender<AnalyticsEvent> {};
            auto ended = co_await loop.join();
            if (ended.is_error())
                co_return std::move(ended).error();
            co_return std::move(ended).value();
        }(std::move(options), std::move(script)));
    }

    void queue(rt::Sender<AnalyticsEvent>& sender, std::string name)
    {
        ASSERT_EQ(sender.try_send(AnalyticsEvent { {}, "desktop." + std::move(name) }), rt::TrySend::Sent);
    }

    Names numbered(int from, int to)
    {
        Names names;
        for (int i = from; i < to; ++i)
            names.push_back("desktop.e" + std::to_string(i));
        return names;
    }

    // A tick with more than 100 buffered events warns with their number and
    // sends the newest 100; exactly 100 go out whole.
    TEST(BatchLoop, TrimsToTheNewest100)
    {
        struct Case {
            int events;
            std::size_t warnings;
            Names sent;
        };
        Case const cases[] = {
            { 100, 0, numbered(0, 100) },
            { 101, 1, numbered(1, 101) },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.events);
            CapturedLog log;
            LocalHttpServer http;
            BatchRecorder recorder(http.server());
            http.start();
            auto ended = run_loop(loop_options(http.base_url() + "/batch/"),
                [&c](rt::Sender<AnalyticsEvent>& sender) -> asio::awaitable<void> {
                    for (int i = 0; i < c.events; ++i)
                        queue(sender, "e" + std::to_string(i));
                    co_await rt::sleep(1s);
                });
            ASSERT_TRUE(ended) << ended.error().to_string();
            EXPECT_EQ(recorder.batches(), std::vector<Names> { c.sent });
            EXPECT_EQ(log.count("WARN zevrat_analytics: Buffer size exceeded max batch size, trimming events: "),
                c.warnings);
            if (c.warnings) {
                EXPECT_TRUE(log.contains("trimming events: 101"));
            }
        }
    }

    // Any response, an error status included, delivers the batch: the next
    // tick sends only what came after it.
    TEST(BatchLoop, AnyResponseClearsTheBuffer)
    {
        for (int status : { 200, 500 }) {
            SCOPED_TRACE(status);
            LocalHttpServer http;
            BatchRecorder recorder(http.server(), status);
            http.start();
            auto ended = run_loop(
                loop_options(http.base_url() + "/batch/"), [](rt::Sender<AnalyticsEvent>& sender) -> asio::awaitable<void> {
                    queue(sender, "a");
                    queue(sender, "b");
                    co_await rt::sleep(1s);
                    queue(sender, "c");
                    co_await rt::sleep(1s);
                });
            ASSERT_TRUE(ended) << ended.error().to_string();
            EXPECT_EQ(recorder.batches(), (std::vector<Names> { { "desktop.a", "desktop.b" }, { "desktop.c" } }));
        }
    }

    // A refused connection is no delivery: each tick warns and keeps the
    // buffer, and once the server answers, everything buffered goes in one
    // batch.
    TEST(BatchLoop, AFailedRequestKeepsTheBuffer)
    {
        CapturedLog log;
        int const port = closed_port();
        httplib::Server later;
        BatchRecorder recorder(later);
        std::thread serving;
        bool bound = false;
        auto ended = run_loop(loop_options("http://127.0.0.1:" + std::to_string(port) + "/batch/"),
            [&](rt::Sender<AnalyticsEvent>& sender) -> asio::awaitable<void> {
                queue(sender, "a");
                queue(sender, "b");
                co_await rt::sleep(1s);
                queue(sender, "c");
                co_await rt::sleep(1s);
                // Nothing has arrived anywhere yet; from now on the port answers.
                bound = later.bind_to_port("127.0.0.1", port);
                if (bound) {
                    serving = std::thread([&later] { later.listen_after_bind(); });
                    // A stop before the accept loop runs would not end it.
                    while (!later.is_running())
                        std::this_thread::yield();
                }
                co_await rt::sleep(1s);
            });
        later.stop();
        if (serving.joinable())
            serving.join();
        ASSERT_TRUE(ended) << ended.error().to_string();
        ASSERT_TRUE(bound) << "port " << port << " was taken meanwhile";
        EXPECT_EQ(log.count("WARN zevrat_analytics: Failed to send events: "), 2u);
        EXPECT_EQ(recorder.batches(), (std::vector<Names> { { "desktop.a", "desktop.b", "desktop.c" } }));
    }

    // An endpoint that stays down is tried at every tick, but its failures
    // are logged with back-off: 20 failed ticks give five records.
    TEST(BatchLoop, AFailureThatRepeatsIsLoggedWithBackOff)
    {
        CapturedLog log;
        int const port = closed_port();
        auto ended = run_loop(loop_options("http://127.0.0.1:" + std::to_string(port) + "/batch/"),
            [&](rt::Sender<AnalyticsEvent>& sender) -> asio::awaitable<void> {
                queue(sender, "a");
                co_await rt::sleep(20s);
            });
        ASSERT_TRUE(ended) << ended.error().to_string();
        EXPECT_EQ(log.count("WARN zevrat_analytics: Failed to send events: "), 5u);
        for (auto repeated : { 2, 4, 8, 16 })
            EXPECT_EQ(log.count(fmt::format("({} failures in a row)", repeated)), 1u) << repeated;
    }

    // A dry run logs each event it receives and never makes a request, though
    // ticks pass with events received.
    TEST(BatchLoop, DryRunNeverSends)
    {
        CapturedLog log;
        LocalHttpServer http;
        BatchRecorder recorder(http.server());
        http.start();
        auto ended = run_loop(loop_options(http.base_url() + "/batch/", true),
            [](rt::Sender<AnalyticsEvent>& sender) -> asio::awaitable<void> {
                queue(sender, "a");
                co_await rt::sleep(1s);
                queue(sender, "b");
                co_await rt::sleep(3s);
            });
        ASSERT_TRUE(ended) << ended.error().to_string();
        EXPECT_TRUE(recorder.batches().empty());
        EXPECT_EQ(log.count("DEBUG zevrat_analytics: Received event: 'desktop.a'"), 1u);
        EXPECT_EQ(log.count("DEBUG zevrat_analytics: Received event: 'desktop.b'"), 1u);
    }

}
}
