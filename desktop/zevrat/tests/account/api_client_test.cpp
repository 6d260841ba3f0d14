/*
 * Runs the API client against HTTP servers on the local machine and checks the helpers that build
 * its addresses. In the request tests a server's handler notes each request in a Seen, run drives
 * the client's coroutine to its end, and the test then compares the result, the client's session
 * and the noted lines. Handlers are registered before start(), and the base URL is read after it.
 * The address tests need no server: they change environment variables and compare strings.
 */
#include "api/client.hpp"
#include "api/urls.hpp"

#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace zevrat::api {
namespace {

    using test_support::LocalHttpServer;

    // Blocks the calling thread until the coroutine finishes, so a test can read the result, the
    // session and the recorded requests straight afterwards.
    template<typename T> T run(asio::awaitable<T> task)
    {
        return test_support::current_thread()->block_on(std::move(task));
    }

    // Passes the base in directly, so tests using this don't depend on ZEVRAT_API_BASE_URL. With
    // no session the client sends no Cookie header.
    ApiClient client_for(std::string base, std::optional<std::string> session = std::nullopt)
    {
        return ApiClient(std::move(base), std::move(session), net::ClientOptions {});
    }

    // What the server was sent, for the tests to read once the call is over.
    struct Seen {
        // Handlers run on the server's threads while the test thread reads, so both add and take
        // hold this lock around lines.
        std::mutex mutex;
        std::vector<std::string> lines;
        void add(httplib::Request const& request)
        {
            // An absent header is written as "-", because get_header_value would give an empty
            // string for it and hide the difference from a header sent empty.
            auto header = [&](char const* name) {
                return request.has_header(name) ? request.get_header_value(name) : std::string("-");
            };
            std::lock_guard lock(mutex);
            lines.push_back(request.method + " " + request.path + " cookie=" + header("Cookie")
                + " type=" + header("Content-Type") + " body=" + request.body);
        }
        // Hands over the lines and leaves the list empty, so each call covers only the requests
        // since the previous one. An empty result shows that nothing reached the handler.
        std::vector<std::string> take()
        {
            std::lock_guard lock(mutex);
            return std::exchange(lines, {});
        }
    };

    TEST(ApiClient, ReadsTheSessionFromTheFirstSetCookie)
    {
        struct Case {
            char const* name;
            std::optional<std::string_view> set_cookie;
            std::string expected; // the session, or "error: " and the message
        };
        // The value runs from after "zevrat-login-session=" to the next ";", the next occurrence
        // of that name, or the end: "abczevrat-login-session=def" gives "abc". A tab is accepted,
        // but 0x01 and bytes above 0x7f are errors.
        Case const cases[] = {
            { "attributes after the value", "zevrat-login-session=abc; Path=/; HttpOnly", "abc" },
            { "another cookie first", "other=1; zevrat-login-session=abc; Secure", "abc" },
            { "directly followed by ;", "zevrat-login-session=; Path=/", "" },
            { "up to a second occurrence", "zevrat-login-session=abczevrat-login-session=def", "abc" },
            { "to the end", "zevrat-login-session=a b\tc", "a b\tc" },
            { "another cookie only", "other=1; Path=/", "error: No session cookie found" },
            { "no Set-Cookie", std::nullopt, "error: No session cookie found" },
            { "a byte above ASCII", "zevrat-login-session=\xc3\xa9", "error: Set-Cookie header is not visible ASCII" },
            { "a control byte", "zevrat-login-session=a\x01", "error: Set-Cookie header is not visible ASCII" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto session = session_from_set_cookie(c.set_cookie);
            // Tests whether there is a result, not whether it has text: an empty session is a
            // success and compares equal to "".
            EXPECT_EQ(session ? *session : "error: " + session.error().to_string(), c.expected);
        }
    }

    TEST(ApiClient, LogsInWithATokenByTheAnswersStatusAndCookie)
    {
        LocalHttpServer http;
        Seen seen;
        struct Answer {
            int status;
            std::vector<std::string> set_cookies;
        };
        // Each case has a base of its own: /<case>/auth/token-login.
        std::vector<Answer> const answers = {
            { 204, { "zevrat-login-session=s1; Path=/; HttpOnly" } },
            { 200, { "other=1", "zevrat-login-session=s2" } },
            { 401, { "zevrat-login-session=s3" } },
            { 200, {} },
        };
        // The number in the path picks the answer: /2/auth/token-login gets status 401 with the s3
        // cookie. Each set_header call adds another Set-Cookie header, so the order in set_cookies
        // is the order sent.
        http.server().Post(
            R"(/(\d+)/auth/token-login)", [&](httplib::Request const& request, httplib::Response& response) {
                seen.add(request);
                auto const& answer = answers.at(std::stoul(request.matches[1]));
                response.status = answer.status;
                for (auto const& cookie : answer.set_cookies)
                    response.set_header("Set-Cookie", cookie);
            });
        http.start();

        struct Case {
            char const* name;
            std::optional<std::string> expected_error;
            std::optional<std::string> expected_session;
        };
        // Entries pair with answers by index, so both lists must keep the same order. The 401 case
        // also carries a cookie, and "before" as its session shows that a refused login doesn't
        // store it.
        Case const cases[] = {
            { "204 with the cookie", std::nullopt, "s1" },
            { "the cookie only in the second header", "No session cookie found", "before" },
            { "401", "Failed to login with token: the server refused the sign-in with status 401", "before" },
            { "no Set-Cookie", "No session cookie found", "before" },
        };
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            auto const& c = cases[i];
            SCOPED_TRACE(c.name);
            // Starting with a session makes a failed login that keeps it distinguishable from one
            // that clears it, and shows that the old cookie goes out with the login request.
            auto client = client_for(http.base_url() + "/" + std::to_string(i), "before");
            // The quote in the token checks JSON escaping: t"1 must arrive as {"token":"t\"1"}.
            auto result = run(client.login_with_token("t\"1"));
            EXPECT_EQ(result ? std::nullopt : std::optional(result.error().to_string()), c.expected_error);
            EXPECT_EQ(client.session(), c.expected_session);
            EXPECT_EQ(seen.take(),
                std::vector<std::string> { "POST /" + std::to_string(i)
                    + R"(/auth/token-login cookie=zevrat-login-session=before type=application/json body={"token":"t\"1"})" });
        }
    }

