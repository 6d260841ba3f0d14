#include "percent.hpp"
#include "scheme.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/file_beneath.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zevrat::window::scheme {

namespace {

    constexpr std::string_view scheme_log_target = "zevrat_window::resource";
    constexpr std::string_view prefix = "zevrat://";

    // Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part, so
    // callers may use front() unchecked. The parts point into the caller's text, which must
    // outlive them.
    std::vector<std::string_view> split(std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        for (;;) {
            auto at = text.find(separator);
            parts.push_back(text.substr(0, at));
            if (at == std::string_view::npos)
                return parts;
            text.remove_prefix(at + 1);
        }
    }

    // A header value may hold visible characters, spaces and tabs only: no line
    // breaks that would split the answer's head.
    Result<void> check_header(std::string_view name, std::string_view value)
    {
        // Taken as unsigned char so that bytes from 0x80 up, as in UTF-8 text, do not compare as
        // negative and count as control characters.
        auto bad = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
        if (name.empty() || std::any_of(name.begin(), name.end(), [&](unsigned char c) { return bad(c) || c == ' ' || c == ':'; }))
            return Error(fmt::format("invalid header name '{}'", name));
        if (std::any_of(value.begin(), value.end(), bad))
            return Error(fmt::format("invalid value for header '{}'", name));
        return {};
    }

    Result<HttpResponse> build_response(std::string content_type, std::optional<std::string> allow_origin, std::string body)
    {
        HttpResponse response;
        response.status = 200;
        // The type can come from a handler, so it is checked before it enters the head; a bad one
        // makes the whole answer an error.
        ZV_TRY_VOID(check_header("Content-Type", content_type));
        response.headers.emplace_back("Content-Type", std::move(content_type));
        if (allow_origin)
            response.headers.emplace_back("Access-Control-Allow-Origin", std::move(*allow_origin));
        response.body = std::move(body);
        return response;
    }

