#pragma once

// The page of one window: a transparent WebKitGTK view that runs the init
// script at the start of every document of its own origin (navigation.hpp),
// hands every text such a document posts to the window's message callback,
// refuses navigations away from that origin, and serves `zevrat://` through
// the resource manager. Main thread only.

#include <zevrat/base/result.hpp>
#include <zevrat/window/resource.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zevrat::window {

// The address of a bundle's first page.
inline constexpr std::string_view bundle_index_uri = "zevrat://app/index.html";

// The user agent the page is written for.
inline constexpr std::string_view page_user_agent
    = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

struct PageSetup {
    struct Html {
        std::string text;
    };
    struct Bundle {
        std::filesystem::path folder;
    };
    struct Address {
        std::string uri;
    };
    // Where the page comes from: markup, the bundle (its index through the
    // scheme, and app-mode requests served from it) or an address.
    std::variant<Html, Bundle, Address> source;
    // The filled init script.
    std::string init_script;
    // Each text the page posts through `window.ipc.postMessage`, on the main
    // thread.
    std::function<void(std::string)> on_message;
    // Serves the page's `zevrat://` requests; without one (a page given as
    // markup that loads nothing) they are answered 404.
    std::optional<ResourceManager> resources;
};

// Registers the scheme `zevrat` (secure, CORS-enabled) with the default web
// context before the first page; later calls do nothing.
void register_scheme();

// A new view, not yet placed in a container (a floating reference), loading
// its page. The message callback, the resource manager and the bundle live as
// long as the view.
GtkWidget* create_page(PageSetup setup);

// Loads the page of a view made by `create_page` again after its web process
// ended: a reload where it had shown a document, else its first load anew (a
// process that ended before the first document was committed leaves the view
// nothing to reload).
void load_page_again(WebKitWebView* view);

// Runs `script` in the page's main world; the outcome is reported to `done`
// (empty for an error-free run) on the main thread, or dropped when `done` is
// empty.
void evaluate_script(WebKitWebView* view, std::string const& script, std::function<void(Result<void>)> done = {});

}