    // An https API that sends the token login on to plain http elsewhere:
    // the login fails and the other server is sent nothing.
    TEST(ApiClient, TokenLoginIsNotSentOnByARedirect)
    {
        LocalHttpServer elsewhere;
        Seen seen;
        // Accepts a POST to any path and answers like a successful login, so a client that
        // followed the redirect would end up with the session "stolen" and a recorded request.
        elsewhere.server().Post(R"(/.*)", [&](httplib::Request const& request, httplib::Response& response) {
            seen.add(request);
            response.status = 204;
            response.set_header("Set-Cookie", "zevrat-login-session=stolen");
        });
        elsewhere.start();
        LocalHttpServer api(LocalHttpServer::Tls::On);
        auto to = elsewhere.base_url() + "/auth/token-login";
        // A 307 asks the client to repeat the same method and body, so following it would pass the
        // token on.
        api.server().Post("/auth/token-login",
            [to](httplib::Request const&, httplib::Response& response) { response.set_redirect(to, 307); });
        api.start();
        // The server's own CA file lets the TLS connection succeed, so the failure comes from the
        // redirect and not from the certificate.
        ApiClient client(api.base_url(), std::nullopt, net::ClientOptions { .ca_file = api.ca_file() });
        auto result = run(client.login_with_token("secret"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Redirect from https to http refused");
        EXPECT_EQ(client.session(), std::nullopt);
        EXPECT_TRUE(seen.take().empty());
    }

    TEST(ApiClient, LogoutClearsTheSessionOnAnyAnswer)
    {
        LocalHttpServer http;
        Seen seen;
        http.server().Post("/auth/logout", [&](httplib::Request const& request, httplib::Response& response) {
            seen.add(request);
            response.status = 500;
        });
        http.start();
        auto client = client_for(http.base_url(), "abc");
        // Logout reports success even though the server answers 500; having an answer is what
        // counts.
        ASSERT_TRUE(run(client.logout()));
        EXPECT_EQ(client.session(), std::nullopt);
        EXPECT_EQ(
            seen.take(), std::vector<std::string> { "POST /auth/logout cookie=zevrat-login-session=abc type=- body=" });

        // No answer: the session stays.
        int closed_port = 0;
        {
            // Started only to obtain a port number. The server is destroyed at the end of the
            // block, so nothing listens there when the client connects.
            LocalHttpServer gone;
            gone.start();
            closed_port = gone.port();
        }
        auto unanswered = client_for("http://127.0.0.1:" + std::to_string(closed_port), "abc");
        auto result = run(unanswered.logout());
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().to_string().starts_with("Couldn't connect to server")) << result.error().to_string();
        EXPECT_EQ(unanswered.session(), "abc");
    }

    TEST(ApiClient, BuildsRequestsFromTheBaseAsGiven)
    {
        LocalHttpServer http;
        Seen seen;
        // The pattern matches any path, so the double slash is recorded as sent and not turned
        // into a 404.
        http.server().Get(".*", [&](httplib::Request const& request, httplib::Response& response) {
            seen.add(request);
            response.set_content("{}", "application/json");
        });
        http.start();

        // A trailing slash on the base is kept: the path starts with "//".
        auto slashed = run(client_for(http.base_url() + "/", "abc").get("/protected/user/me"));
        ASSERT_TRUE(slashed) << slashed.error().to_string();
        EXPECT_EQ(slashed->body, "{}");
        // The temporary client lives until the end of the full expression, so it outlasts the
        // coroutine that run drives.
        auto without_session = run(client_for(http.base_url()).get("/protected/user/me"));
        ASSERT_TRUE(without_session);
        EXPECT_EQ(seen.take(),
            (std::vector<std::string> { "GET //protected/user/me cookie=zevrat-login-session=abc type=- body=",
                "GET /protected/user/me cookie=- type=- body=" }));

        // A session that would break the header is refused before sending.
        auto injected = run(client_for(http.base_url(), "abc\r\nX-Admin: 1").get("/protected/user/me"));
        // Sent as it is, the line break in the session would end the Cookie header and add X-Admin
        // as a header of its own.
        ASSERT_FALSE(injected);
        EXPECT_EQ(injected.error().to_string(), "Invalid value for header Cookie");

        test_support::ScopedEnvironment environment;
        environment.set("ZEVRAT_API_BASE_URL", "");
        // Without a base argument the client takes it from the environment. A variable set to
        // empty counts as set, so the request URL is just "/protected/user/me", with no scheme or
        // host.
        ApiClient empty(std::nullopt);
        EXPECT_EQ(empty.base_url(), "");
        auto malformed = run(empty.get("/protected/user/me"));
        ASSERT_FALSE(malformed);
        EXPECT_TRUE(malformed.error().to_string().starts_with("URL using bad/illegal format"))
            << malformed.error().to_string();
        // The list was emptied by the take above, so this covers both the refused session and the
        // malformed URL.
        EXPECT_TRUE(seen.take().empty());
    }

    TEST(ApiUrls, ReadTheEnvironmentAtEachCall)
    {
        struct Case {
            char const* name;
            std::optional<std::string> value;
            std::string expected;
        };
        // Only an unset variable or one that isn't valid UTF-8 falls back to the default. Any
        // other value is used as it stands, with its spaces and trailing slash.
        Case const cases[] = {
            { "unset", std::nullopt, "https://api.zevrat.invalid" },
            { "set, used unchanged", " http://127.0.0.1:1/ ", " http://127.0.0.1:1/ " },
            { "empty", "", "" },
            { "not UTF-8", "http://\xff", "https://api.zevrat.invalid" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::ScopedEnvironment environment;
            if (c.value)
                environment.set("ZEVRAT_API_BASE_URL", *c.value);
            else
                ::unsetenv("ZEVRAT_API_BASE_URL");
            EXPECT_EQ(api_base_url(), c.expected);
            EXPECT_EQ(ApiClient(std::nullopt).base_url(), c.expected);
        }
        test_support::ScopedEnvironment environment;
        environment.set("ZEVRAT_SITE_BASE_URL", "http://site.test");
        EXPECT_EQ(site_base_url(), "http://site.test");
        environment.set("ZEVRAT_ACCOUNTS_BASE_URL", "https://accounts.test");
        // Comparing with the result for the current scope lets this pass whichever scope the tests
        // run in.
        EXPECT_EQ(
            accounts_login_url(), accounts_login_url_for(execution_scope::execution_scope(), "https://accounts.test"));
    }

    TEST(ApiUrls, BuildsTheSignInAddressPerScope)
    {
        using execution_scope::ExecutionScope;
        struct Case {
            ExecutionScope scope;
            std::string expected;
        };
        // Only Dev adds "?env=dev" to the redirect target. It is added before encoding, so its "?"
        // and "=" appear as %3F and %3D and stay part of the redirectUrl value.
        Case const cases[] = {
            { ExecutionScope::Prod,
                "https://accounts.test/sign-in?redirectUrl=https%3A%2F%2Faccounts.test%2Fauthorize-desktop" },
            { ExecutionScope::Sidekick,
                "https://accounts.test/sign-in?redirectUrl=https%3A%2F%2Faccounts.test%2Fauthorize-desktop" },
            { ExecutionScope::Dev,
                "https://accounts.test/sign-in?redirectUrl="
                "https%3A%2F%2Faccounts.test%2Fauthorize-desktop%3Fenv%3Ddev" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(execution_scope::to_string(c.scope));
            EXPECT_EQ(accounts_login_url_for(c.scope, "https://accounts.test"), c.expected);
        }
        // Form encoding turns a space into "+" and keeps "*", "-", "." and "_", but escapes "~".
        // Other characters are escaped byte by byte, so é becomes %C3%A9.
        EXPECT_EQ(form_urlencode("a b*-._~é/:?=&+"), "a+b*-._%7E%C3%A9%2F%3A%3F%3D%26%2B");
    }

}
}
