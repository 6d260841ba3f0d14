#pragma once

// Serving one `zevrat://` request, and the pieces the resource manager's loop
// and its tests share. Everything here runs on the thread "resource-manager".

#include <zevrat/window/resource.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::window::scheme {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

struct ParsedUri {
    std::string mode;
    std::string path;
};

// "zevrat://<mode>/<path>", byte-exact: the mode up to the first "/", the
// path (query included, possibly empty) after it; a second "zevrat://" cuts
// the rest. Fails with `BadRequest` "invalid protocol request. bad protocol"
// or "invalid protocol request. missing path".
std::variant<ParsedUri, ResourceError> parse_uri(std::string_view uri);

// The answer of a failure: its status, its message as the body, no headers.
// Fails with "failed to build response: ..." when the status is not one an
// answer may carry.
Result<HttpResponse> error_response(ResourceError const& error);

// The cross-origin header of the answers to `uri`, whatever their status, so
// that the page reads the status of a failure too: "*" under the development
// target; none for the bundle's own files under the bundled target (the page
// is of their origin), the bundle's origin for everything else.
std::optional<std::string> allow_origin(UiTarget ui_target, std::string_view uri);

// "application/javascript" and "text/javascript" (ASCII case ignored) gain
// "; charset=utf-8"; any other type is returned unchanged.
std::string normalize_script_mime(std::string mime);

// The content type of a bundle file by its name's extension (the text after
// the last "."; none for a name without one or that only begins with one);
// "application/octet-stream" for none or an unknown one. Not normalized.
std::string guess_mime(std::string_view file_name);

using Handlers = std::vector<std::shared_ptr<ResourceHandler>>;
using ServeResult = std::variant<HttpResponse, ResourceError>;

// The work for one request, to its end. `handlers` and `request` must outlive
// the await (the loop owns both).
asio::awaitable<ServeResult> serve_request(
    Handlers const& handlers, UiTarget ui_target, HttpRequest const& request, BundlePath bundle);

// The loop of the thread "resource-manager": until every sender is gone.
asio::awaitable<void> run(rt::Receiver<ResourceManagerMessage> receiver, UiTarget ui_target);

}
