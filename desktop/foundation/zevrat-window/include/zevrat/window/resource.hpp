#pragma once

// The resource manager: serves the pages' `zevrat://` requests off the main
// thread.
//
// - The webview's scheme callback runs on the main thread and calls
//   `ResourceManager::enqueue`, which never waits: a full queue answers 429, a
//   closed one 503, at once.
// - One thread, "resource-manager", runs a current-thread runtime and takes the
//   queue's messages in order: handler registrations are appended to its
//   registry, requests are served one at a time to their end (the awaited
//   handler included) before the next message is taken.
// - Mode "app" serves files of the window's bundle folder: the path's names
//   percent-decoded, query and fragment dropped, each name opened below the
//   bundle's folder without following a link. Mode "resource" asks the first
//   registered handler whose `matches` claims the tag.
// - Every answer the page may read carries the cross-origin header, failures
//   included, so the page sees their status.
// - Every request is answered exactly once: a `SchemeResponder` released
//   unanswered (a handler that threw, a queue dropped by a dead thread, a
//   shutdown) answers 500 itself, because an unanswered request would hang
//   its page's load.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::window {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request as the webview host hands it over. Serving reads only `uri`
// ("zevrat://<mode>/<path>").
struct HttpRequest {
    std::string method = "GET";
    std::string uri;
    HttpHeaders headers;
    std::string body;
};

// An answer: status, headers in insertion order, body bytes.
struct HttpResponse {
    std::uint16_t status = 200;
    HttpHeaders headers;
    std::string body;

    // The value of the first header named `name` (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

// The one-shot answer of one request. `respond` hands the response to the
// webview host's delivery function (which may run on any thread and must
// bring the answer to the thread that owns the request). Released without an
// answer it answers 500 "resource request ended without an answer" itself.
class SchemeResponder {
public:
    using Deliver = std::function<void(HttpResponse)>;

    explicit SchemeResponder(Deliver deliver);
    SchemeResponder(SchemeResponder&& other) noexcept;
    SchemeResponder& operator=(SchemeResponder&& other) noexcept;
    SchemeResponder(SchemeResponder const&) = delete;
    SchemeResponder& operator=(SchemeResponder const&) = delete;
    ~SchemeResponder();

    void respond(HttpResponse response);
    bool is_answered() const { return !m_deliver; }

private:
    Deliver m_deliver;
};

// A resource-mode request: the first path segment and the following ones,
// not percent-decoded, query and fragment dropped.
struct ResourceRequest {
    std::string tag;
    std::vector<std::string> params;
};

struct ResourceBody {
    struct File {
        std::filesystem::path path;
    };
    struct Text {
        std::string text;
    };
    struct Bytes {
        std::vector<std::uint8_t> bytes;
    };
    std::variant<File, Text, Bytes> value;
};

struct ResourceResponse {
    std::string content_type;
    ResourceBody body;
};

// A failed request: 400, 404 or 500 with its text as the body.
class ResourceError {
public:
    enum class Kind {
        BadRequest,
        NotFound,
        Other,
    };

    static ResourceError bad_request(std::string message) { return { Kind::BadRequest, std::move(message) }; }
    static ResourceError not_found(std::string message) { return { Kind::NotFound, std::move(message) }; }
    static ResourceError other(Error error) { return { Kind::Other, error.message(), std::move(error) }; }

    Kind kind() const { return m_kind; }
    // The answer's body: the message (for `Other`, the outer message alone).
    std::string const& message() const { return m_message; }
    std::uint16_t status() const;
    // `BadRequest("...")`, `NotFound("...")`, `Other(<the whole error chain>)`.
    std::string debug_text() const;

private:
    ResourceError(Kind kind, std::string message, std::optional<Error> error = std::nullopt)
        : m_kind(kind)
        , m_message(std::move(message))
        , m_error(std::move(error))
    {
    }
    Kind m_kind;
    std::string m_message;
    std::optional<Error> m_error;
};

using ResourceAnswer = std::variant<ResourceResponse, ResourceError>;

// A resource-mode handler, shared by the registry and usable from the
// resource manager's thread. `handle` runs there, on the manager's runtime,
// and must complete: every later request waits for it. An exception that
// escapes it is answered 500.
class ResourceHandler {
public:
    virtual ~ResourceHandler() = default;
    virtual bool matches(ResourceRequest const& request) const = 0;
    virtual asio::awaitable<ResourceAnswer> handle(ResourceRequest request) = 0;
};

// Which user interface the process serves, as the command line picks it: the
// bundle beside the executable or the development server. It decides where
// the pages come from and the resource answers' cross-origin header.
enum class UiTarget {
    Bundled,
    Dev,
};

// The origin of the bundle's pages ("zevrat://app"); resource answers name it
// in their cross-origin header under the bundled target.
inline constexpr std::string_view bundle_origin = "zevrat://app";

using BundlePath = std::shared_ptr<std::filesystem::path const>;

struct ResourceManagerMessage {
    struct Request {
        HttpRequest request;
        SchemeResponder responder;
        BundlePath bundle;
    };
    struct RegisterHandler {
        std::shared_ptr<ResourceHandler> handler;
    };
    std::variant<Request, RegisterHandler> value;
};

// The registering side held by the actor runtime.
class ResourceManagerHandle {
public:
    explicit ResourceManagerHandle(rt::Sender<ResourceManagerMessage> sender)
        : m_sender(std::move(sender))
    {
    }

    // Waits for room, then queues the registration; returns once it is queued.
    // Fails with "failed to send resource manager request" when the manager's
    // loop is gone; the handler is dropped then.
    asio::awaitable<Result<void>> register_handler(std::shared_ptr<ResourceHandler> handler) const;

private:
    rt::Sender<ResourceManagerMessage> m_sender;
};

struct ResourceManagerOptions {
    UiTarget ui_target = UiTarget::Bundled;
    // Told when the thread cannot build its runtime (the queue is closed then);
    // may be called on the manager's thread. The window manager broadcasts it.
    std::function<void(Error)> on_critical_error;
    // Tests replace the runtime's construction; empty: a current-thread runtime.
    std::function<Result<std::unique_ptr<rt::Runtime>>()> make_runtime;
    std::size_t capacity = 10000;
};

class ResourceManager {
public:
    struct Started;

    // Creates the queue and spawns the thread "resource-manager"; does not wait
    // for the thread's runtime. The caller detaches or joins the thread; the
    // loop ends once every `ResourceManager` and `ResourceManagerHandle` is gone.
    static Result<Started> start(ResourceManagerOptions options);

    // Called by a webview's scheme callback; never waits.
    void enqueue(HttpRequest request, SchemeResponder responder, BundlePath bundle) const;

    ResourceManagerHandle handle() const { return ResourceManagerHandle(m_sender); }

private:
    ResourceManager(rt::Sender<ResourceManagerMessage> sender, UiTarget ui_target)
        : m_sender(std::move(sender))
        , m_ui_target(ui_target)
    {
    }
    // `try_send` is safe from any thread; mutable so that a shared, const
    // manager can enqueue.
    mutable rt::Sender<ResourceManagerMessage> m_sender;
    // For the cross-origin header of the answers given at once.
    UiTarget m_ui_target;
};

struct ResourceManager::Started {
    ResourceManager manager;
    std::thread thread;
};

}
