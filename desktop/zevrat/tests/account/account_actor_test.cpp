// The account actor against a web API served on 127.0.0.1, on a virtual
// clock, with `account.db` in a folder of its own: what start-up shows from
// the stored account, how each answer of the refresh moves the session, the
// store and the database, the refreshes that follow a login, logout, and the
// guard around feedback sends.

#include "process/main/runtime/actors/account/account_actor.hpp"

#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store/command.hpp>
#include <zevrat/store_persistence/key_value.hpp>
#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace zevrat::process::main::runtime::actors::account {
namespace {

    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using store_persistence::AccountStore;
    using store_persistence::AccountValues;

    constexpr char const* user_json = R"({"id":"u\"1","email":"a@b.c","picture_url":"https://p/1.png","plan":"pro"})";

    platform::SecretProtector::Key test_key()
    {
        platform::SecretProtector::Key key {};
        key.fill(7);
        return key;
    }

    // One web API, one account database and one actor on a virtual clock.
    class AccountRig {
    public:
        AccountRig()
        {
            m_server.server().Get("/protected/user/me", [this](httplib::Request const& request, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                m_seen.push_back("GET /protected/user/me cookie=" + cookie(request));
                response.status = m_me_status;
                response.set_content(m_me_body, "application/json");
            });
            m_server.server().Post("/auth/token-login", [this](httplib::Request const& request, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                m_seen.push_back("POST /auth/token-login cookie=" + cookie(request) + " body=" + request.body);
                response.status = m_login_status;
                response.set_header("Set-Cookie", "zevrat-login-session=" + m_login_session + "; Path=/; HttpOnly");
            });
            m_server.server().Post("/feedback/report", [this](httplib::Request const& request, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                m_seen.push_back("POST /feedback/report cookie=" + cookie(request));
                response.status = 401;
            });
            m_server.server().Post("/auth/logout", [this](httplib::Request const& request, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                m_seen.push_back("POST /auth/logout cookie=" + cookie(request));
                response.status = 500;
            });
            m_server.start();
        }

        // The database as an earlier run left it.
        void store_values(AccountValues const& values)
        {
            auto database = sqlite_manager::SqliteManager::open(db_path(), store_persistence::account_migrations());
            ASSERT_TRUE(database) << database.error().to_string();
            ASSERT_TRUE(AccountStore::replace_session(*database, values));
        }

        AccountValues stored_values()
        {
            auto database = sqlite_manager::SqliteManager::open(db_path(), store_persistence::account_migrations());
            EXPECT_TRUE(database);
            auto transaction = database->acquire();
            EXPECT_TRUE(transaction);
            auto values = AccountStore::read_values(transaction->connection());
            EXPECT_TRUE(values);
            return values.value_or(AccountValues {});
        }

        // `account_values` as the sqlite3 shell reads it.
        std::string dumped() { return test_support::run_shell("sqlite3 " + db_path().string() + " 'SELECT key, value FROM account_values'"); }

        void answer_me(int status, std::string body)
        {
            std::lock_guard lock(m_mutex);
            m_me_status = status;
            m_me_body = std::move(body);
        }

        std::vector<std::string> seen()
        {
            std::lock_guard lock(m_mutex);
            return std::exchange(m_seen, {});
        }

        AccountActorHandle spawn()
        {
            auto started = rt::bounded<std::optional<std::string>>(8);
            m_sends_started = std::move(started.second);
            auto ends = rt::bounded<bool>(8);
            auto release = std::make_shared<rt::Receiver<bool>>(std::move(ends.second));
            m_release = ends.first;
            auto ended = rt::bounded<bool>(8);
            m_sends_ended = std::move(ended.second);
            AccountOptions options {
                .database_path = [path = db_path()]() -> Result<std::filesystem::path> { return path; },
                .protector = []() -> Result<platform::SecretProtector> {
                    return platform::SecretProtector::with_key(test_key());
                },
                .client = [base = m_api_base.value_or(m_server.base_url())](std::optional<std::string> session) {
                    return api::ApiClient(base, std::move(session), net::ClientOptions {});
                },
                .schedule_feedback = [started = started.first, release, ended = ended.first](
                                         rt::Executor const& executor, FeedbackReport, api::ApiClient client,
                                         command::CommandSender) {
                    return rt::spawn(executor, "fake-feedback", fake_send(started, release, ended, client.session()));
                },
            };
            if (m_real_feedback) {
                options.schedule_feedback = [dir = m_dir.path()](rt::Executor const& executor, FeedbackReport report,
                                                api::ApiClient client, command::CommandSender commands) {
                    FeedbackOptions feedback {
                        .log_dir = [dir]() -> Result<std::filesystem::path> { return dir; },
                        .temp_dir = [dir]() -> Result<std::filesystem::path> { return dir; },
                        .upload_http = net::ClientOptions {},
                        .context_line = "Zevrat: test",
                    };
                    return schedule_feedback(
                        executor, std::move(report), std::move(client), std::move(commands), std::move(feedback));
                };
            }
            m_handle = AccountActor::spawn(m_runtime->executor(), m_commands, m_shutdown, std::move(options));
            return m_handle;
        }

        // Runs `task` on the actor's runtime.
        template<typename T> T run(asio::awaitable<T> task) { return m_runtime->block_on(std::move(task)); }

        // The next `count` commands the actor sent, each with the virtual time
        // it arrived at.
        std::vector<std::pair<GenericCommand, rt::TimePoint>> next_commands(std::size_t count)
        {
            auto task = [](command::CommandReceiver* queued, std::size_t count)
                -> asio::awaitable<std::vector<std::pair<GenericCommand, rt::TimePoint>>> {
                std::vector<std::pair<GenericCommand, rt::TimePoint>> out;
                while (out.size() < count) {
                    auto command = co_await queued->recv();
                    if (!command)
                        break;
                    auto at = co_await rt::now();
                    out.emplace_back(std::move(*command), at);
                }
                co_return out;
            };
            return run(task(&m_queued, count));
        }

        std::optional<store::Account> next_account()
        {
            auto commands = next_commands(1);
            if (commands.empty())
                return std::nullopt;
            auto const* update = commands[0].first.kind.get_if<CommandKind::AccountUpdate>();
            EXPECT_TRUE(update);
            EXPECT_FALSE(commands[0].first.scope || commands[0].first.transaction || commands[0].first.interaction
                || commands[0].first.source_window);
            return update ? std::optional(update->account) : std::nullopt;
        }

        // Waits until the actor has carried out every request sent before:
        // a feedback request is taken in order and starts the fake send,
        // whose start the test sees; the send is then let end. Returns the
        // session its client holds.
        std::optional<std::string> barrier()
        {
            auto task = [](AccountActorHandle handle, rt::Receiver<std::optional<std::string>>* started,
                            rt::Sender<bool> release,
                            rt::Receiver<bool>* ended) -> asio::awaitable<std::optional<std::string>> {
                FeedbackReport report;
                EXPECT_TRUE(co_await handle.send_feedback(report));
                auto session = co_await started->recv();
                EXPECT_TRUE(session);
                EXPECT_EQ(release.try_send(true), rt::TrySend::Sent);
                EXPECT_TRUE(co_await ended->recv());
                co_return session.value_or(std::nullopt);
            };
            return run(task(m_handle, &m_sends_started, m_release, &m_sends_ended));
        }

        test_support::LocalHttpServer m_server;
        test_support::TempDir m_dir { "zevrat-account" };
        rt::Clock m_clock = rt::Clock::manual();
        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread(m_clock);
        std::pair<command::CommandSender, command::CommandReceiver> m_queue = rt::bounded<GenericCommand>(64);
        command::CommandSender& m_commands = m_queue.first;
        command::CommandReceiver& m_queued = m_queue.second;
        rt::CancellationToken m_shutdown;
        AccountActorHandle m_handle;
        rt::Receiver<std::optional<std::string>> m_sends_started;
        rt::Sender<bool> m_release;
        rt::Receiver<bool> m_sends_ended;
        std::mutex m_mutex;
        std::vector<std::string> m_seen;
        int m_me_status = 200;
        std::string m_me_body = user_json;
        std::string m_login_session = "fresh";
        int m_login_status = 204;
        // The web API the actor's clients use, when not `m_server`.
        std::optional<std::string> m_api_base;
        // The real send in place of the fake.
        bool m_real_feedback = false;

    private:
        std::filesystem::path db_path() const { return m_dir.path() / "account.db"; }

        static std::string cookie(httplib::Request const& request)
        {
            return request.has_header("Cookie") ? request.get_header_value("Cookie") : "-";
        }

        // Reports its start with the client's session, waits to be let go,
        // and reports its end as its last step: the handle has ended by the
        // time the test sees it (one thread runs both).
        static asio::awaitable<void> fake_send(rt::Sender<std::optional<std::string>> started,
            std::shared_ptr<rt::Receiver<bool>> release, rt::Sender<bool> ended, std::optional<std::string> session)
        {
            started.try_send(std::move(session));
            (void)co_await release->recv();
            ended.try_send(true);
        }
    };

    store::Account account(store::AccountStatus status, std::optional<std::string> id = std::nullopt,
        std::optional<std::string> email = std::nullopt, std::optional<std::string> picture = std::nullopt)
    {
        store::Account account;
        account.status = status;
        account.account_id = std::move(id);
        account.email = std::move(email);
        account.picture_url = std::move(picture);
        return account;
    }

    // Without a stored session nothing reaches the store or the server,
    // whatever the other rows hold.
    TEST(AccountActor, WithoutAStoredSessionStartsQuietly)
    {
        test_support::CapturedLog log;
        AccountRig rig;
        rig.store_values({ std::nullopt, "u1", "a@b.c", std::nullopt });
        rig.spawn();
        EXPECT_EQ(rig.barrier(), std::nullopt);
        EXPECT_TRUE(rig.seen().empty());
        EXPECT_EQ(log.count("No existing session found, account-dependent features not be available"), 1u);
    }

    // A session sealed under another key (the key file was lost) can never
    // be opened: it counts as no session, so the actor lives on and a new
    // login can replace it.
    TEST(AccountActor, ASessionSealedUnderAnotherKeyCountsAsNone)
    {
        test_support::CapturedLog log;
        AccountRig rig;
        platform::SecretProtector::Key other {};
        other.fill(9);
        auto sealed = platform::SecretProtector::with_key(other).protect("s1");
        ASSERT_TRUE(sealed);
        rig.store_values({ *sealed, "u1", std::nullopt, std::nullopt });
        auto handle = rig.spawn();
        EXPECT_EQ(rig.barrier(), std::nullopt);
        EXPECT_TRUE(rig.seen().empty());
        EXPECT_EQ(log.count("WARN zevrat::process::main::runtime::actors::account: Ignoring a stored session that cannot be opened: "), 1u)
            << fmt::format("{}", fmt::join(log.lines(), "\n"));
        EXPECT_EQ(log.count("Account actor failed"), 0u);

        ASSERT_TRUE(rig.run(handle.authorize("tok")));
        EXPECT_EQ(rig.next_account()->status, store::AccountStatus::LoggedIn);
        // The store is told before the rows are written: wait for the login
        // to end.
        EXPECT_EQ(rig.barrier(), "fresh");
        auto stored = rig.stored_values();
        ASSERT_TRUE(stored.session);
        auto opened = platform::SecretProtector::with_key(test_key()).unprotect(*stored.session);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->secret, "fresh");
    }

    // A database holding only a session shows the account `Offline` with
    // nothing else, then refreshes it; each answer of the refresh leaves the
    // session, the store and the rows as the table says.
    TEST(AccountActor, StartsOfflineThenRefreshesByTheAnswer)
    {
        struct Case {
            char const* name;
            int status;
            std::string body;
            std::optional<store::Account> refreshed; // the second account.update, if any
            std::string error; // the refresh's error record, if any
            std::optional<std::string> session_after;
        };
        Case const cases[] = {
            { "200 with the user", 200, user_json,
                account(store::AccountStatus::LoggedIn, "u\"1", "a@b.c", "https://p/1.png"), "", "s-1" },
            { "201 without a picture", 201, R"({"id":"u2","email":"e","picture_url":null})",
                account(store::AccountStatus::LoggedIn, "u2", "e"), "", "s-1" },
            { "401", 401, "", account(store::AccountStatus::LoggedOut), "", std::nullopt },
            { "500", 500, "oops", std::nullopt,
                "Failed to refresh account data: Failed to fetch user me: status_code=500, message=oops", "s-1" },
            { "403", 403, "no", std::nullopt,
                "Failed to refresh account data: Failed to fetch user me: status_code=403, message=no", "s-1" },
            { "empty 200", 200, "", std::nullopt, "Failed to refresh account data: error decoding response body", "s-1" },
            // A user record is bounded far below the 64 MiB of other documents:
            // one past 1 MiB is refused before it is decoded or stored.
            { "a user record past 1 MiB", 200,
                R"({"id":"u3","email":")" + std::string(1024 * 1024, 'e') + R"(","picture_url":null})", std::nullopt,
                "Failed to refresh account data: Response body of 1048617 bytes announced, above the bound of 1048576 bytes",
                "s-1" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::CapturedLog log;
            AccountRig rig;
            rig.store_values({ "s-1", std::nullopt, std::nullopt, std::nullopt });
            rig.answer_me(c.status, c.body);
            rig.spawn();

            EXPECT_EQ(rig.next_account(), account(store::AccountStatus::Offline));
            if (c.refreshed)
                EXPECT_EQ(rig.next_account(), *c.refreshed);
            EXPECT_EQ(rig.barrier(), c.session_after);
            EXPECT_EQ(rig.seen(), std::vector<std::string> { "GET /protected/user/me cookie=zevrat-login-session=s-1" });
            if (c.error.empty())
                EXPECT_EQ(log.count("Failed to refresh account data"), 0u);
            else
                EXPECT_EQ(log.count(c.error), 1u) << fmt::format("{}", fmt::join(log.lines(), "\n"));

            auto stored = rig.stored_values();
            if (!c.refreshed) {
                // Unchanged, the clear session of an earlier version included.
                EXPECT_EQ(stored, (AccountValues { "s-1", std::nullopt, std::nullopt, std::nullopt }));
            } else if (c.refreshed->status == store::AccountStatus::LoggedOut) {
                EXPECT_EQ(stored, AccountValues {});
            } else {
                EXPECT_EQ(stored.id, c.refreshed->account_id);
                EXPECT_EQ(stored.email, c.refreshed->email);
                EXPECT_EQ(stored.picture_url, c.refreshed->picture_url);
                // Sealed now: no clear session anywhere in the file's rows
                // (a "-" is never part of the base64 text).
                ASSERT_TRUE(stored.session);
                auto opened = platform::SecretProtector::with_key(test_key()).unprotect(*stored.session);
                ASSERT_TRUE(opened);
                EXPECT_EQ(opened->secret, "s-1");
                EXPECT_EQ(opened->form, platform::StoredForm::Protected);
                auto dump = rig.dumped();
                EXPECT_NE(dump.find("account_session|\"zvp1:"), std::string::npos) << dump;
                EXPECT_EQ(dump.find("s-1"), std::string::npos) << dump;
            }
        }
    }

    // The user's id is logged quoted, its quote escaped.
    TEST(AccountActor, LogsTheRefreshedUserQuoted)
    {
        test_support::CapturedLog log;
        AccountRig rig;
        rig.store_values({ "s1", "old", std::nullopt, std::nullopt });
        rig.spawn();
        rig.barrier();
        EXPECT_EQ(log.count(R"(INFO zevrat::process::main::runtime::actors::account: Refreshed account data for user: "u\"1")"), 1u)
            << fmt::format("{}", fmt::join(log.lines(), "\n"));
    }

    // A token login takes the session from the answer's cookie, refreshes
    // with it, and refreshes again 10 s, 30 s and 90 s after that refresh.
    TEST(AccountActor, LoginRefreshesNowAndAfterTenThirtyAndNinetySeconds)
    {
        AccountRig rig;
        auto handle = rig.spawn();
        auto authorized = rig.run(handle.authorize("tok"));
        ASSERT_TRUE(authorized);
        auto commands = rig.next_commands(4);
        ASSERT_EQ(commands.size(), 4u);
        auto const first = commands[0].second;
        std::vector<rt::Duration> offsets;
        for (auto const& [command, at] : commands) {
            auto const* update = command.kind.get_if<CommandKind::AccountUpdate>();
            ASSERT_TRUE(update);
            EXPECT_EQ(update->account.status, store::AccountStatus::LoggedIn);
            offsets.push_back(at - first);
        }
        EXPECT_EQ(offsets, (std::vector<rt::Duration> { 0s, 10s, 30s, 90s }));
        auto seen = rig.seen();
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(seen[0], R"(POST /auth/token-login cookie=- body={"token":"tok"})");
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], "GET /protected/user/me cookie=zevrat-login-session=fresh");
        EXPECT_EQ(rig.barrier(), "fresh");
        EXPECT_EQ(rig.stored_values().email, "a@b.c");
    }

    // A sign-in that fails is told with its reason, and the account stays
    // signed out: nothing but the notification reaches the store. One login
    // is refused with 401; the other meets a TLS server whose certificate no
    // authority we trust signed.
    TEST(AccountActor, AFailedSignInIsToldWithItsReason)
    {
        test_support::LocalHttpServer untrusted(test_support::LocalHttpServer::Tls::On);
        untrusted.server().Post("/auth/token-login", [](httplib::Request const&, httplib::Response& response) {
            response.status = 204;
            response.set_header("Set-Cookie", "zevrat-login-session=unseen");
        });
        untrusted.start();
        struct Case {
            char const* name;
            bool over_untrusted_tls;
            char const* reason;
        };
        Case const cases[] = {
            { "401", false,
                "The sign-in did not complete: Failed to login with token: the server refused the sign-in with status 401." },
            { "failing TLS", true, "certificate" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::CapturedLog log;
            AccountRig rig;
            rig.m_login_status = 401;
            if (c.over_untrusted_tls)
                rig.m_api_base = untrusted.base_url();
            auto handle = rig.spawn();
            ASSERT_TRUE(rig.run(handle.authorize("tok")));
            auto told = rig.next_commands(1);
            ASSERT_EQ(told.size(), 1u);
            auto const* created = told[0].first.kind.get_if<CommandKind::NotificationCreate>();
            ASSERT_TRUE(created) << told[0].first.kind.name();
            EXPECT_EQ(created->notification.title, "Sign-in failed");
            EXPECT_EQ(created->notification.kind, store::NotificationKind::Failure);
            ASSERT_TRUE(created->notification.description);
            EXPECT_NE(created->notification.description->find(c.reason), std::string::npos)
                << *created->notification.description;
            EXPECT_EQ(rig.barrier(), std::nullopt);
            EXPECT_EQ(log.count("Failed to handle account actor request: "), 1u);
            EXPECT_EQ(rig.stored_values(), AccountValues {});
        }
    }

    // A logout answered with an error status still drops the session: the
    // refresh that follows shows `LoggedOut` and empties the rows. Without a
    // session a logout only warns.
    TEST(AccountActor, LogoutDropsTheSessionOnAnyAnswer)
    {
        test_support::CapturedLog log;
        AccountRig rig;
        rig.store_values({ "s1", "u", "e", std::nullopt });
        auto handle = rig.spawn();
        EXPECT_EQ(rig.next_account()->status, store::AccountStatus::Offline);
        EXPECT_EQ(rig.next_account()->status, store::AccountStatus::LoggedIn);
        rig.seen();

        ASSERT_TRUE(rig.run(handle.logout()));
        EXPECT_EQ(rig.next_account(), account(store::AccountStatus::LoggedOut));
        EXPECT_EQ(rig.barrier(), std::nullopt);
        EXPECT_EQ(rig.seen(), std::vector<std::string> { "POST /auth/logout cookie=zevrat-login-session=s1" });
        EXPECT_EQ(rig.stored_values(), AccountValues {});

        ASSERT_TRUE(rig.run(handle.logout()));
        rig.barrier();
        EXPECT_TRUE(rig.seen().empty());
        EXPECT_EQ(log.count("WARN zevrat::process::main::runtime::actors::account: Requested logout but no session found"), 1u);
    }

    // While a send runs a second is refused and told; once it has ended the
    // next is accepted. Nobody is logged in: the sends' clients hold no session.
    TEST(AccountActor, OneFeedbackSendAtATime)
    {
        test_support::CapturedLog log;
        AccountRig rig;
        auto handle = rig.spawn();
        auto task = [](AccountActorHandle handle, AccountRig* rig) -> asio::awaitable<void> {
            FeedbackReport report;
            EXPECT_TRUE(co_await handle.send_feedback(report));
            auto session = co_await rig->m_sends_started.recv();
            EXPECT_TRUE(session && !*session);
            // Refused while the first runs, and told. The refresh behind it
            // (logged out: one account.update) shows that the actor has
            // handled it.
            EXPECT_TRUE(co_await handle.send_feedback(report));
            EXPECT_TRUE(co_await handle.refresh_data());
            auto told = co_await rig->m_queued.recv();
            auto const* created = told ? told->kind.get_if<CommandKind::NotificationCreate>() : nullptr;
            EXPECT_TRUE(created && created->notification.title == "A feedback report is already being sent");
            auto refreshed = co_await rig->m_queued.recv();
            EXPECT_TRUE(refreshed && refreshed->kind.get_if<CommandKind::AccountUpdate>());
            rig->m_release.try_send(true);
            EXPECT_TRUE(co_await rig->m_sends_ended.recv());
        };
        rig.run(task(handle, &rig));
        EXPECT_EQ(log.count("WARN zevrat::process::main::runtime::actors::account: Feedback reporting is already in progress, skipping"), 1u);
        EXPECT_EQ(rig.barrier(), std::nullopt);
        EXPECT_EQ(log.count("Feedback reporting is already in progress, skipping"), 1u);
    }

    // The actor's feedback request reaches the real send with the session
    // it holds; a 401 to the report ends in `Failure` "Unauthorized" and
    // leaves the account as it was.
    TEST(AccountActor, FeedbackGoesOutWithTheActorsSession)
    {
        AccountRig rig;
        rig.m_real_feedback = true;
        rig.store_values({ "s1", std::nullopt, std::nullopt, std::nullopt });
        auto handle = rig.spawn();
        EXPECT_EQ(rig.next_account()->status, store::AccountStatus::Offline);
        EXPECT_EQ(rig.next_account()->status, store::AccountStatus::LoggedIn);
        rig.seen();

        FeedbackReport report;
        report.description = "it broke";
        ASSERT_TRUE(rig.run(handle.send_feedback(std::move(report))));
        std::vector<store::FeedbackReportingStatus> statuses;
        for (auto const& [command, at] : rig.next_commands(2)) {
            auto const* update = command.kind.get_if<CommandKind::FeedbackReportingStatusUpdate>();
            ASSERT_TRUE(update && update->status);
            statuses.push_back(*update->status);
        }
        EXPECT_EQ(statuses,
            (std::vector<store::FeedbackReportingStatus> { store::FeedbackReportingStatus::Pending { 0.1 },
                store::FeedbackReportingStatus::Failure { "Unauthorized" } }));
        EXPECT_EQ(rig.seen(), std::vector<std::string> { "POST /feedback/report cookie=zevrat-login-session=s1" });
        EXPECT_EQ(rig.stored_values().id, "u\"1");
    }

}
}
