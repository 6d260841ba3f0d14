#pragma once

// The one HTTP client of the program, over libcurl.
//
// - Only http and https are spoken, on the first request and on every
//   redirect: a server cannot send us to file://, ftp:// or the like.
// - Redirects are followed by the client itself, hop by hop, under rules a
//   server cannot widen: never from https to http; by default only within
//   the origin (scheme, host, port) first asked; another origin only when the
//   request allows it (`Redirects::AnyHttps`), only over https, only for a GET,
//   and without the caller's headers (credentials, cookies). A request with a
//   body is never sent on to another origin: such a redirect is an error.
// - Peers are always verified against the system's CA bundle, or against the
//   bundle named by `ZEVRAT_TLS_CA_FILE` (read when the client is created), so
//   tests and private deployments can bring their own authority without
//   turning verification off.
// - A header name or value with a control byte (CR, LF, NUL...) is refused
//   before anything is sent, so a session or token read from outside cannot
//   inject headers.
// - No cookie store, no connection kept between requests: each request is a
//   transfer of its own.
// - Time-outs are always set (see `Timeouts`); a request may change them.
//
// Requests run on the blocking pool of the calling task's runtime
// (`rt::spawn_blocking`), so a transfer never holds a runtime worker;
// `send_blocking` serves threads outside any runtime. A client is a small
// value (its options); copies and concurrent requests on one client are fine.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::net {

enum class Method {
    Get,
    Post,
    Put,
};

struct Header {
    std::string name;
    std::string value;
    bool operator==(Header const&) const = default;
};

// A transfer slower than `bytes_per_second` for `period` fails. curl measures
// the period in whole seconds: anything below one second counts as one.
struct LowSpeedLimit {
    std::uint64_t bytes_per_second = 1;
    std::chrono::milliseconds period = std::chrono::seconds(60);
};

// Every bound a request runs under; `std::nullopt` lifts one. The defaults
// suit a call that sends or fetches a small JSON document; a large download
// lifts `total` and relies on the low-speed limit instead.
struct Timeouts {
    std::optional<std::chrono::milliseconds> connect = std::chrono::seconds(15);
    // From the start of the request until the whole response has arrived.
    std::optional<std::chrono::milliseconds> total = std::chrono::seconds(60);
    std::optional<LowSpeedLimit> low_speed = LowSpeedLimit {};

    // For file bodies and downloads: connect and low-speed bounds, no total.
    static Timeouts streaming()
    {
        Timeouts timeouts;
        timeouts.total = std::nullopt;
        return timeouts;
    }
};

// A request body read from a file as it is sent, never held in memory. The
// file's size when the request starts is the body's length.
struct FileBody {
    std::filesystem::path path;
};

using Body = std::variant<std::monostate, std::string, FileBody>;

// How far a transfer has come. `total` is the length the peer announced, when
// it did.
struct Progress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t sent = 0;
};

// Takes each piece of the response body of the final (non-redirect) response
// as it arrives; an error aborts the transfer and is what the request fails
// with.
using BodySink = std::function<Result<void>(std::string_view)>;
// Called as the transfer moves (and at times while it waits, at least once a
// second), on the thread that runs it. Keep it short. An error aborts the
// transfer and is what the request fails with.
using ProgressCallback = std::function<Result<void>(Progress const&)>;

// Where redirects may lead (see the file's head).
enum class Redirects {
    // Only the origin of the request's own address.
    SameOrigin,
    // Also any https origin, for a GET; the caller's headers are left out there
    // except `Accept`, `Accept-Language` and `User-Agent`.
    AnyHttps,
};

struct Request {
    Method method = Method::Get;
    std::string url;
    // Sent as given, in order. For a body without a Content-Type here none is
    // sent (curl would otherwise add a form type).
    std::vector<Header> headers;
    Body body;
    // Empty: the client's (`ClientOptions::timeouts`).
    std::optional<Timeouts> timeouts;
    // Redirects followed before the request fails; 0 follows none (the 3xx
    // response is then the answer).
    unsigned max_redirects = 10;
    Redirects redirects = Redirects::SameOrigin;
    // Where the body goes: empty keeps it in `Response::body`.
    BodySink sink;
    ProgressCallback progress;
    // The most body a response may bring, kept or sunk: a larger announced
    // length is refused before any of it, and a body without one is cut off
    // at the bound.
    std::uint64_t max_body_bytes = 64 * 1024 * 1024;
    // Cancelling it aborts the transfer (checked at least once a second).
    std::optional<rt::CancellationToken> cancel;
};

struct Response {
    long status = 0;
    // The headers of the final response, in the order received, names as
    // sent; values with their surrounding white space removed.
    std::vector<Header> headers;
    // Empty when the request had a sink.
    std::string body;
    // The address that answered, after redirects.
    std::string url;

    // The first header of that name (compared without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
    // Every header of that name, in order.
    std::vector<std::string_view> headers_named(std::string_view name) const;
    bool is_success() const { return status >= 200 && status <= 299; }
};

struct ClientOptions {
    // The CA bundle peers are verified against instead of the system's.
    std::optional<std::filesystem::path> ca_file;
    // For requests that set no time-outs of their own.
    Timeouts timeouts;
    // The options a client gets by default: `ca_file` from
    // `ZEVRAT_TLS_CA_FILE` when it is set and not empty.
    static ClientOptions from_environment();
};

class HttpClient {
public:
    // Fails only when libcurl cannot be initialised.
    static Result<HttpClient> create(ClientOptions options = ClientOptions::from_environment());

    // Sends `request` on the blocking pool of the current runtime. Any status
    // is an answer; a failure before the final response has been read
    // (address, refused protocol or header, connection, TLS, time-out, a sink
    // error, cancellation) is an error carrying curl's message.
    asio::awaitable<Result<Response>> send(Request request) const;
    // The same on the calling thread.
    Result<Response> send_blocking(Request request) const;

    ClientOptions const& options() const { return m_options; }

private:
    explicit HttpClient(ClientOptions options)
        : m_options(std::move(options))
    {
    }
    ClientOptions m_options;
};

// A sink that writes the body to a file as it arrives. Used by one request
// at a time.
class FileSink {
public:
    // Opens (creates or truncates) `path` for writing.
    static Result<FileSink> create(std::filesystem::path path);
    FileSink(FileSink&&) noexcept;
    FileSink& operator=(FileSink&&) noexcept;
    ~FileSink();

    // A sink writing into this file; the file must outlive the request.
    BodySink sink();
    // Flushes and closes the file; the error of a failed write or close.
    Result<void> finish();
    std::uint64_t written() const { return m_written; }

private:
    FileSink(std::filesystem::path path, std::FILE* file)
        : m_path(std::move(path))
        , m_file(file)
    {
    }
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    std::uint64_t m_written = 0;
};

// Sets up libcurl and its TLS library for the process. The first request does
// it too, but a process that uses the TLS library for anything else first
// (the account's sealed session) calls it at its start: OpenSSL then keeps
// its state through exit, so a transfer still running on a thread nobody
// joins cannot crash the exiting process.
Result<void> initialise();

// Refuses a header whose name is not an HTTP token or whose value holds a
// control byte other than tab: "Invalid header name: ..." / "Invalid value for
// header <name>".
Result<void> check_header(Header const& header);

}
