#pragma once

// The client of our web API: the base URL taken at creation, the session
// value (the bare value of the `zevrat-login-session` cookie) when the caller
// has one, and an HTTP client of its own. One is made per operation with the
// session known at that moment and dropped when the operation ends; it keeps
// no cookies and no connection between operations. Used by one task at a
// time.
//
// `get` and `post` return any HTTP status as an answer; the operation that
// sends the request decides what a status means. A failure before an answer
// (the address does not parse, a session value that may not go in a header,
// connection, TLS, time-out) is an error with the HTTP layer's message. A
// request is sent once, never retried. Nothing here logs: callers do.

#include <zevrat/base/result.hpp>
#include <zevrat/net/http_client.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::api {

inline constexpr std::string_view session_cookie_name = "zevrat-login-session";

class ApiClient {
public:
    // Base URL from `api_base_url()` now; does not fail (an HTTP layer that
    // cannot start fails each request instead).
    explicit ApiClient(std::optional<std::string> session);
    // For tests: a given base and HTTP client options.
    ApiClient(std::string base_url, std::optional<std::string> session, net::ClientOptions options);

    std::optional<std::string> session() const { return m_session; }
    std::string const& base_url() const { return m_base_url; }

    // GET of base URL + `path` (plain concatenation), with the session cookie
    // when there is a session. An answer whose body passes `max_body_bytes`
    // is an error (the HTTP layer's "Response body exceeds ... bytes").
    asio::awaitable<Result<net::Response>> get(
        std::string path, std::uint64_t max_body_bytes = net::Request {}.max_body_bytes) const;
    // POST of base URL + `path`; `json` (compact JSON text) goes as the body
    // with "Content-Type: application/json"; without it no body and no
    // content type are sent.
    asio::awaitable<Result<net::Response>> post(std::string path, std::optional<std::string> json) const;

    // POST /auth/token-login with {"token":...}. On a 2xx answer whose first
    // Set-Cookie carries the session cookie, the session becomes its value;
    // on any failure the session stays as it was.
    asio::awaitable<Result<void>> login_with_token(std::string token);
    // POST /auth/logout with the session cookie. Any answer clears the
    // session; without an answer it stays and the error is returned.
    asio::awaitable<Result<void>> logout();

private:
    net::Request request(net::Method method, std::string const& path) const;

    std::string m_base_url;
    std::optional<std::string> m_session;
    Result<net::HttpClient> m_http;
};

// The session value in the first Set-Cookie value of a token login's answer
// (`nullopt`: the answer had none): the text after the first
// "zevrat-login-session=" up to the first ";", a further
// "zevrat-login-session=" or the end. "No session cookie found" without the
// cookie; a value with a byte outside visible ASCII and tab is refused.
Result<std::string> session_from_set_cookie(std::optional<std::string_view> set_cookie);

}
