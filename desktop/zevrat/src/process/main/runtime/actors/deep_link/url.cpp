#include "process/main/runtime/actors/deep_link/url.hpp"

#include <zevrat/net/percent.hpp>

#include <fmt/format.h>

#include <charconv>

namespace zevrat::process::main::runtime::actors::deep_link {

namespace {

    // The percent-encode sets of the URL Standard, each a superset of the one
    // before it, as the byte test each is.
    enum class EncodeSet {
        C0Control,
        Fragment,
        Query,
        Path,
        Userinfo,
    };

    // '%' is in none of the sets, so an escape already in the input stays as it is: "%20" does not
    // become "%2520".
    bool in_set(unsigned char c, EncodeSet set)
    {
        // Controls, DEL and non-ASCII bytes are in every set, so the cases below only decide about
        // printable ASCII.
        if (c < 0x20 || c > 0x7E)
            return true;
        switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        // The backtick is in the fragment set but not here, and '#' is here but not there, so
        // neither set is built from the other.
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@'
                || (c >= '[' && c <= '^') || c == '|';
        }
        return true;
    }

    std::string encode(std::string_view text, EncodeSet set)
    {
        return zevrat::net::percent_encode(text, [set](unsigned char c) { return in_set(c, set); });
    }

    bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The forbidden host code points of an opaque host.
    bool is_forbidden_host_byte(char c)
    {
        switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
        }
    }

    // Only `a` is lowered, so `b` must be given in lower case: "%2E" matches "%2e", but not the
    // other way round.
    bool equals_ignoring_case(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
            if (x != b[i])
                return false;
        }
        return true;
    }

    // Both dot tests run on encoded segments. They still see "%2e", because encoding leaves '%'
    // alone.
    bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }
    bool is_double_dot(std::string_view segment)
    {
        return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.")
            || equals_ignoring_case(segment, "%2e%2e");
    }

    // The path state from just after a leading "/" up to the query or the
    // fragment: each segment encoded, dot segments resolved.
    std::vector<std::string> parse_path(std::string_view text)
    {
        // "a/../b" pushes "a", pops it and ends as ["b"]. A ".." with nothing left to pop is
        // dropped, so a path cannot climb above its root.
        std::vector<std::string> path;
        for (;;) {
            auto slash = text.find('/');
            bool last = slash == std::string_view::npos;
            std::string segment = encode(text.substr(0, slash), EncodeSet::Path);
            if (is_double_dot(segment)) {
                if (!path.empty())
                    path.pop_back();
                // A dot segment at the end leaves an empty segment to keep the trailing slash:
                // "a/.." gives [""], which is written as "/".
                if (last)
                    path.emplace_back();
            } else if (is_single_dot(segment)) {
                if (last)
                    path.emplace_back();
            } else {
                path.push_back(std::move(segment));
            }
            if (last)
                return path;
            text.remove_prefix(slash + 1);
        }
    }

    // An empty text is a valid host here. The "missing host" errors come from `parse_authority`,
    // for an empty host after user information or before a port colon.
    Result<std::string> parse_host(std::string_view text)
    {
        if (!text.empty() && text.front() == '[') {
            if (text.size() < 2 || text.back() != ']')
                return Error("invalid IPv6 address");
            return std::string(text);
        }
        // Tested on the raw bytes before encoding, so a forbidden byte is refused and not turned
        // into an escape.
        for (char c : text)
            if (is_forbidden_host_byte(c))
                return Error("invalid host character");
        return encode(text, EncodeSet::C0Control);
    }

    // The authority between "//" and the path: user information, host, port.
    Result<void> parse_authority(std::string_view text, Url& url)
    {
        // The last '@' ends the user information, so in "a@b@host" the user name is "a%40b". This
        // part has to go before the port scan, which would otherwise stop at the password's colon.
        auto at = text.rfind('@');
        if (at != std::string_view::npos) {
            auto userinfo = text.substr(0, at);
            // The first colon splits, and later ones belong to the password: "u:p:q" gives "u" and
            // "p%3Aq".
            auto colon = userinfo.find(':');
            url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos)
                url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
            text.remove_prefix(at + 1);
            if (text.empty())
                return Error("missing host");
        }
        // The port begins at the first ":" outside brackets.
        std::size_t colon = std::string_view::npos;
        bool bracketed = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '[')
                bracketed = true;
            else if (text[i] == ']')
                bracketed = false;
            else if (text[i] == ':' && !bracketed) {
                colon = i;
                break;
            }
        }
        auto host_text = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            if (host_text.empty())
                return Error("missing host");
            auto port_text = text.substr(colon + 1);
            for (char c : port_text)
                if (!is_digit(c))
                    return Error("invalid port number");
            // A colon with nothing after it ("host:") is accepted and leaves the port absent.
            if (!port_text.empty()) {
                unsigned long value = 0;
                // Leading zeros may make the text long: count only digits that matter.
                auto digits = port_text.substr(std::min(port_text.find_first_not_of('0'), port_text.size()));
                // Must come before the conversion: on overflow `from_chars` leaves `value` at 0,
                // which would pass as port 0. "00080" is cut to "80" and accepted.
                if (digits.size() > 5)
                    return Error("invalid port number");
                // For "000" no digits are left, the conversion fails and `value` stays 0, so the
                // port is 0.
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
                if (value > 65535)
                    return Error("invalid port number");
                url.port = static_cast<std::uint16_t>(value);
            }
        }
        ZV_TRY(auto host, parse_host(host_text));
        url.host = std::move(host);
        return {};
    }

}

