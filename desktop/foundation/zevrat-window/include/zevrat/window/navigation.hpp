#pragma once

// Which documents a page may show and which of them get the bridge. The bridge
// is full control of the program, so it answers the documents of the page's
// own origin alone: `zevrat://app` for the bundle, the development server's
// origin for an address, the host's markup itself for an HTML page. The view
// keeps to that origin; every other navigation is refused, and a link the user
// clicked to the web goes to the launcher instead.

#include <optional>
#include <string>
#include <string_view>

namespace zevrat::window {

// "scheme://host[:port]" of an address, scheme and host in lower case, user
// information, path, query and fragment dropped, the default port of http
// (80) and https (443) dropped; none for an address without an authority
// ("about:blank", "data:...").
std::optional<std::string> origin_of(std::string_view uri);

// The page's own documents: those of one origin ("zevrat://app",
// "http://localhost:34256", as `origin_of` writes it), or for markup the one
// address it is shown at ("about:blank").
class PageOrigin {
public:
    explicit PageOrigin(std::string value)
        : m_value(std::move(value))
    {
    }

    // Whether the document at `uri` is one of the page's own.
    bool owns(std::string_view uri) const;
    // The pattern of the documents the bridge's scripts are injected into
    // ("<scheme>://<host>/*": the engine's patterns have no port); none for
    // markup, whose only document is its own (navigations are refused).
    std::optional<std::string> script_pattern() const;
    // The statement each of those scripts starts with: it ends the script in
    // a document of the pattern's host that is of another origin (another
    // port). None for markup.
    std::optional<std::string> script_guard() const;

private:
    std::string m_value;
};

enum class Navigation {
    Allow,
    Refuse,
    // An http or https link the user clicked: refused here, opened by the
    // launcher.
    Launcher,
};

// What becomes of a navigation to `uri`. `new_window`: the page asked for a
// window of its own (refused whatever its address); `user_click`: a link the
// user clicked.
Navigation decide_navigation(PageOrigin const& origin, std::string_view uri, bool new_window, bool user_click);

}
