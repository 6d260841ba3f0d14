/*
 * Runs HttpClient against HTTP and HTTPS servers started inside the test process, so what is
 * checked is what crossed a real connection or was refused before it could. Each test registers
 * its routes on a LocalHttpServer before starting it, builds a client, sends requests and compares
 * the Result: either the response, or the wording of the error, which the tests thereby hold
 * fixed. Handlers run on the server's side while the test waits for the answer, so the counts they
 * keep sit behind a mutex or in an atomic. Many tests walk a table of cases with one shared
 * client, and SCOPED_TRACE names the failing row.
 */
#include <zevrat/net/http_client.hpp>

#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace zevrat::net {
namespace {

    using test_support::LocalHttpServer;

    // Uses default options throughout: callers set redirect limits, timeouts and body bounds on
    // each request instead. Tests that need a certificate authority create their own client.
    HttpClient plain_client()
    {
        return HttpClient::create(ClientOptions {}).value();
    }

    // Answers with what it was sent: method, content type (or "-"), cookie
    // (or "-") and body, one a line.
    void serve_echo(httplib::Server& server)
    {
        // Captures nothing, so it can be copied into three routes and called long after serve_echo
        // has returned.
        auto echo = [](httplib::Request const& request, httplib::Response& response) {
            // The dash tells a missing header from one that was sent with an empty value.
            auto header = [&](char const* name) {
                return request.has_header(name) ? request.get_header_value(name) : std::string("-");
            };
            // The body comes last because it may hold line breaks itself. A bare POST yields
            // "POST\n-\n-\n", with nothing after the last break.
            response.set_content(
                request.method + "\n" + header("Content-Type") + "\n" + header("Cookie") + "\n" + request.body,
                "text/plain");
        };
        server.Get("/echo", echo);
        server.Post("/echo", echo);
        server.Put("/echo", echo);
    }

