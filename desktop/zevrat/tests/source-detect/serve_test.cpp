// The `source_detect` body on a fake source manager whose broadcast the test
// drives: the first list, each published batch as one message, and how the
// body ends. Messages are compared in their wire form, so the keys, the
// tagging of kinds and statuses and the order of the list are all checked.

#include "service/services/source_detect/source_detect.hpp"
#include "service/types/payload.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::service::services::source_detect {
namespace {

    using namespace std::chrono_literals;

    class FakeSource final : public capture::CaptureSource {
    public:
        FakeSource(std::string id, std::string name, capture::SourceKind kind,
            std::vector<capture::SupportedSourceConfiguration> configurations = {})
            : m_id(std::move(id))
            , m_name(std::move(name))
            , m_kind(kind)
            , m_configurations(std::move(configurations))
        {
        }
        std::string id() const override { return m_id; }
        std::string name() const override { return m_name; }
        capture::SourceKind kind() const override { return m_kind; }
        std::vector<capture::SupportedSourceConfiguration> supported_configurations() const override
        {
            return m_configurations;
        }

    private:
        std::string m_id;
        std::string m_name;
        capture::SourceKind m_kind;
        std::vector<capture::SupportedSourceConfiguration> m_configurations;
    };

    capture::SourceEntry entry(capture::CaptureSourcePtr source, bool connected = true, bool authorized = true)
    {
        capture::SourceStatus status = capture::source_status::Connected {};
        if (!connected)
            status = capture::source_status::Disconnected {};
        return { std::move(source), status, authorized };
    }

    capture::CaptureSourcePtr display(std::string id)
    {
        return std::make_shared<FakeSource>(id, "Display " + id, capture::source_kind::Screen { false });
    }

    // What the fake manager lists and publishes; shared by the feed and the
    // test.
    struct FeedScript {
        capture::SourceList listed;
        std::optional<rt::BroadcastSender<capture::SourceList>> updates
            = capture::capture_channel<capture::SourceList>(32);
        // Runs right after the body subscribed.
        std::function<void(FeedScript&)> on_subscribe;
        std::atomic<int> reads { 0 };
    };

    class FakeFeed final : public SourceFeed {
    public:
        explicit FakeFeed(std::shared_ptr<FeedScript> script)
            : m_script(std::move(script))
        {
        }
        capture::SourceList sources() const override
        {
            ++m_script->reads;
            return m_script->listed;
        }
        rt::BroadcastReceiver<capture::SourceList> subscribe() const override
        {
            auto receiver = m_script->updates->subscribe();
            if (m_script->on_subscribe)
                m_script->on_subscribe(*m_script);
            return receiver;
        }

    private:
        std::shared_ptr<FeedScript> m_script;
    };

    // Each message the body sent, in its wire form, unless `fail` is set.
    struct Outbox {
        rt::Sender<std::string> texts;
        std::optional<std::string> fail;
    };

    asio::awaitable<Result<void>> record(std::shared_ptr<Outbox> outbox, SourceDetectServiceMessage message)
    {
        if (outbox->fail)
            co_return Error(*outbox->fail);
        ZV_CO_TRY(auto value, PayloadCodec<SourceDetectServiceMessage>::encode(message));
        auto text = json::to_text(value);
        ZV_CO_TRY_VOID(co_await outbox->texts.send(std::move(text)));
        co_return Result<void> {};
    }

    class SourceDetectServe : public ::testing::Test {
    protected:
        struct Session {
            FeedScript& script;
            rt::Receiver<std::string>& sent;
            rt::CancellationToken shutdown;

            // The next message the body sends; nothing after 10 s (a hang).
            asio::awaitable<std::optional<std::string>> next()
            {
                auto event = co_await rt::select(sent, rt::Timeout::after(10s));
                if (event.index() == 1)
                    co_return std::nullopt;
                co_return std::move(std::get<0>(event));
            }
            void publish(capture::SourceList batch) { ASSERT_TRUE(script.updates->send(std::move(batch))); }
        };

        struct Ended {
            Result<void> result;
            // Whatever the body sent that the test did not take.
            std::vector<std::string> unread;
        };

