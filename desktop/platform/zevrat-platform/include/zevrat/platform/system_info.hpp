#pragma once

// What the running system is, for analytics properties, crash-report tags
// and the feedback context line. Nothing here fails: a part the system does
// not tell is "Unknown".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::platform {

struct SystemInfo {
    // The operating system's name: "Linux".
    std::string os_name;
    // The kernel's version as up to three numbers joined by "." ("6.1.0"),
    // from `uname`'s release; "Unknown" when it starts with no number.
    std::string os_version;
    // "x86_64", "aarch64", "arm", "i386" or "ia64"; "Unknown" for any other.
    std::string architecture;
};

// Read once per call; cheap enough to call at start-up.
SystemInfo system_info();

// The IANA name of the system's time zone ("Europe/Paris"), or "Unknown".
std::string system_time_zone();

// The parts behind `system_info` and `system_time_zone`, with their inputs
// given, for tests.
namespace detail {
    std::string architecture_name(std::string_view machine);
    std::string version_numbers(std::string_view release);

    // Where a time zone is looked up. `tz` is the TZ variable (nullopt when
    // unset); `root` stands for "/" (etc/timezone, etc/localtime and
    // usr/share/zoneinfo below it).
    //
    // A set, non-empty TZ decides alone, as it does for the C library: a zone
    // name or a path into the zone folder gives that zone, a path to a link
    // (":/etc/localtime") gives the link's zone, and anything else (a POSIX
    // rule such as "CET-1CEST") gives "Unknown", since the system's files no
    // longer describe the zone in use. Without TZ, the first line of
    // etc/timezone, then the target of the etc/localtime link.
    struct TimeZoneSources {
        std::optional<std::string> tz;
        std::filesystem::path root = "/";
    };
    std::string time_zone_name(TimeZoneSources const& sources);
}

}