    // Reads the whole file on the runtime's blocking pool.
    asio::awaitable<Result<std::string>> read_whole_file(std::filesystem::path path)
    {
        auto job = [path]() -> Result<std::string> {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                return Error::from_errno(fmt::format("cannot open {}", path.string()), errno);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.bad())
                return Error(fmt::format("cannot read {}", path.string()));
            return bytes;
        };
        // An exception that left this coroutine would pass through serve_request() and end the
        // loop in run().
        try {
            co_return co_await rt::spawn_blocking(std::move(job));
        } catch (std::exception const& e) {
            // A job that failed counts as a read failure.
            co_return Error(e.what());
        }
    }

    // The names of a bundle file's path, percent-decoded; none for a path
    // that would leave the bundle or name something else than a file below
    // it: an empty one, an empty name (a root, "a//b", a trailing "/"), "."
    // or "..", a decoded "/", "\" or NUL inside a name, a broken escape.
    // Query and fragment are not part of the path.
    std::optional<std::vector<std::string>> bundle_names(std::string_view path)
    {
        // With neither character present find_first_of gives npos and the whole path stays;
        // "index.html?v=1" becomes "index.html".
        path = path.substr(0, path.find_first_of("?#"));
        if (path.empty())
            return std::nullopt;
        std::vector<std::string> names;
        // Split before decoding, so an escaped separator stays inside its name: "a%2Fb" is one
        // name holding "/", which is refused below, not the two names "a" and "b".
        for (auto segment : split(path, '/')) {
            auto decoded = detail::percent_decode(segment);
            if (!decoded)
                return std::nullopt;
            auto name = std::move(*decoded);
            // Checked on the decoded name, so "%2e%2e" is refused like "..". The length 3 is given
            // because the set ends in a NUL, at which a plain literal would be cut off.
            if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
                return std::nullopt;
            names.push_back(std::move(name));
        }
        return names;
    }

    // Reads the bundle's file on the runtime's blocking pool, opened below
    // the bundle's folder without following links: none when there is no
    // such file.
    asio::awaitable<Result<std::optional<std::string>>> read_bundle_file(std::filesystem::path bundle, std::vector<std::string> names)
    {
        auto job = [bundle = std::move(bundle), names = std::move(names)]() {
            return platform::read_file_beneath(bundle, names);
        };
        try {
            co_return co_await rt::spawn_blocking(std::move(job));
        } catch (std::exception const& e) {
            co_return Error(e.what());
        }
    }

    // The cross-origin header of every answer the page may read: resource
    // answers are cross-origin for the bundle's page; under the development
    // server every answer is.
    std::optional<std::string> allow_origin_for(UiTarget ui_target, std::string_view mode)
    {
        if (ui_target == UiTarget::Dev)
            return "*";
        // An unknown or empty mode falls through to the bundle's origin; only "app" goes without
        // the header.
        if (mode == "app")
            return std::nullopt;
        return std::string(bundle_origin);
    }

    // Serves one file of the bundle. A missing bundle, a refused path and an absent file give 404,
    // while a failed read or a header that cannot be built gives 500 and logs the cause, which the
    // page is not told.
    asio::awaitable<ServeResult> serve_app(BundlePath bundle, std::string path, UiTarget ui_target)
    {
        if (!bundle)
            co_return ResourceError::not_found("invalid protocol request. missing bundle path");
        std::error_code ec;
        // The error_code form does not throw for a path that cannot be examined; it returns false,
        // so that case ends as 404 too.
        if (!std::filesystem::is_directory(*bundle, ec))
            co_return ResourceError::not_found("invalid protocol request. bundle path is not a directory");
        auto names = bundle_names(path);
        if (!names)
            co_return ResourceError::not_found("invalid protocol request. file not found");
        // Copied before `names` is moved away, as the type is guessed from it later. back() is
        // valid because bundle_names() returns at least one name.
        auto name = names->back();
        auto bytes = co_await read_bundle_file(*bundle, std::move(*names));
        if (!bytes) {
            ZV_ERROR(scheme_log_target, "failed to read file: {}", bytes.error().to_string());
            co_return ResourceError::other(Error("failed to read file"));
        }
        // Two layers: an error result above is a failed read, an empty optional here is a file
        // that does not exist.
        if (!bytes->has_value())
            co_return ResourceError::not_found("invalid protocol request. file not found");
        // For "main.js" guess_mime() gives "application/javascript" and the normalising step adds
        // "; charset=utf-8".
        auto response = build_response(normalize_script_mime(guess_mime(name)), allow_origin_for(ui_target, "app"), std::move(**bytes));
        if (!response) {
            ZV_ERROR(scheme_log_target, "failed to build response: {}", response.error().to_string());
            co_return ResourceError::other(Error("failed to build response"));
        }
        co_return std::move(response.value());
    }

    // Turns anything a handler throws into a 500 answer, so that one failing handler does not end
    // the loop in run() and with it the service for every later request.
    asio::awaitable<ResourceAnswer> call_handler(ResourceHandler& handler, ResourceRequest request)
    {
        try {
            co_return co_await handler.handle(std::move(request));
        } catch (std::exception const& e) {
            co_return ResourceError::other(Error(e.what()).context("resource handler ended without a result"));
        } catch (...) {
            co_return ResourceError::other(Error("resource handler ended without a result"));
        }
    }

    // Turns the path into a tag and parameters, lets the first matching handler answer, and brings
    // its text, bytes or file into one body string. An error the handler returns is passed on with
    // its own status.
    asio::awaitable<ServeResult> serve_resource(Handlers const& handlers, std::string path, UiTarget ui_target)
    {
        auto without_query = std::string_view(path).substr(0, path.find_first_of("?#"));
        // "thumb/12/large?x=1" gives the tag "thumb" and the parameters "12" and "large". Unlike
        // bundle names, these parts are handed over without percent-decoding.
        auto segments = split(without_query, '/');
        ResourceRequest request;
        request.tag = std::string(segments.front());
        for (auto it = std::next(segments.begin()); it != segments.end(); ++it)
            request.params.emplace_back(*it);

        // Searched in order of registration: where two handlers match, the one registered first
        // gets the request.
        auto found = std::find_if(handlers.begin(), handlers.end(), [&](auto const& h) { return h->matches(request); });
        if (found == handlers.end())
            co_return ResourceError::not_found("no handler found");
        auto handler = *found; // Kept alive for the await.
        auto answer = co_await call_handler(*handler, std::move(request));
        if (auto* error = std::get_if<ResourceError>(&answer))
            co_return std::move(*error);
        auto& response = std::get<ResourceResponse>(answer);

        std::string body;
        if (auto* text = std::get_if<ResourceBody::Text>(&response.body.value)) {
            body = std::move(text->text);
        } else if (auto* bytes = std::get_if<ResourceBody::Bytes>(&response.body.value)) {
            body.assign(bytes->bytes.begin(), bytes->bytes.end());
        } else {
            auto file = std::get<ResourceBody::File>(response.body.value).path;
            // The path is the handler's choice and is opened as given, without the name checks
            // made for bundle files.
            auto read = co_await read_whole_file(std::move(file));
            if (!read) {
                ZV_ERROR(scheme_log_target, "failed to read file: {}", read.error().to_string());
                co_return ResourceError::other(Error("failed to read file"));
            }
            body = std::move(read.value());
        }
        auto built = build_response(std::move(response.content_type), allow_origin_for(ui_target, "resource"), std::move(body));
        if (!built)
            co_return ResourceError::other(Error(fmt::format("failed to build response: {}", built.error().to_string())));
        co_return std::move(built.value());
    }

    // An error answer is its status and message only, with no headers: a page
    // of another origin sees a failed load, the bundle's own page the status.
    void deliver(ServeResult result, SchemeResponder responder)
    {
        if (auto* response = std::get_if<HttpResponse>(&result)) {
            responder.respond(std::move(*response));
            return;
        }
        // Logged with its kind and full message; the answer below holds only the status and the
        // message.
        auto const& error = std::get<ResourceError>(result);
        ZV_ERROR(scheme_log_target, "resource manager error: {}", error.debug_text());
        auto answer = error_response(error);
        if (!answer) {
            // The responder answers 500 as it goes: the page's load must not hang.
            ZV_ERROR(scheme_log_target, "failed to send error response: {}", answer.error().to_string());
            return;
        }
        responder.respond(std::move(answer.value()));
    }

    // One row of the table: an extension in lower case without its dot, and the type sent for it.
    struct MimeEntry {
        std::string_view extension;
        std::string_view type;
    };
    // Sorted by extension for the binary search.
    constexpr std::array mime_table = std::to_array<MimeEntry>({
        { "avif", "image/avif" },
        { "bmp", "image/bmp" },
        { "cjs", "application/javascript" },
        { "css", "text/css" },
        { "csv", "text/csv" },
        { "gif", "image/gif" },
        { "htm", "text/html" },
        { "html", "text/html" },
        { "ico", "image/x-icon" },
        { "jpeg", "image/jpeg" },
        { "jpg", "image/jpeg" },
        { "js", "application/javascript" },
        { "json", "application/json" },
        { "map", "application/json" },
        { "mjs", "application/javascript" },
        { "mp3", "audio/mpeg" },
        { "mp4", "video/mp4" },
        { "oga", "audio/ogg" },
        { "ogg", "audio/ogg" },
        { "otf", "font/otf" },
        { "pdf", "application/pdf" },
        { "png", "image/png" },
        { "svg", "image/svg+xml" },
        { "ttf", "font/ttf" },
        { "txt", "text/plain" },
        { "wasm", "application/wasm" },
        { "wav", "audio/wav" },
        { "webm", "video/webm" },
        { "webmanifest", "application/manifest+json" },
        { "webp", "image/webp" },
        { "woff", "font/woff" },
        { "woff2", "font/woff2" },
        { "xml", "text/xml" },
    });
    // An entry put in the wrong place stops the build, as lower_bound in guess_mime() could
    // otherwise miss extensions that are in the table.
    static_assert(std::is_sorted(mime_table.begin(), mime_table.end(),
        [](MimeEntry const& a, MimeEntry const& b) { return a.extension < b.extension; }));

}