    TEST(HttpClient, SendsMethodHeadersAndBodiesAsGiven)
    {
        LocalHttpServer http;
        serve_echo(http.server());
        http.start();
        test_support::TempDir dir;
        // 300003 bytes in all. The marker at the end makes a lost tail show up in the comparison,
        // which a run of equal letters would make harder to see.
        test_support::write_file(dir / "upload.bin", std::string(300000, 'z') + "end");

        struct Case {
            char const* name;
            Method method;
            std::vector<Header> headers;
            Body body;
            std::string expected;
        };
        Case const cases[] = {
            { "GET with a cookie", Method::Get, { { "Cookie", "zevrat-login-session=abc" } }, {},
                "GET\n-\nzevrat-login-session=abc\n" },
            // curl would add a form content type to a POST of its own accord.
            { "POST without a body sends no content type", Method::Post, {}, {}, "POST\n-\n-\n" },
            { "POST of JSON", Method::Post, { { "Content-Type", "application/json" } }, std::string(R"({"token":"t"})"),
                "POST\napplication/json\n-\n{\"token\":\"t\"}" },
            { "PUT of a file, streamed", Method::Put, {}, FileBody { dir / "upload.bin" },
                "PUT\n-\n-\n" + std::string(300000, 'z') + "end" },
        };
        // One client serves every row, so state left over from an earlier request would show. The
        // PUT follows the JSON POST and must still echo "-" for its content type.
        auto client = plain_client();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            Request request;
            request.method = c.method;
            request.url = http.base_url() + "/echo";
            request.headers = c.headers;
            request.body = c.body;
            auto response = client.send_blocking(request);
            // ASSERT leaves the test on failure, so the lines below never read a response out of a
            // Result that holds an error.
            ASSERT_TRUE(response) << response.error().to_string();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, c.expected);
        }
    }

    // Callers read Set-Cookie by the first header of the name, in any case:
    // every header of the final response is kept, in order.
    TEST(HttpClient, KeepsEveryResponseHeaderInOrder)
    {
        LocalHttpServer http;
        http.server().Post("/login", [](httplib::Request const&, httplib::Response& response) {
            response.status = 204;
            // In httplib set_header adds a header and does not replace one of the same name, so
            // two Set-Cookie lines go out, in this order.
            response.set_header("Set-Cookie", "other=1; Path=/");
            response.set_header("Set-Cookie", "zevrat-login-session=s; HttpOnly");
        });
        http.start();
        // The client is a temporary, gone at the end of this statement, while the response is read
        // afterwards: the response must not depend on the client still being there.
        auto response = plain_client().send_blocking({ .method = Method::Post, .url = http.base_url() + "/login" });
        ASSERT_TRUE(response) << response.error().to_string();
        EXPECT_EQ(response->status, 204);
        // The handler wrote "Set-Cookie"; the lookups here use lower case and then upper case to
        // show that case does not matter. With two matches, header gives the first.
        EXPECT_EQ(response->header("set-cookie"), "other=1; Path=/");
        EXPECT_EQ(response->headers_named("SET-COOKIE"),
            (std::vector<std::string_view> { "other=1; Path=/", "zevrat-login-session=s; HttpOnly" }));
        // A missing header is nullopt, not an empty string, so callers can tell the two apart.
        EXPECT_EQ(response->header("X-Missing"), std::nullopt);
    }

    TEST(HttpClient, FollowsRedirectsOnlyToTheWebsSchemes)
    {
        LocalHttpServer http;
        serve_echo(http.server());
        auto& server = http.server();
        // Without a status set_redirect answers 302, which the unfollowed request below relies on.
        // The page has a body of its own so that the followed request would show if it leaked into
        // the final one.
        server.Get("/moved", [](httplib::Request const&, httplib::Response& response) {
            response.set_redirect("/final");
            response.set_content("redirect page", "text/plain");
        });
        server.Get("/final", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("X-Final", "yes");
            response.set_content("final", "text/plain");
        });
        // A 307 obliges the client to repeat the method and the body, unlike a 302 or 303, after
        // which a POST commonly becomes a GET. The echo route shows what was repeated.
        server.Post(
            "/keep", [](httplib::Request const&, httplib::Response& response) { response.set_redirect("/echo", 307); });
        // Redirects to itself, so only the client's own limit can end the request.
        server.Get("/loop", [](httplib::Request const&, httplib::Response& response) { response.set_redirect("/loop"); });
        server.Get("/to-file",
            [](httplib::Request const&, httplib::Response& response) { response.set_redirect("file:///etc/passwd"); });
        http.start();
        auto client = plain_client();

        auto followed = client.send_blocking({ .url = http.base_url() + "/moved" });
        ASSERT_TRUE(followed) << followed.error().to_string();
        EXPECT_EQ(followed->status, 200);
        EXPECT_EQ(followed->body, "final");
        // The response reports the address it finally came from, not the one that was asked for.
        EXPECT_EQ(followed->url, http.base_url() + "/final");
        // Only the final response's headers remain.
        EXPECT_EQ(followed->header("Location"), std::nullopt);
        EXPECT_EQ(followed->header("X-Final"), "yes");

        auto kept = client.send_blocking({ .method = Method::Post,
            .url = http.base_url() + "/keep",
            .headers = { { "Content-Type", "text/plain" } },
            .body = std::string("again") });
        ASSERT_TRUE(kept) << kept.error().to_string();
        // The method, the caller's content type and the body all survive the 307 within one
        // origin.
        EXPECT_EQ(kept->body, "POST\ntext/plain\n-\nagain");

        // A limit of zero means redirects are not followed, and the 302 itself is returned as a
        // success with its Location. Any limit above zero that runs out is an error instead, as
        // the loop below shows with 3.
        auto unfollowed = client.send_blocking({ .url = http.base_url() + "/moved", .max_redirects = 0 });
        ASSERT_TRUE(unfollowed) << unfollowed.error().to_string();
        EXPECT_EQ(unfollowed->status, 302);
        EXPECT_EQ(unfollowed->header("Location"), "/final");

        auto looped = client.send_blocking({ .url = http.base_url() + "/loop", .max_redirects = 3 });
        ASSERT_FALSE(looped);
        EXPECT_EQ(looped.error().to_string(), "Number of redirects hit maximum amount (3)");

        // The file scheme has to be refused both as a redirect target and as the address first
        // asked for, since each is a separate way in. The explicit std::string gives both list
        // elements one type, which the loop needs to deduce the list.
        for (auto const& url : { http.base_url() + "/to-file", std::string("file:///etc/passwd") }) {
            SCOPED_TRACE(url);
            auto refused = client.send_blocking({ .url = url });
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().to_string().find("Unsupported protocol"), std::string::npos)
                << refused.error().to_string();
        }
    }

    // What a second server was sent: the requests that reached it, and the
    // headers of the last one.
    struct Witness {
        // Held by record for its whole update, since httplib may run handlers on several threads
        // at once. It keeps the count and the text in step.
        std::mutex mutex;
        int requests = 0;
        std::string last;

        void serve(httplib::Server& server)
        {
            // Captures this, so the Witness must be alive whenever a request can reach the server.
            auto record = [this](httplib::Request const& request, httplib::Response& response) {
                std::lock_guard lock(mutex);
                ++requests;
                // Assigns before the loop appends, so only the latest request is kept. The header
                // names come in a fixed order, which lets a test compare the whole line as one
                // string.
                last = request.method + " " + request.path;
                for (auto const* name : { "Authorization", "Cookie", "Accept" })
                    last += std::string(" ") + name + "=" + (request.has_header(name) ? request.get_header_value(name) : "-");
                last += " body=" + request.body;
                response.set_content("second", "text/plain");
            };
            // Matches any path, so a redirect that gets through is counted wherever it points, for
            // each of the three methods the test sends.
            server.Get(R"(/.*)", record);
            server.Post(R"(/.*)", record);
            server.Put(R"(/.*)", record);
        }
        int count()
        {
            std::lock_guard lock(mutex);
            return requests;
        }
    };

    // An https server answering every request with a redirect of the status
    // and to the address its query names. No redirect leaves https, takes a
    // body or the caller's headers to another origin, or reaches another
    // origin at all unless the request allows it.
    TEST(HttpClient, RedirectsNeverDowngradeOrCarryABodyToAnotherOrigin)
    {
        LocalHttpServer first(LocalHttpServer::Tls::On);
        auto redirect = [](httplib::Request const& request, httplib::Response& response) {
            // Both parameters must be in the query: std::stoi throws on text that does not begin
            // with a number.
            response.set_redirect(request.get_param_value("to"), std::stoi(request.get_param_value("status")));
        };
        first.server().Get("/redirect", redirect);
        first.server().Post("/redirect", redirect);
        first.server().Put("/redirect", redirect);
        first.start();
        LocalHttpServer plain;
        Witness plain_seen;
        plain_seen.serve(plain.server());
        plain.start();
        LocalHttpServer other(LocalHttpServer::Tls::On);
        Witness other_seen;
        other_seen.serve(other.server());
        other.start();
        test_support::TempDir dir;
        // One bundle with the authorities of both https servers. If the second were not trusted, a
        // request to it would fail on its certificate, and the test would no longer show that the
        // redirect rules stopped it.
        test_support::write_file(dir / "ca.pem",
            test_support::read_file(first.ca_file()) + test_support::read_file(other.ca_file()));
        test_support::write_file(dir / "logs.zip", "archive");
        auto client = HttpClient::create(ClientOptions { .ca_file = dir / "ca.pem" }).value();

        // Two credentials and one harmless header. The followed GET at the end must lose the first
        // two and keep the third, so dropping everything would fail as well.
        std::vector<Header> const secrets { { "Authorization", "Bearer t" }, { "Cookie", "session=s" },
            { "Accept", "application/json" } };
        struct Case {
            char const* name;
            Method method;
            Body body;
            int status;
            std::string to;
            Redirects redirects;
            std::string expected_error;
        };
        // Some rows break two rules at once, and so fix which message wins. The token login both
        // leaves https and carries a body, and the downgrade is reported. The report goes to an
        // origin not allowed and carries a body, and the origin is reported. The 303 row would go
        // on as a GET without a body, but is still refused because the original request had one.
        Case const cases[] = {
            { "a token login to plain http elsewhere", Method::Post, std::string(R"({"token":"t"})"), 307,
                plain.base_url() + "/auth/token-login", Redirects::AnyHttps, "Redirect from https to http refused" },
            { "an archive upload to another https host", Method::Put, FileBody { dir / "logs.zip" }, 307,
                other.base_url() + "/stolen.zip", Redirects::AnyHttps,
                "Redirect of a request with a body to another origin refused" },
            { "a report to another host", Method::Post, std::string("{}"), 308, other.base_url() + "/report",
                Redirects::SameOrigin, "Redirect to another origin refused" },
            { "a POST turned into a GET elsewhere", Method::Post, std::string("{}"), 303, other.base_url() + "/x",
                Redirects::AnyHttps, "Redirect of a request with a body to another origin refused" },
            { "a document to plain http elsewhere", Method::Get, {}, 302, plain.base_url() + "/current-release",
                Redirects::AnyHttps, "Redirect from https to http refused" },
            { "a document to another https host, not allowed", Method::Get, {}, 302,
                other.base_url() + "/current-release", Redirects::SameOrigin, "Redirect to another origin refused" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            Request request;
            request.method = c.method;
            // The target goes last and unescaped. That works because none of the addresses in the
            // table holds an ampersand, which would cut the parameter short.
            request.url = first.base_url() + "/redirect?status=" + std::to_string(c.status) + "&to=" + c.to;
            request.headers = secrets;
            request.body = c.body;
            request.redirects = c.redirects;
            auto response = client.send_blocking(request);
            // The streamed text is evaluated only when the assertion fails, which is when a
            // response exists to be printed.
            ASSERT_FALSE(response) << response->status << " " << response->body;
            EXPECT_EQ(response.error().to_string(), c.expected_error);
        }
        // An error alone would not prove that nothing was sent. These counts must be read before
        // the allowed GET below, which reaches the second server.
        EXPECT_EQ(plain_seen.count(), 0);
        EXPECT_EQ(other_seen.count(), 0);

        // Allowed, a GET goes on to another https origin, without the
        // caller's credentials.
        auto followed = client.send_blocking({ .url = first.base_url() + "/redirect?status=302&to=" + other.base_url() + "/doc",
            .headers = secrets,
            .redirects = Redirects::AnyHttps });
        ASSERT_TRUE(followed) << followed.error().to_string();
        EXPECT_EQ(followed->body, "second");
        EXPECT_EQ(followed->url, other.base_url() + "/doc");
        // The empty value after "body=" shows that the GET arrived without a body.
        EXPECT_EQ(other_seen.last, "GET /doc Authorization=- Cookie=- Accept=application/json body=");
    }

    TEST(HttpClient, RefusesControlBytesInHeadersBeforeSending)
    {
        LocalHttpServer http;
        // Atomic because the handler increments it on a server thread while the test reads it on
        // its own.
        std::atomic<int> requests = 0;
        http.server().Get("/", [&](httplib::Request const&, httplib::Response&) { ++requests; });
        http.start();
        struct Case {
            char const* name;
            Header header;
            std::string expected;
        };
        // Errors name the header but leave out its value, so a cookie does not end up in a
        // message. An unprintable byte in a name is written as text: the CR in "X\rY" becomes the
        // four characters \x0d. The NUL row passes a length of 3, since a plain literal would end
        // at the NUL and leave a valid "a".
        Case const cases[] = {
            { "CR LF in a value", { "Cookie", "zevrat-login-session=a\r\nX-Evil: 1" },
                "Invalid value for header Cookie" },
            { "LF alone", { "Cookie", "a\nb" }, "Invalid value for header Cookie" },
            { "NUL", { "X-Key", std::string("a\0b", 3) }, "Invalid value for header X-Key" },
            { "DEL", { "X-Key", "a\x7f" }, "Invalid value for header X-Key" },
            { "a name with a colon", { "X:Y", "1" }, "Invalid header name: X:Y" },
            { "a name with CR", { "X\rY", "1" }, "Invalid header name: X\\x0dY" },
            { "an empty name", { "", "1" }, "Invalid header name: " },
        };
        auto client = plain_client();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto response = client.send_blocking({ .url = http.base_url() + "/", .headers = { c.header } });
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().to_string(), c.expected);
        }
        // Checked before the allowed request, while zero still means that no refused header
        // reached the server.
        EXPECT_EQ(requests, 0);
        // A tab and bytes above ASCII are allowed in a value, and an empty
        // value is sent as one.
        auto allowed = client.send_blocking(
            { .url = http.base_url() + "/", .headers = { { "X-Key", "a\tb\xc3\xa9" }, { "X-Empty", "" } } });
        ASSERT_TRUE(allowed) << allowed.error().to_string();
        // Moving from 0 to 1 also shows that the route does count, so the zero above was not a
        // handler that never runs.
        EXPECT_EQ(requests, 1);
    }

    TEST(HttpClient, VerifiesPeersAgainstTheConfiguredAuthority)
    {
        LocalHttpServer https(LocalHttpServer::Tls::On);
        https.server().Get("/hello",
            [](httplib::Request const&, httplib::Response& response) { response.set_content("secure", "text/plain"); });
        https.start();
        Request const request { .url = https.base_url() + "/hello" };

        // Our private CA is in no system bundle: without the variable the
        // handshake fails.
        {
            // The block ends this object's life before the second environment is made, so the two
            // settings never overlap.
            test_support::ScopedEnvironment environment;
            environment.set("ZEVRAT_TLS_CA_FILE", "");
            auto refused = HttpClient::create().value().send_blocking(request);
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().to_string().find("certificate"), std::string::npos)
                << refused.error().to_string();
        }
        test_support::ScopedEnvironment environment;
        environment.set("ZEVRAT_TLS_CA_FILE", https.ca_file().string());
        // The client is created after the variable is set, and no authority is passed in its
        // options, so the variable is the only thing that differs from the refused attempt.
        auto trusted = HttpClient::create().value().send_blocking(request);
        ASSERT_TRUE(trusted) << trusted.error().to_string();
        EXPECT_EQ(trusted->body, "secure");
    }

    // A peer that stops sending fails the request by the injected bounds,
    // whether it stalls before its response or in the middle of the body.
    TEST(HttpClient, StalledServerTimesOut)
    {
        LocalHttpServer http;
        // A pointer that the lambdas copy. The content provider below runs after its handler has
        // returned, so it must not refer to anything local to that handler.
        auto* fixture = &http;
        // Holds the connection open without answering until the fixture stops, so the client's
        // bound is what ends the request and no sleep has to be guessed.
        http.server().Get(
            "/silent", [fixture](httplib::Request const&, httplib::Response&) { fixture->wait_until_stopping(); });
        http.server().Get("/trickle", [fixture](httplib::Request const&, httplib::Response& response) {
            // Announces 1000 bytes but delivers one. The first call, at offset 0, writes "x"; the
            // next comes at offset 1 and blocks, so the client is left waiting with 999 bytes
            // missing.
            response.set_content_provider(
                1000, "application/octet-stream", [fixture](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0)
                        return sink.write("x", 1);
                    fixture->wait_until_stopping();
                    return false;
                });
        });
        http.start();

        // Each of the two settings switches the other bound off, so a row can pass only through
        // the bound it names.
        Timeouts low_speed;
        low_speed.total = std::nullopt;
        low_speed.low_speed = LowSpeedLimit { 1, std::chrono::seconds(1) };
        Timeouts total;
        total.total = std::chrono::milliseconds(300);
        total.low_speed = std::nullopt;
        struct Case {
            char const* name;
            char const* path;
            Timeouts timeouts;
        };
        Case const cases[] = {
            { "no response, below 1 B/s", "/silent", low_speed },
            { "one byte, then nothing, below 1 B/s", "/trickle", low_speed },
            { "no response, total bound", "/silent", total },
            { "one byte, then nothing, total bound", "/trickle", total },
        };
        auto client = plain_client();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto response = client.send_blocking({ .url = http.base_url() + c.path, .timeouts = c.timeouts });
            ASSERT_FALSE(response);
            // Only the start is compared, because the text after it can carry details of the
            // individual transfer.
            EXPECT_TRUE(response.error().to_string().starts_with("Timeout was reached"))
                << response.error().to_string();
        }
    }

    TEST(HttpClient, StreamsADownloadToAFileWithProgress)
    {
        LocalHttpServer http;
        std::string payload;
        // A repeating alphabet rather than one letter, so swapped or missing pieces change the
        // content. The last index, 199999, leaves 7 when divided by 26, so the payload ends in
        // "h".
        for (int i = 0; i < 200000; ++i)
            payload += char('a' + i % 26);
        http.server().Get("/model.bin", [&](httplib::Request const&, httplib::Response& response) {
            response.set_content(payload, "application/octet-stream");
        });
        http.start();
        test_support::TempDir dir;
        auto file = FileSink::create(dir / "model.bin").value();
        std::vector<Progress> seen;
        auto response = plain_client().send_blocking({ .url = http.base_url() + "/model.bin",
            .timeouts = Timeouts::streaming(),
            .sink = file.sink(),
            .progress = [&](Progress const& progress) -> Result<void> {
                seen.push_back(progress);
                return {};
            } });
        ASSERT_TRUE(response) << response.error().to_string();
        // Comes before the file is read back, so the comparison below sees a finished file, and a
        // failure to finish is reported as such.
        ASSERT_TRUE(file.finish());
        EXPECT_EQ(response->status, 200);
        // With a sink the data goes there alone, and the response keeps its status and headers but
        // no body.
        EXPECT_EQ(response->body, "");
        EXPECT_EQ(file.written(), payload.size());
        EXPECT_EQ(test_support::read_file(dir / "model.bin"), payload);
        ASSERT_FALSE(seen.empty());
        // The last report must cover the whole payload. The total is known here because the server
        // announces the length.
        EXPECT_EQ(seen.back().received, payload.size());
        EXPECT_EQ(seen.back().total, payload.size());
        // Equal neighbours are accepted, since a report may come without new data; only a count
        // that falls back fails.
        EXPECT_TRUE(std::is_sorted(
            seen.begin(), seen.end(), [](Progress const& a, Progress const& b) { return a.received < b.received; }));
    }

    TEST(HttpClient, FailsWithoutAnAnswer)
    {
        LocalHttpServer http;
        // Sent with its length, so the client can refuse it before reading any of the body.
        http.server().Get("/big", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string(5000, 'b'), "text/plain");
        });
        // A cookie of 300 KB, above what the client reads of one header.
        http.server().Get("/cookie", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Set-Cookie", "session=" + std::string(300 * 1024, 'c'));
            response.set_content("ok", "text/plain");
        });
        // The same without a length: chunks of 1000 bytes.
        http.server().Get("/chunked", [](httplib::Request const&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                // Offsets 0 to 4000 give five chunks, and the call at 5000 ends the stream. A
                // bound of 4096 is therefore crossed in the fifth chunk, which the client can find
                // out only by counting.
                if (offset >= 5000) {
                    sink.done();
                    return true;
                }
                return sink.write(std::string(1000, 'b').data(), 1000);
            });
        });
        http.start();
        auto client = plain_client();
        rt::CancellationToken cancelled;
        // Cancelled before any request is made, so the row below shows that a request does not
        // start work under a token already cancelled.
        cancelled.cancel();
        // A port nobody listens on: the fixture's, once its server is gone.
        int closed_port = 0;
        {
            // The server has to start to be given a port; leaving the block destroys it, and the
            // number stays behind for the refused connection.
            LocalHttpServer gone;
            gone.start();
            closed_port = gone.port();
        }
        struct Case {
            char const* name;
            Request request;
            std::string expected_start;
        };
        // The rows for a cancelled token and for a GET with a body use a route that would answer,
        // so the failure can come only from the field under test.
        Case const cases[] = {
            { "an empty address", { .url = "" }, "URL using bad/illegal format or missing URL" },
            { "a refused connection", { .url = "http://127.0.0.1:" + std::to_string(closed_port) + "/" },
                "Couldn't connect to server" },
            { "a body announced above the bound", { .url = http.base_url() + "/big", .max_body_bytes = 4096 },
                "Response body of 5000 bytes announced, above the bound of 4096 bytes" },
            { "a body above the bound", { .url = http.base_url() + "/chunked", .max_body_bytes = 4096 },
                "Response body exceeds 4096 bytes" },
            { "a cancelled token", { .url = http.base_url() + "/big", .cancel = cancelled }, "Request cancelled" },
            { "a header too large", { .url = http.base_url() + "/cookie" },
                "The server's answer has a header larger than the 100 KB this client reads" },
            { "a GET with a body", { .url = http.base_url() + "/big", .body = std::string("x") },
                "A GET request carries no body" },
            { "a missing upload file",
                { .method = Method::Put, .url = http.base_url() + "/big", .body = FileBody { "/nonexistent/f" } },
                "Failed to open request body file /nonexistent/f" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto response = client.send_blocking(c.request);
            ASSERT_FALSE(response);
            EXPECT_TRUE(response.error().to_string().starts_with(c.expected_start)) << response.error().to_string();
        }
    }

    // The awaited form runs the transfer on the blocking pool and resumes the
    // task with its outcome.
    TEST(HttpClient, SendsFromATask)
    {
        LocalHttpServer http;
        serve_echo(http.server());
        http.start();
        auto runtime = test_support::current_thread();
        auto client = plain_client();
        // The client and the address are parameters, not captures: a coroutine keeps its
        // parameters in its own frame, while captures would live in the lambda object, which is a
        // temporary here.
        auto response = runtime->block_on([](HttpClient client, std::string url) -> asio::awaitable<Result<Response>> {
            Request request { .method = Method::Post, .url = url, .body = std::string("from a task") };
            // The request is moved into send, so the task must not use it afterwards.
            co_return co_await client.send(std::move(request));
        }(client, http.base_url() + "/echo"));
        ASSERT_TRUE(response) << response.error().to_string();
        EXPECT_EQ(response->body, "POST\n-\n-\nfrom a task");
    }

}
}
