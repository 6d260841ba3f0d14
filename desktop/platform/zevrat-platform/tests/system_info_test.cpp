/*
 * Checks how raw system facts become reported names: machine strings to architectures, kernel
 * releases to version numbers, and TZ, etc/timezone and etc/localtime to a zone name. The detail
 * functions take their input as arguments, so tables can cover systems other than the host; only
 * one short check asks the real machine. Whatever cannot be recognised is reported as "Unknown".
 */
#include <zevrat/platform/system_info.hpp>

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zevrat::platform {
namespace {

    TEST(SystemInfo, NamesTheArchitectureAndVersionAsReported)
    {
        struct Case {
            std::string_view machine, expected;
        };
        constexpr Case architectures[] = {
            { "x86_64", "x86_64" },
            { "aarch64", "aarch64" },
            { "armv7l", "arm" },
            { "i686", "i386" },
            { "i386", "i386" },
            { "ia64", "ia64" },
            { "riscv64", "Unknown" },
            { "", "Unknown" },
        };
        for (auto const& c : architectures) {
            SCOPED_TRACE(c.machine);
            EXPECT_EQ(detail::architecture_name(c.machine), c.expected);
        }
        constexpr Case versions[] = {
            { "6.1.0-13-amd64", "6.1.0" },
            { "5.15.90.1-microsoft-standard-WSL2", "5.15.90" },
            { "4.04", "4.4" },
            { "6.10", "6.10" },
            { "6", "6" },
            { "0.00.7", "0.0.7" },
            { "rc1-6.1", "Unknown" },
            { "", "Unknown" },
        };
        for (auto const& c : versions) {
            SCOPED_TRACE(c.machine);
            EXPECT_EQ(detail::version_numbers(c.machine), c.expected);
        }
        // Runs against the host, so it passes only on Linux with one of the recognised
        // architectures.
        auto info = system_info();
        EXPECT_EQ(info.os_name, "Linux");
        EXPECT_NE(info.os_version, "Unknown");
        EXPECT_NE(info.architecture, "Unknown");
    }

    TEST(SystemInfo, FindsTheTimeZoneInTzTheZoneFileOrTheLocaltimeLink)
    {
        testing::TempFolder root;
        auto const zones = root.path() / "usr/share/zoneinfo";
        std::filesystem::create_directories(zones / "Europe");
        std::filesystem::create_directories(zones / "America/Argentina");
        std::filesystem::create_directories(root.path() / "etc");
        // These are the only zones under the test root. "TZif" is the signature that opens a
        // compiled zone file.
        for (auto const* zone : { "Europe/Paris", "America/Argentina/Buenos_Aires", "UTC" })
            std::ofstream(zones / zone) << "TZif";
        auto const localtime = root.path() / "etc/localtime";
        auto const timezone_file = root.path() / "etc/timezone";

        struct Case {
            char const* name;
            // An absent value means TZ is unset or the file isn't created, which differs from an
            // empty string.
            std::optional<std::string> tz;
            std::optional<std::string> timezone_file;
            std::optional<std::string> localtime_target;
            std::string expected;
        };
        // The rows fix the precedence: a non-empty TZ decides alone, even when it leads to
        // "Unknown"; then comes the zone file, then the link. No posix/ folder exists under the
        // root, so that link dangles and its zone has to be read from the link's text.
        Case const cases[] = {
            { "nothing to go by", std::nullopt, std::nullopt, std::nullopt, "Unknown" },
            { "TZ names a zone", "Europe/Paris", "UTC", "/usr/share/zoneinfo/UTC", "Europe/Paris" },
            { "TZ with a colon", ":America/Argentina/Buenos_Aires", std::nullopt, std::nullopt,
                "America/Argentina/Buenos_Aires" },
            { "TZ as a path into the zone folder", ":/usr/share/zoneinfo/Europe/Paris", std::nullopt, std::nullopt,
                "Europe/Paris" },
            { "TZ naming the localtime link", ":/etc/localtime", std::nullopt, "../usr/share/zoneinfo/Europe/Paris",
                "Europe/Paris" },
            // The C library follows the rule, so the system files say nothing
            // about the zone in use.
            { "TZ as a POSIX rule", "CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Paris", std::nullopt, "Unknown" },
            { "TZ naming no zone file", "Mars/Olympus", "Europe/Paris", std::nullopt, "Unknown" },
            { "TZ climbing out of the folder", "../../etc/passwd", std::nullopt, std::nullopt, "Unknown" },
            { "an empty TZ counts as unset", "", "Europe/Paris\n", std::nullopt, "Europe/Paris" },
            { "the zone file", std::nullopt, "Europe/Paris\n", "/usr/share/zoneinfo/UTC", "Europe/Paris" },
            { "the localtime link", std::nullopt, std::nullopt, "/usr/share/zoneinfo/Europe/Paris", "Europe/Paris" },
            { "a relative link into posix/", std::nullopt, std::nullopt, "../usr/share/zoneinfo/posix/Europe/Paris",
                "Europe/Paris" },
            { "a link elsewhere", std::nullopt, std::nullopt, "/tmp/somewhere", "Unknown" },
            { "a zone file with junk falls to the link", std::nullopt, "not a zone!", "/usr/share/zoneinfo/UTC",
                "UTC" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Clears what the previous case left; remove deletes the link rather than its target
            // and accepts a path that doesn't exist.
            std::filesystem::remove(localtime);
            std::filesystem::remove(timezone_file);
            if (c.timezone_file)
                std::ofstream(timezone_file) << *c.timezone_file;
            if (c.localtime_target)
                std::filesystem::create_symlink(*c.localtime_target, localtime);
            // TZ is passed as a value, so the process environment stays untouched.
            EXPECT_EQ(detail::time_zone_name({ c.tz, root.path() }), c.expected);
        }
    }

}
}