// Folds only A to Z, whatever the locale. Passing both ends makes texts of different length
// unequal instead of reading past the shorter one.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::variant<ParsedUri, ResourceError> parse_uri(std::string_view uri)
{
    if (uri.size() < prefix.size() || !uri.starts_with(prefix))
        return ResourceError::bad_request("invalid protocol request. bad protocol");
    auto rest = uri.substr(prefix.size());
    rest = rest.substr(0, rest.find(prefix));
    auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return ResourceError::bad_request("invalid protocol request. missing path");
    return ParsedUri { std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1)) };
}

Result<HttpResponse> error_response(ResourceError const& error)
{
    auto status = error.status();
    if (status < 100 || status > 999)
        return Error(fmt::format("failed to build response: invalid status {}", status));
    return HttpResponse { status, {}, error.message() };
}

// For answers made before a request is served, such as a full queue's. An address that does not
// parse counts as an empty mode, so outside the development server it still gets the bundle's
// origin.
std::optional<std::string> allow_origin(UiTarget ui_target, std::string_view uri)
{
    auto parsed = parse_uri(uri);
    auto const* known = std::get_if<ParsedUri>(&parsed);
    return allow_origin_for(ui_target, known ? std::string_view(known->mode) : std::string_view());
}

// Adds the charset only where the type is exactly one of these two, in either case. A type that
// already has parameters does not match and is returned unchanged.
std::string normalize_script_mime(std::string mime)
{
    if (equals_ignoring_ascii_case(mime, "application/javascript"))
        return "application/javascript; charset=utf-8";
    if (equals_ignoring_ascii_case(mime, "text/javascript"))
        return "text/javascript; charset=utf-8";
    return mime;
}

