// What a started `zevrat main` says to our web services, all served by one
// local TLS server that only the test's CA vouches for: in `prod` the
// analytics batch with the start event, the account refresh with the stored
// session, and the release document about 4 s after start; in `dev` no
// analytics batch.

#include "../main/fixture.hpp"

#include <zevrat/platform/secret_protector.hpp>
#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store_persistence/key_value.hpp>
#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/shell.hpp>

#include <condition_variable>
#include <mutex>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;

    struct Request {
        std::string line; // method, path and the cookie
        std::string body;
        Clock::time_point at;
    };

    class MainWeb : public ::testing::Test {
    protected:
        void SetUp() override
        {
            auto record = [this](httplib::Request const& request, httplib::Response& response) {
                {
                    std::lock_guard lock(m_mutex);
                    auto cookie = request.has_header("Cookie") ? request.get_header_value("Cookie") : "-";
                    m_requests.push_back({ request.method + " " + request.path + " cookie=" + cookie, request.body, Clock::now() });
                }
                m_changed.notify_all();
                if (request.path == "/current-release")
                    response.set_content(R"({"alpha":"0.0.1","beta":"0.0.1","stable":"0.0.1"})", "application/json");
                else if (request.path == "/protected/user/me")
                    response.set_content(R"({"id":"u1","email":"a@b.c"})", "application/json");
                else
                    response.set_content("{}", "application/json");
            };
            m_server.server().Get(".*", record);
            m_server.server().Post(".*", record);
            m_server.start();
        }

        std::map<std::string, std::string> env(std::string scope) const
        {
            auto base = m_server.base_url();
            return with_display(m_home.environment({
                { "ZEVRAT_EXECUTION_SCOPE", scope },
                { "ZEVRAT_TLS_CA_FILE", m_server.ca_file().string() },
                { "ZEVRAT_API_BASE_URL", base },
                { "ZEVRAT_SITE_BASE_URL", base },
                { "ZEVRAT_ANALYTICS_ENDPOINT", base + "/batch/" },
                { "ZEVRAT_ANALYTICS_API_KEY", "test-key" },
            }));
        }

        fs::path runtime_dir() const { return m_home.path() / "data" / "zevrat"; }

        // A session sealed as the application seals it, in the user's
        // `account.db`.
        void store_session(std::string const& session)
        {
            fs::create_directories(runtime_dir());
            auto protector = platform::SecretProtector::create(runtime_dir());
            ASSERT_TRUE(protector) << protector.error().to_string();
            auto sealed = protector->protect(session);
            ASSERT_TRUE(sealed);
            auto database = sqlite_manager::SqliteManager::open(
                runtime_dir() / "account.db", store_persistence::account_migrations());
            ASSERT_TRUE(database) << database.error().to_string();
            ASSERT_TRUE(store_persistence::AccountStore::replace_session(
                *database, { *sealed, "u1", "a@b.c", std::nullopt }));
        }

        // The first request whose line starts with `prefix`, waiting up to
        // `limit` for it.
        std::optional<Request> wait_for(std::string const& prefix, std::chrono::seconds limit = 60s)
        {
            std::unique_lock lock(m_mutex);
            std::optional<Request> found;
            m_changed.wait_for(lock, limit, [&] {
                for (auto const& request : m_requests) {
                    if (request.line.starts_with(prefix)) {
                        found = request;
                        return true;
                    }
                }
                return false;
            });
            return found;
        }

        std::vector<std::string> lines()
        {
            std::lock_guard lock(m_mutex);
            std::vector<std::string> out;
            for (auto const& request : m_requests)
                out.push_back(request.line);
            return out;
        }

        test_support::TempHome m_home;
        test_support::LocalHttpServer m_server { test_support::LocalHttpServer::Tls::On };
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::vector<Request> m_requests;
    };

    TEST_F(MainWeb, ProdSendsTheStartEventRefreshesTheAccountAndChecksForUpdates)
    {
        store_session("sess-1");
        auto started = Clock::now();
        Child main({ "main" }, env("prod"));

        auto me = wait_for("GET /protected/user/me");
        ASSERT_TRUE(me) << main.printed();
        EXPECT_EQ(me->line, "GET /protected/user/me cookie=zevrat-login-session=sess-1");

        auto batch = wait_for("POST /batch/");
        ASSERT_TRUE(batch) << main.printed();
        EXPECT_NE(batch->body.find(R"("event":"desktop.app.started")"), std::string::npos) << batch->body;
        EXPECT_NE(batch->body.find(R"("api_key":"test-key")"), std::string::npos) << batch->body;

        auto release = wait_for("GET /current-release");
        ASSERT_TRUE(release) << main.printed();
        // Not before 4 s from the process's start; the rest is the start-up
        // of a sanitized build on a busy machine.
        EXPECT_GE(release->at - started, 4s);
        EXPECT_LT(release->at - started, 40s);

        ASSERT_TRUE(main.wait_for("Refreshed account data for user: \"u1\"")) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
        // The refreshed rows are sealed again: no clear session in the file.
        auto dump = test_support::run_shell(
            "sqlite3 " + (runtime_dir() / "account.db").string() + " 'SELECT key, value FROM account_values'");
        EXPECT_NE(dump.find("account_session|\"zvp1:"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("sess-1"), std::string::npos) << dump;
        EXPECT_EQ(main.printed().find("sess-1"), std::string::npos) << main.printed();
    }

    TEST_F(MainWeb, DevPostsNoAnalyticsBatch)
    {
        Child main({ "main" }, env("dev"));
        // The release check comes 4 s after start; by then a batch would have
        // gone out (the sender flushes every second).
        ASSERT_TRUE(wait_for("GET /current-release")) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
        EXPECT_EQ(lines(), std::vector<std::string> { "GET /current-release cookie=-" });
    }

}
}
