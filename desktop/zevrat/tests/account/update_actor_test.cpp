// The update actor against a release document served on 127.0.0.1, on a
// virtual clock: its first check, the version order that decides the
// notification, the documents it refuses, and the update page it opens.

#include "api/types.hpp"
#include "process/main/runtime/actors/command/command_actor.hpp"
#include "process/main/runtime/actors/update/update_actor.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace zevrat::process::main::runtime::actors::update {
namespace {

    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    TEST(VersionInfoReader, ReadsItsThreeRequiredFields)
    {
        struct Case {
            std::string_view name, input, expected; // expected: debug text, or empty for an error
        };
        constexpr std::string_view read = R"(VersionInfo { alpha: "1.0.0-alpha.2", beta: "0.11.0-beta.1", stable: "0.10.0" })";
        Case const cases[] = {
            { "object", R"({"alpha":"1.0.0-alpha.2","beta":"0.11.0-beta.1","stable":"0.10.0"})", read },
            { "other keys ignored", R"({"stable":"0.10.0","notes":[1,2],"beta":"0.11.0-beta.1","alpha":"1.0.0-alpha.2"})",
                read },
            { "array of the three in order", R"(["1.0.0-alpha.2","0.11.0-beta.1","0.10.0"])", read },
            { "missing alpha", R"({"beta":"b","stable":"0.10.0"})", "" },
            { "missing beta", R"({"alpha":"a","stable":"0.10.0"})", "" },
            { "repeated stable", R"({"alpha":"a","beta":"b","stable":"0.10.0","stable":"0.11.0"})", "" },
            { "stable not a string", R"({"alpha":"a","beta":"b","stable":10})", "" },
            { "an HTML error page", "<html><body>Not Found</body></html>", "" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto info = json::from_text<api::VersionInfo>(c.input);
            if (c.expected.empty()) {
                EXPECT_TRUE(info.is_error());
                continue;
            }
            ASSERT_TRUE(info) << info.error().message();
            EXPECT_EQ(json::debug_text(*info), c.expected);
        }
    }

    TEST(VersionOrder, FollowsSemanticVersioning)
    {
        struct Case {
            std::string_view current, remote;
            bool newer;
        };
        Case const cases[] = {
            { "0.9.3", "0.10.0", true }, // numbers, not text
            { "0.9.3", "0.9.3", false },
            { "0.9.3", "0.9.2", false },
            { "0.9.3", "1.0.0", true },
            { "0.9.3", "0.9.3-beta.1", false }, // a pre-release orders before its release
            { "0.9.3-beta.1", "0.9.3", true },
            { "0.9.3", "0.9.3+build.5", true }, // build metadata breaks the tie
            { "0.9.3+build.5", "0.9.3", false },
            { "0.9.3+build.5", "0.9.3+build.5", false },
            { "0.9.3+build.5", "0.9.3+build.10", true },
            { "0.9.3+build.5", "0.9.4-alpha", true },
            // The precedence chain of the Semantic Versioning text, each step newer.
            { "1.0.0-alpha", "1.0.0-alpha.1", true },
            { "1.0.0-alpha.1", "1.0.0-alpha.beta", true },
            { "1.0.0-alpha.beta", "1.0.0-beta", true },
            { "1.0.0-beta", "1.0.0-beta.2", true },
            { "1.0.0-beta.2", "1.0.0-beta.11", true },
            { "1.0.0-beta.11", "1.0.0-rc.1", true },
            { "1.0.0-rc.1", "1.0.0", true },
            { "1.0.0-rc.1", "1.0.0-beta.11", false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} -> {}", c.current, c.remote));
            auto newer = is_newer_version(c.current, c.remote);
            ASSERT_TRUE(newer) << newer.error().message();
            EXPECT_EQ(*newer, c.newer);
        }
    }

    TEST(VersionOrder, RefusesTextsThatAreNotVersions)
    {
        for (std::string_view remote : { "0.10", "v0.10.0", "0.10.0.1", "", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                 "1.2.3-beta..1", "1.2.3-be_ta", "1.2.x", "99999999999999999999.0.0" }) {
            SCOPED_TRACE(remote);
            auto newer = is_newer_version("0.9.3", remote);
            ASSERT_TRUE(newer.is_error());
            EXPECT_EQ(newer.error().message(), fmt::format("Invalid semantic version: {}", remote));
        }
        EXPECT_TRUE(is_newer_version("0.9", "0.10.0").is_error());
    }

    asio::awaitable<Result<void>> record_url(rt::Sender<std::string> opened, std::string url)
    {
        opened.try_send(std::move(url));
        co_return Result<void> {};
    }

    // A release document server, the actor on a virtual clock, and the two
    // queues the actor writes to: the command queue and the opened URLs.
    class UpdateActorTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_server.server().Get("/current-release", [this](httplib::Request const&, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                ++m_fetches;
                response.status = m_status;
                response.set_content(m_body, m_status == 200 ? "application/json" : "text/html");
            });
            m_server.start();
        }