std::string guess_mime(std::string_view file_name)
{
    auto dot = file_name.rfind('.');
    // A name whose only dot comes first, such as ".profile", has no extension.
    if (dot == std::string_view::npos || dot == 0)
        return "application/octet-stream";
    // "photo.JPG" gives "jpg" once lowered, which the table needs as its entries are in lower
    // case. A name ending in a dot gives an empty extension and so the general type.
    std::string extension(file_name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    auto found = std::lower_bound(mime_table.begin(), mime_table.end(), extension,
        [](MimeEntry const& entry, std::string const& key) { return entry.extension < key; });
    // lower_bound gives the first entry not below the key, which need not be equal: "jpe" lands on
    // "jpeg" and must be turned away.
    if (found == mime_table.end() || found->extension != extension)
        return "application/octet-stream";
    return std::string(found->type);
}

// Picks the server by mode, compared with case, and answers any other mode with 400. `handlers`
// and `request` are references, so the caller must keep both alive until the await ends, as run()
// does.
asio::awaitable<ServeResult> serve_request(
    Handlers const& handlers, UiTarget ui_target, HttpRequest const& request, BundlePath bundle)
{
    auto parsed = parse_uri(request.uri);
    if (auto* error = std::get_if<ResourceError>(&parsed))
        co_return std::move(*error);
    auto& uri = std::get<ParsedUri>(parsed);
    if (uri.mode == "app")
        co_return co_await serve_app(std::move(bundle), std::move(uri.path), ui_target);
    if (uri.mode == "resource")
        co_return co_await serve_resource(handlers, std::move(uri.path), ui_target);
    co_return ResourceError::bad_request("invalid protocol request. invalid mode");
}

// The loop of the resource thread. Since it takes the next message only after the current answer
// is delivered, `handlers` cannot grow while a request is iterating over it or awaiting a handler.
asio::awaitable<void> run(rt::Receiver<ResourceManagerMessage> receiver, UiTarget ui_target)
{
    Handlers handlers;
    for (;;) {
        auto message = co_await receiver.recv();
        // No message means the queue is closed; returning ends block_on() and with it the thread.
        if (!message)
            co_return;
        if (auto* registration = std::get_if<ResourceManagerMessage::RegisterHandler>(&message->value)) {
            // Messages are taken in queue order, so a handler serves the requests queued after its
            // registration, not those before it.
            handlers.push_back(std::move(registration->handler));
            continue;
        }
        // Refers into `message`, which lives to the end of this round and so through the await
        // below.
        auto& request = std::get<ResourceManagerMessage::Request>(message->value);
        auto result = co_await serve_request(handlers, ui_target, request.request, request.bundle);
        // The responder moves along with the result; if deliver() cannot build an answer, the
        // responder's destruction sends the 500.
        deliver(std::move(result), std::move(request.responder));
    }
}

}