        // Runs the body on the fake feed beside `drive`, which must end the
        // body (by the shutdown token) unless the body ends by itself.
        Ended run(std::function<asio::awaitable<void>(Session&)> drive,
            std::optional<std::string> create_error = std::nullopt)
        {
            auto runtime = test_support::current_thread();
            return runtime->block_on(serve_beside(std::move(drive), std::move(create_error)));
        }

        asio::awaitable<Ended> serve_beside(
            std::function<asio::awaitable<void>(Session&)> drive, std::optional<std::string> create_error)
        {
            auto [texts, sent] = rt::bounded<std::string>(64);
            m_outbox->texts = std::move(texts);
            auto outbox = m_outbox;
            Send send = [outbox](SourceDetectServiceMessage message) { return record(outbox, std::move(message)); };
            CreateFeed create = [script = m_script, create_error]() -> Result<std::unique_ptr<SourceFeed>> {
                if (create_error)
                    return Error(*create_error);
                return std::unique_ptr<SourceFeed>(std::make_unique<FakeFeed>(script));
            };
            auto executor = co_await asio::this_coro::executor;
            auto body = rt::spawn(executor, "source-detect", serve(std::move(send), m_shutdown, std::move(create)));
            Session session { *m_script, sent, m_shutdown };
            co_await drive(session);
            auto joined = co_await body.join();
            Ended ended { joined ? std::move(joined).value() : Result<void>(joined.error()), {} };
            while (auto text = sent.try_recv())
                ended.unread.push_back(std::move(*text));
            show_log_on_failure();
            co_return ended;
        }

        void show_log_on_failure()
        {
            if (HasFailure())
                for (auto const& line : m_log.lines())
                    std::cerr << line << "\n";
        }

        std::shared_ptr<FeedScript> m_script = std::make_shared<FeedScript>();
        std::shared_ptr<Outbox> m_outbox = std::make_shared<Outbox>();
        rt::CancellationToken m_shutdown;
        test_support::CapturedLog m_log { log::Level::Debug };
    };

