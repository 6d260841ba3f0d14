#pragma once

// A URL parser for the links of our own registered protocols ("zevrat:",
// "zevrat-dev:"): the URL Standard's basic parser without a base URL, as it
// reads a non-special scheme. The scheme comes out in ASCII lower case, the
// host is an opaque host (its case kept), and the user name, password, path,
// query and fragment are percent-encoded with the Standard's sets for
// non-special URLs. "." and ".." path segments are resolved.
//
// Not covered, because no link of ours carries them: special schemes (http,
// file, ...) are read with the same non-special rules, so a backslash stays a
// character and their hosts keep their case; bracketed IPv6 hosts are read as
// text between the brackets without being checked or compressed.
//
// The input is taken as UTF-8 bytes; every byte above 0x7E is percent-encoded
// where the Standard encodes the code point it belongs to.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::process::main::runtime::actors::deep_link {

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    // Absent for a URL without "//" (and for an opaque path); may be empty.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // An opaque path ("zevrat:account") is held as its one text; otherwise
    // the segments after the path's leading "/" (none: an empty path).
    bool opaque_path = false;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // True when the path begins with "/" (it has segments).
    bool has_path_segments() const { return !opaque_path && !path.empty(); }

    // The Standard's serialisation ("zevrat://account/authorize/t").
    std::string serialize() const;
};

// Fails with the parser's own message ("missing scheme", "invalid port
// number", ...) for a text that is no URL.
Result<Url> parse_url(std::string_view text);

}