        // The site is the fixture's server unless `site_base` names another.
        UpdateActorHandle spawn(rt::Duration initial_delay = 1h, std::string site_base = {}, net::ClientOptions http = {})
        {
            auto ends = rt::bounded<std::string>(8);
            m_opened = std::move(ends.second);
            auto opened = ends.first;
            UpdateOptions options {
                .site_base = site_base.empty() ? m_server.base_url() : site_base,
                .running_version = "0.9.3",
                .http = std::move(http),
                .open_url = [opened](std::string url) { return record_url(opened, std::move(url)); },
                .initial_delay = initial_delay,
            };
            return UpdateActor::spawn(m_runtime->executor(), m_commands, m_shutdown, std::move(options));
        }

        void serve(int status, std::string body)
        {
            std::lock_guard lock(m_mutex);
            m_status = status;
            m_body = std::move(body);
        }

        static std::string document(std::string_view stable)
        {
            return fmt::format(R"({{"alpha":"1.0.0-alpha.1","beta":"0.10.0-beta.3","stable":"{}"}})", stable);
        }

        int fetches()
        {
            std::lock_guard lock(m_mutex);
            return m_fetches;
        }

        // Runs `checks` checks and then an update request, and returns once
        // the update page was opened: the loop handles requests in order, so
        // every check has ended by then.
        std::string check_then_open(UpdateActorHandle const& handle, int checks = 1)
        {
            auto task = [](UpdateActorHandle handle, int checks, rt::Receiver<std::string>* opened)
                -> asio::awaitable<std::optional<std::string>> {
                for (int i = 0; i < checks; ++i)
                    EXPECT_TRUE(co_await handle.check_for_updates());
                EXPECT_TRUE(co_await handle.update());
                co_return co_await opened->recv();
            };
            auto url = m_runtime->block_on(task(handle, checks, &m_opened));
            return url.value_or("");
        }

        // Every command queued so far.
        std::vector<GenericCommand> queued()
        {
            std::vector<GenericCommand> out;
            while (auto command = m_queued.try_recv())
                out.push_back(std::move(*command));
            return out;
        }

        static void expect_update_notification(GenericCommand const& command)
        {
            auto const* create = command.kind.get_if<CommandKind::NotificationCreate>();
            ASSERT_TRUE(create);
            auto const& notification = create->notification;
            EXPECT_EQ(notification.title, "Update Available");
            EXPECT_EQ(notification.description, "Update to get access to the latest features and improvements.");
            EXPECT_EQ(notification.kind, store::NotificationKind::Info);
            EXPECT_FALSE(notification.progress);
            EXPECT_EQ(notification.foreground, true);
            EXPECT_EQ(notification.closeable, true);
            EXPECT_FALSE(notification.closed);
            ASSERT_EQ(notification.actions.size(), 1u);
            auto const& action = notification.actions[0];
            EXPECT_EQ(action.label, "Update");
            EXPECT_FALSE(action.close);
            EXPECT_EQ(action.delete_, true);
            ASSERT_TRUE(action.command);
            GenericCommand const& button = **action.command;
            EXPECT_TRUE(button.kind.get_if<CommandKind::RequestUpdate>());
            EXPECT_FALSE(button.scope || button.transaction || button.interaction || button.source_window);
        }