std::string Url::serialize() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // An empty password loses its colon, and with both parts empty the '@' goes too: "u:@h"
        // comes back as "u@h".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port)
            out += fmt::format(":{}", *port);
    }
    if (opaque_path) {
        out += path.empty() ? std::string() : path.front();
    } else {
        // Without a host, a path beginning "//" would read as an authority.
        if (!host && path.size() > 1 && path.front().empty())
            out += "/.";
        // Each segment brings its own slash, so an empty path writes nothing. Without a host, ["",
        // "a"] becomes "/.//a", which parses back to the same two segments.
        for (auto const& segment : path)
            out += "/" + segment;
    }
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view raw)
{
    // Leading and trailing C0 controls and spaces go, and so does every tab
    // and newline inside.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
        raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
        raw.remove_suffix(1);
    std::string cleaned;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    // Views into `cleaned`; whatever goes into `url` is encoded into strings of its own, so
    // nothing refers to it after the return.
    std::string_view text = cleaned;

    Url url;
    // Length of the scheme; 0 means that the text does not start with a letter.
    std::size_t end = 0;
    if (!text.empty() && is_alpha(text.front())) {
        end = 1;
        while (end < text.size() && (is_alpha(text[end]) || is_digit(text[end]) || text[end] == '+'
                   || text[end] == '-' || text[end] == '.'))
            ++end;
    }
    if (end == 0 || end >= text.size() || text[end] != ':')
        return Error("relative URL without a base");
    for (char c : text.substr(0, end))
        url.scheme += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    text.remove_prefix(end + 1);

    // The query and the fragment end every form of the rest.
    auto hash = text.find('#');
    // The fragment is cut before the query is looked for, so a '?' behind the '#' stays in the
    // fragment: "#c?d" has no query.
    if (hash != std::string_view::npos) {
        url.fragment = encode(text.substr(hash + 1), EncodeSet::Fragment);
        text = text.substr(0, hash);
    }
    auto question = text.find('?');
    if (question != std::string_view::npos) {
        url.query = encode(text.substr(question + 1), EncodeSet::Query);
        text = text.substr(0, question);
    }

    if (text.starts_with("//")) {
        text.remove_prefix(2);
        auto slash = text.find('/');
        ZV_TRY_VOID(parse_authority(text.substr(0, slash), url));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    } else if (!text.starts_with("/")) {
        // "zevrat:" alone also lands here, with one empty text as its path.
        url.opaque_path = true;
        url.path.push_back(encode(text, EncodeSet::C0Control));
        return url;
    }
    if (!text.empty())
        url.path = parse_path(text.substr(1));
    return url;
}

}