    // The whole list goes out first, in its order, each entry with its own
    // status and authorization and its source's configurations; an empty
    // list as an empty list.
    TEST_F(SourceDetectServe, FirstListAsListed)
    {
        struct Case {
            char const* name;
            capture::SourceList listed;
            std::string expected;
        };
        auto camera = std::make_shared<FakeSource>("c1", "Desk camera", capture::source_kind::Camera {},
            std::vector<capture::SupportedSourceConfiguration> {
                capture::supported_configuration::Camera { { 1280, 720 }, 30.0f } });
        auto microphone = std::make_shared<FakeSource>("m1", "USB mic", capture::source_kind::Microphone {});
        auto window = std::make_shared<FakeSource>("w7", "Editor", capture::source_kind::Screen { true });
        Case const cases[] = {
            { "no sources", {}, R"({"SourcesUpdated":[]})" },
            { "three kinds, not in id order", { entry(window, false), entry(camera), entry(microphone, true, false) },
                R"({"SourcesUpdated":[)"
                R"({"authorized":true,"id":"w7","kind":{"Screen":{"is_window":true}},"name":"Editor",)"
                R"("status":"Disconnected","supported_configurations":[]},)"
                R"({"authorized":true,"id":"c1","kind":"Camera","name":"Desk camera","status":"Connected",)"
                R"("supported_configurations":[{"Camera":{"framerate":30.0,"resolution":[1280,720]}}]},)"
                R"({"authorized":false,"id":"m1","kind":"Microphone","name":"USB mic","status":"Connected",)"
                R"("supported_configurations":[]}]})" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            m_script->listed = c.listed;
            std::optional<std::string> first;
            auto ended = run([&](Session& session) -> asio::awaitable<void> {
                first = co_await session.next();
                session.shutdown.cancel();
            });
            EXPECT_EQ(first, c.expected);
            EXPECT_TRUE(ended.result) << ended.result.error().to_string();
            EXPECT_TRUE(ended.unread.empty());
            m_shutdown = rt::CancellationToken {};
        }
    }

    // Each published batch becomes one message, as published: a source that
    // went keeps its last known name. Exit then ends the body with success.
    TEST_F(SourceDetectServe, EachBatchIsOneMessage)
    {
        auto screen = display("screen");
        auto left = display("T-1");
        auto right = display("T-2");
        m_script->listed = { entry(screen) };
        std::vector<std::optional<std::string>> seen;
        auto ended = run([&](Session& session) -> asio::awaitable<void> {
            seen.push_back(co_await session.next());
            session.publish({ entry(left), entry(screen, false) });
            seen.push_back(co_await session.next());
            session.publish({ entry(right, true, false) });
            seen.push_back(co_await session.next());
            session.shutdown.cancel();
        });
        auto const metadata = [](char const* id, char const* status, bool authorized) {
            return std::string(R"({"authorized":)") + (authorized ? "true" : "false") + R"(,"id":")" + id
                + R"(","kind":{"Screen":{"is_window":false}},"name":"Display )" + id + R"(","status":")" + status
                + R"(","supported_configurations":[]})";
        };
        std::vector<std::optional<std::string>> expected {
            R"({"SourcesUpdated":[)" + metadata("screen", "Connected", true) + "]}",
            R"({"SourcesUpdated":[)" + metadata("T-1", "Connected", true) + ","
                + metadata("screen", "Disconnected", true) + "]}",
            R"({"SourcesUpdated":[)" + metadata("T-2", "Connected", false) + "]}",
        };
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(ended.result) << ended.result.error().to_string();
        EXPECT_TRUE(ended.unread.empty());
        EXPECT_EQ(m_script->reads, 1);
        auto lines = m_log.lines();
        std::vector<std::string> expected_lines {
            "INFO zevrat::service::services::source_detect: Initializing source manager...",
            "INFO zevrat::service::services::source_detect: Loading connected sources...",
            "DEBUG zevrat::service::services::source_detect: Source detect handler cancelled",
        };
        EXPECT_EQ(lines, expected_lines);
    }

    // How the body ends when nothing but its start and the broadcast drive
    // it: it never reads the list again, and a shutdown that fired during
    // start-up still lets the whole list out first.
    TEST_F(SourceDetectServe, EndsWithoutReadingTheListAgain)
    {
        struct Case {
            char const* name;
            std::optional<std::string> create_error;
            std::optional<std::string> send_error;
            std::function<void(FeedScript&)> on_subscribe;
            bool shutdown_first;
            char const* expected_error; // empty: success
            std::size_t sent;
        };
        Case const cases[] = {
            { "the manager cannot be created", "Failed to open the X display", {}, {}, false,
                "Failed to open the X display", 0 },
            { "the first list cannot be sent", {}, "Service IPC channel closed", {}, false,
                "Service IPC channel closed", 0 },
            { "the broadcast closes", {}, {}, [](FeedScript& script) { script.updates.reset(); }, false,
                "channel closed", 1 },
            { "40 batches published before the first wait: 8 were lost", {}, {},
                [](FeedScript& script) {
                    for (int i = 0; i < 40; ++i)
                        ASSERT_TRUE(script.updates->send({ entry(display("T-" + std::to_string(i))) }));
                },
                false, "channel lagged by 8", 1 },
            { "Exit while the manager is made", {}, {}, {}, true, "", 1 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            m_script = std::make_shared<FeedScript>();
            m_script->listed = { entry(display("screen")) };
            m_script->on_subscribe = c.on_subscribe;
            m_outbox->fail = c.send_error;
            m_shutdown = rt::CancellationToken {};
            if (c.shutdown_first)
                m_shutdown.cancel();
            auto ended = run([](Session&) -> asio::awaitable<void> { co_return; }, c.create_error);
            if (*c.expected_error)
                EXPECT_EQ(ended.result ? std::string("success") : ended.result.error().to_string(), c.expected_error);
            else
                EXPECT_TRUE(ended.result) << ended.result.error().to_string();
            EXPECT_EQ(ended.unread.size(), c.sent);
            EXPECT_EQ(m_script->reads, c.create_error ? 0 : 1);
        }
    }

}
}