        test_support::LocalHttpServer m_server;
        rt::Clock m_clock = rt::Clock::manual();
        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread(m_clock);
        std::pair<command::CommandSender, command::CommandReceiver> m_queue = rt::bounded<GenericCommand>(64);
        command::CommandSender& m_commands = m_queue.first;
        command::CommandReceiver& m_queued = m_queue.second;
        rt::CancellationToken m_shutdown;
        rt::Receiver<std::string> m_opened;
        std::mutex m_mutex;
        int m_status = 200;
        std::string m_body = document("0.9.3");
        int m_fetches = 0;
    };

    // Nothing is fetched before 4 s have passed since the spawn; then one
    // fetch, and a newer release posts the notification.
    TEST_F(UpdateActorTest, FirstCheckComesFourSecondsAfterSpawn)
    {
        test_support::CapturedLog log;
        serve(200, document("0.10.0"));
        auto started = m_clock.now();
        spawn(4s);
        auto command = m_runtime->block_on(m_queued.recv());
        auto waited = m_clock.now() - started;
        EXPECT_GE(waited, 4s);
        EXPECT_LT(waited, 5s);
        EXPECT_EQ(fetches(), 1);
        ASSERT_TRUE(command);
        expect_update_notification(*command);
        EXPECT_TRUE(log.contains(
            R"(INFO zevrat::process::main::runtime::actors::update: Fetched version info: VersionInfo { alpha: "1.0.0-alpha.1", beta: "0.10.0-beta.3", stable: "0.10.0" })"));
        EXPECT_TRUE(log.contains("Update available. Current: 0.9.3, Remote: 0.10.0"));
    }

    // Each document decides by its `stable` alone; one that does not decode
    // (a missing channel, an error page whatever its status) is a failed
    // request, and the loop goes on to the next.
    TEST_F(UpdateActorTest, StableVersionDecidesTheNotification)
    {
        struct Case {
            std::string_view name;
            int status;
            std::string body;
            std::string_view log; // the line the check leaves
            bool notifies;
        };
        Case const cases[] = {
            { "newer by number", 200, document("0.10.0"), "Update available. Current: 0.9.3, Remote: 0.10.0", true },
            { "same", 200, document("0.9.3"), "Current version is up to date. Current: 0.9.3, Remote: 0.9.3", false },
            { "pre-release of the same", 200, document("0.9.3-beta.1"),
                "Current version is up to date. Current: 0.9.3, Remote: 0.9.3-beta.1", false },
            { "build metadata", 200, document("0.9.3+build.5"),
                "Update available. Current: 0.9.3, Remote: 0.9.3+build.5", true },
            { "not a version", 200, document("0.10"),
                "ERROR zevrat::process::main::runtime::actors::update: Failed to handle update request: Invalid semantic "
                "version: 0.10",
                false },
            { "missing beta", 200, R"({"alpha":"1.0.0","stable":"0.10.0"})",
                "Failed to handle update request: Failed to decode version info", false },
            { "404 page", 404, "<html><body><h1>404 Not Found</h1></body></html>",
                "Failed to handle update request: Failed to decode version info", false },
            { "a 500 with a valid document still counts", 500, document("0.10.0"),
                "Update available. Current: 0.9.3, Remote: 0.10.0", true },
        };
        auto handle = spawn();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::CapturedLog log;
            serve(c.status, c.body);
            EXPECT_EQ(check_then_open(handle), m_server.base_url() + "/update?from=0.9.3");
            EXPECT_EQ(log.count(c.log), 1u);
            auto commands = queued();
            ASSERT_EQ(commands.size(), c.notifies ? 1u : 0u);
            if (c.notifies)
                expect_update_notification(commands[0]);
        }
        EXPECT_EQ(fetches(), static_cast<int>(std::size(cases)));
    }

    // Nothing remembers an earlier notification: two checks, two posts.
    TEST_F(UpdateActorTest, EachCheckPostsItsOwnNotification)
    {
        serve(200, document("0.10.0"));
        auto handle = spawn();
        check_then_open(handle, 2);
        auto commands = queued();
        ASSERT_EQ(commands.size(), 2u);
        auto id = [](GenericCommand const& c) { return c.kind.get_if<CommandKind::NotificationCreate>()->notification.id; };
        EXPECT_NE(id(commands[0]), id(commands[1]));
    }

    // A server that is not there fails the check and posts nothing.
    TEST_F(UpdateActorTest, UnreachableSiteFailsTheCheck)
    {
        test_support::CapturedLog log;
        auto ends = rt::bounded<std::string>(8);
        m_opened = std::move(ends.second);
        auto opened = ends.first;
        UpdateOptions options {
            .site_base = "http://127.0.0.1:1",
            .running_version = "0.9.3",
            .http = net::ClientOptions {},
            .open_url = [opened](std::string url) { return record_url(opened, std::move(url)); },
            .initial_delay = 1h,
        };
        auto handle = UpdateActor::spawn(m_runtime->executor(), m_commands, m_shutdown, std::move(options));
        EXPECT_EQ(check_then_open(handle), "http://127.0.0.1:1/update?from=0.9.3");
        EXPECT_EQ(log.count("Failed to handle update request: "), 1u);
        EXPECT_TRUE(queued().empty());
    }

    // A document asked over https and redirected to plain http on another
    // host is never fetched there nor believed.
    TEST_F(UpdateActorTest, DocumentRedirectedToPlainHttpIsRefused)
    {
        serve(200, document("99.0.0"));
        test_support::LocalHttpServer site(test_support::LocalHttpServer::Tls::On);
        auto to = m_server.base_url() + "/current-release";
        site.server().Get("/current-release",
            [to](httplib::Request const&, httplib::Response& response) { response.set_redirect(to, 302); });
        site.start();
        test_support::CapturedLog log;
        auto handle = spawn(1h, site.base_url(), net::ClientOptions { .ca_file = site.ca_file() });
        check_then_open(handle);
        EXPECT_EQ(log.count("Failed to handle update request: Redirect from https to http refused"), 1u);
        EXPECT_EQ(log.count("Update available"), 0u);
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(fetches(), 0);
    }

    // The command actor's follow-ups of both kinds reach the actor once the
    // store has applied them.
    TEST_F(UpdateActorTest, CommandsReachTheActorAfterTheStore)
    {
        serve(200, document("0.10.0"));
        command::CommandActorContext context;
        context.executor = m_runtime->executor();
        context.commands = m_commands;
        context.update = spawn();
        command::dispatch_post_store(context, GenericCommand { CommandKind(CommandKind::RequestCheckForUpdates {}) });
        auto posted = m_runtime->block_on(m_queued.recv());
        ASSERT_TRUE(posted);
        expect_update_notification(*posted);

        command::dispatch_post_store(context, GenericCommand { CommandKind(CommandKind::RequestUpdate {}) });
        EXPECT_EQ(m_runtime->block_on(m_opened.recv()), m_server.base_url() + "/update?from=0.9.3");
    }

    // A handle that names no actor fails, as the handler then logs.
    TEST(UpdateActorHandleTest, EmptyHandleFails)
    {
        auto runtime = test_support::current_thread();
        UpdateActorHandle handle;
        auto sent = runtime->block_on(handle.check_for_updates());
        ASSERT_TRUE(sent.is_error());
        EXPECT_EQ(sent.error().message(), "channel closed");
    }

}
}
