/*
 * Sends requests to the API server with the session cookie attached when a session is held, and
 * keeps that session current. Sign-in and sign-out use the same posting path as other calls: the
 * first stores the session read from the reply's cookie header, the second drops it. Failures come
 * back as error results, but plain get and post hand over a reply without judging its status.
 */
#include "api/client.hpp"

#include "api/types.hpp"
#include "api/urls.hpp"

#include <zevrat/json/json.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::api {

ApiClient::ApiClient(std::optional<std::string> session)
    : ApiClient(api_base_url(), std::move(session), net::ClientOptions::from_environment())
{
}

// Creating the HTTP client can fail, and a constructor has no result to return: the failure stays
// in `m_http`, and `get` and `post` report it before building a request.
ApiClient::ApiClient(std::string base_url, std::optional<std::string> session, net::ClientOptions options)
    : m_base_url(std::move(base_url))
    , m_session(std::move(session))
    , m_http(net::HttpClient::create(std::move(options)))
{
}

net::Request ApiClient::request(net::Method method, std::string const& path) const
{
    net::Request request;
    request.method = method;
    request.url = m_base_url + path;
    if (m_session)
        request.headers.push_back({ "Cookie", std::string(session_cookie_name) + "=" + *m_session });
    return request;
}

asio::awaitable<Result<net::Response>> ApiClient::get(std::string path, std::uint64_t max_body_bytes) const
{
    if (!m_http)
        co_return m_http.error();
    // `this->` is needed because the new variable already hides the method of the same name in its
    // own initializer.
    auto request = this->request(net::Method::Get, path);
    request.max_body_bytes = max_body_bytes;
    co_return co_await m_http->send(std::move(request));
}

asio::awaitable<Result<net::Response>> ApiClient::post(std::string path, std::optional<std::string> json) const
{
    if (!m_http)
        co_return m_http.error();
    auto request = this->request(net::Method::Post, path);
    if (json) {
        request.headers.push_back({ "Content-Type", "application/json" });
        request.body = std::move(*json);
    }
    co_return co_await m_http->send(std::move(request));
}

asio::awaitable<Result<void>> ApiClient::login_with_token(std::string token)
{
    std::string body = json::to_text(TokenLoginRequest { std::move(token) });
    std::string path = "/auth/token-login";
    std::optional<std::string> json = std::move(body);
    auto response = co_await post(std::move(path), std::move(json));
    if (!response)
        co_return std::move(response).error();
    if (!response->is_success())
        co_return Error(fmt::format("the server refused the sign-in with status {}", response->status))
            .context("Failed to login with token");
    auto session = session_from_set_cookie(response->header("Set-Cookie"));
    if (!session)
        co_return std::move(session).error();
    // Reached only after the status and the cookie have passed, so a failed sign-in keeps the
    // previous session.
    m_session = std::move(*session);
    co_return Result<void> {};
}

asio::awaitable<Result<void>> ApiClient::logout()
{
    std::string path = "/auth/logout";
    std::optional<std::string> json;
    auto response = co_await post(std::move(path), std::move(json));
    if (!response)
        co_return std::move(response).error();
    // Any reply ends the local session; an error from `post` returns earlier and keeps it.
    m_session.reset();
    co_return Result<void> {};
}

Result<std::string> session_from_set_cookie(std::optional<std::string_view> set_cookie)
{
    if (!set_cookie)
        return Error("No session cookie found");
    bool const visible = std::all_of(set_cookie->begin(), set_cookie->end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
    if (!visible)
        return Error("Set-Cookie header is not visible ASCII");
    std::string const marker = std::string(session_cookie_name) + "=";
    auto at = set_cookie->find(marker);
    if (at == std::string_view::npos)
        return Error("No session cookie found");
    auto rest = set_cookie->substr(at + marker.size());
    // The value ends at the next `;` or at a repeated marker, whichever comes first. With the
    // marker `s=`, both `s=abc; Path=/` and `s=abcs=def` give `abc`. When neither is found, `end`
    // is `npos` and the rest is taken whole.
    auto end = std::min(rest.find(';'), rest.find(marker));
    return std::string(rest.substr(0, end));
}

}
