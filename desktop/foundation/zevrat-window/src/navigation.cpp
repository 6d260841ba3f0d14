/*
 * Decides where a page may navigate by comparing addresses as normalized origins, and derives from
 * the same origin the filter for injected scripts. Addresses with a "//" authority compare by
 * scheme, host and port; others, such as about:blank, compare whole but for the fragment.
 */
#include <zevrat/window/navigation.hpp>

#include <algorithm>

namespace zevrat::window {

namespace {

    // ASCII only and independent of the locale; other bytes pass through unchanged.
    std::string lower(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        return out;
    }

    // The scheme of an address, lower case; empty when it has none.
    std::string scheme_of(std::string_view uri)
    {
        auto colon = uri.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return {};
        auto scheme = uri.substr(0, colon);
        auto valid = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
                || c == '.';
        };
        if (!std::all_of(scheme.begin(), scheme.end(), valid))
            return {};
        return lower(scheme);
    }

    std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

}

std::optional<std::string> origin_of(std::string_view uri)
{
    auto scheme = scheme_of(uri);
    if (scheme.empty())
        return std::nullopt;
    auto rest = uri.substr(scheme.size() + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return std::nullopt;
    auto host = lower(authority);
    // A port after the last ":" that is not inside an IPv6 literal.
    auto colon = host.rfind(':');
    // In "[::1]" a "]" follows the last colon, so that colon is part of the address and stays.
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        auto port = host.substr(colon + 1);
        if (port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
            host.erase(colon);
    }
    return scheme + "://" + host;
}

bool PageOrigin::owns(std::string_view uri) const
{
    if (auto origin = origin_of(uri))
        return *origin == m_value;
    return without_fragment(uri) == m_value;
}

std::optional<std::string> PageOrigin::script_pattern() const
{
    if (!origin_of(m_value))
        return std::nullopt;
    auto host_start = m_value.find("://") + 3;
    // The scheme's own colon is always found, so only one beyond host_start can introduce a port.
    auto colon = m_value.rfind(':');
    auto without_port = colon > host_start && m_value.find(']', colon) == std::string::npos ? m_value.substr(0, colon) : m_value;
    return without_port + "/*";
}

// location.host includes a port unless it is the scheme's default, which matches how origin_of
// writes origins. The throw stops the script it is prepended to.
std::optional<std::string> PageOrigin::script_guard() const
{
    if (!origin_of(m_value))
        return std::nullopt;
    std::string quoted = "\"";
    for (char c : m_value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return "if (location.protocol + \"//\" + location.host !== " + quoted
        + ") throw new Error(\"not a document of this page\");\n";
}

// A new window is never allowed, even for the page's own origin; a clicked http or https link goes
// to the launcher instead.
Navigation decide_navigation(PageOrigin const& origin, std::string_view uri, bool new_window, bool user_click)
{
    if (!new_window && origin.owns(uri))
        return Navigation::Allow;
    auto scheme = scheme_of(uri);
    if (user_click && (scheme == "http" || scheme == "https"))
        return Navigation::Launcher;
    return Navigation::Refuse;
}

}
