/*
 * Reports the system's name, kernel version, architecture and time zone, with "Unknown" for what
 * cannot be determined. Version and architecture come from uname and are reduced to a plain form.
 * The zone is sought in TZ, then in etc/timezone, then in the target of etc/localtime, with the
 * files looked up below a given root.
 */
#include <zevrat/platform/system_info.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/utsname.h>

namespace zevrat::platform {

namespace detail {

    std::string architecture_name(std::string_view machine)
    {
        if (machine == "x86_64" || machine == "amd64")
            return "x86_64";
        if (machine == "aarch64" || machine == "arm64")
            return "aarch64";
        // Must come after the arm64 test, which this prefix would also match. "armv7l" ends up
        // here.
        if (machine.starts_with("arm"))
            return "arm";
        if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
            return "i386";
        if (machine == "ia64")
            return "ia64";
        return "Unknown";
    }

    std::string version_numbers(std::string_view release)
    {
        // "6.1.0-13-amd64" -> "6.1.0"; leading zeros go, as in "5.04" -> "5.4".
        std::string result;
        int numbers = 0;
        std::size_t at = 0;
        while (numbers < 3 && at < release.size() && release[at] >= '0' && release[at] <= '9') {
            std::size_t end = at;
            while (end < release.size() && release[end] >= '0' && release[end] <= '9')
                ++end;
            auto digits = release.substr(at, end - at);
            // For a number made only of zeros the search finds nothing, and the minimum keeps the
            // last digit: "000" gives "0".
            auto first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
            if (numbers > 0)
                result += '.';
            result += digits.substr(first);
            ++numbers;
            if (end >= release.size() || release[end] != '.')
                break;
            at = end + 1;
        }
        return numbers == 0 ? "Unknown" : result;
    }

    namespace {

        // A name of the zone folder's form: relative, made of the characters
        // zone names use, no "." or ".." part.
        bool looks_like_zone_name(std::string_view name)
        {
            if (name.empty() || name.front() == '/' || name.back() == '/')
                return false;
            for (char c : name) {
                bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/'
                    || c == '_' || c == '-' || c == '+' || c == '.';
                if (!ok)
                    return false;
            }
            std::size_t start = 0;
            // Checks each part between slashes, so "Europe//Paris" fails on its empty part and
            // "../x" on its first. After the last part, start is one past the size and the loop
            // ends.
            while (start <= name.size()) {
                auto end = std::min(name.find('/', start), name.size());
                auto part = name.substr(start, end - start);
                if (part.empty() || part == "." || part == "..")
                    return false;
                start = end + 1;
            }
            return true;
        }

        std::filesystem::path zone_folder(TimeZoneSources const& sources)
        {
            return sources.root / "usr/share/zoneinfo";
        }

        // The zone a path into the zone folder names ("/usr/share/zoneinfo/
        // Europe/Paris", or "../usr/share/zoneinfo/Europe/Paris" as a link's
        // target): what follows the folder's name.
        std::optional<std::string> zone_of_path(std::string_view path)
        {
            constexpr std::string_view marker = "zoneinfo/";
            // The last occurrence counts, so a folder of that name earlier in the path does no
            // harm.
            auto at = path.rfind(marker);
            if (at == std::string_view::npos)
                return std::nullopt;
            auto name = path.substr(at + marker.size());
            // posix/ and right/ hold the same zones under other rules.
            for (std::string_view prefix : { "posix/", "right/" }) {
                if (name.starts_with(prefix))
                    name.remove_prefix(prefix.size());
            }
            if (!looks_like_zone_name(name))
                return std::nullopt;
            return std::string(name);
        }

        // Reads one level of link and does not need the target to exist. A localtime that is a
        // plain file, or a link to something outside a zoneinfo folder, gives no name.
        std::optional<std::string> zone_of_link(std::filesystem::path const& link)
        {
            std::error_code error;
            auto target = std::filesystem::read_symlink(link, error);
            if (error)
                return std::nullopt;
            return zone_of_path(target.string());
        }

        bool zone_exists(TimeZoneSources const& sources, std::string const& name)
        {
            std::error_code error;
            // With an error code given, a missing or unreadable file is false and nothing is
            // thrown.
            return std::filesystem::is_regular_file(zone_folder(sources) / name, error);
        }

        std::optional<std::string> zone_of_tz(TimeZoneSources const& sources, std::string_view tz)
        {
            if (tz.starts_with(':'))
                tz.remove_prefix(1);
            if (tz.starts_with('/')) {
                // relative_path drops the leading slash further down; joined as an absolute path,
                // it would replace the root altogether.
                if (auto name = zone_of_path(tz))
                    return name;
                // A path of the root given, such as /etc/localtime.
                return zone_of_link(sources.root / std::filesystem::path(tz).relative_path());
            }
            std::string name(tz);
            // The form alone is not enough: a rule such as "CET-1CEST" uses only permitted
            // characters, and it is the missing zone file that tells it from a zone name.
            if (looks_like_zone_name(name) && zone_exists(sources, name))
                return name;
            return std::nullopt;
        }

    }

    std::string time_zone_name(TimeZoneSources const& sources)
    {
        // A TZ with content settles the matter: when it names no zone the answer is "Unknown", and
        // the files are not consulted.
        if (sources.tz && !sources.tz->empty())
            return zone_of_tz(sources, *sources.tz).value_or("Unknown");
        // Only the first line counts, and only its form is checked, not whether the zone exists. A
        // line that fails the check leads on to the localtime link.
        if (std::ifstream file(sources.root / "etc/timezone"); file) {
            std::string line;
            std::getline(file, line);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
                line.pop_back();
            if (looks_like_zone_name(line))
                return line;
        }
        return zone_of_link(sources.root / "etc/localtime").value_or("Unknown");
    }

}

SystemInfo system_info()
{
    // The version and architecture stay "Unknown" if uname fails.
    SystemInfo info { "Linux", "Unknown", "Unknown" };
    struct utsname name { };
    if (::uname(&name) == 0) {
        info.os_version = detail::version_numbers(name.release);
        info.architecture = detail::architecture_name(name.machine);
    }
    return info;
}

std::string system_time_zone()
{
    detail::TimeZoneSources sources;
    if (char const* tz = std::getenv("TZ"))
        sources.tz = std::string(tz);
    return detail::time_zone_name(sources);
}

}
