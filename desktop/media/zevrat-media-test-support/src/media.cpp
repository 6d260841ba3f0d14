/*
 * Makes test media with ffmpeg and reads it back with ffprobe, both run through the shell. The two
 * source functions only build input arguments, which `make_media` can take.
 */
#include <zevrat/media_test_support/media.hpp>

#include <zevrat/test_support/shell.hpp>

#include <fmt/format.h>

#include <stdexcept>

namespace zevrat::media_test_support {

namespace {

    std::string quoted(std::filesystem::path const& path)
    {
        return "'" + path.string() + "'";
    }

}

void make_media(std::filesystem::path const& out, std::string const& arguments)
{
    // The exit status is echoed into the output, as that text is all that is looked at to tell
    // success from failure.
    std::string const command = fmt::format("ffmpeg -nostdin -y -v error {} {}; echo \"status=$?\"", arguments, quoted(out));
    std::string const output = test_support::run_shell(command);
    if (output.find("status=0") == std::string::npos)
        throw std::runtime_error("ffmpeg failed: " + command + "\n" + output);
}

nlohmann::json probe(std::filesystem::path const& file, std::string const& sections)
{
    std::string const output
        = test_support::run_shell(fmt::format("ffprobe -v quiet -of json {} {}", sections, quoted(file)));
    // Parsing without exceptions lets broken text and an empty object end in the same error, which
    // quotes the output.
    auto json = nlohmann::json::parse(output, nullptr, false);
    if (json.is_discarded() || json.empty())
        throw std::runtime_error("ffprobe could not read " + file.string() + ": " + output);
    return json;
}

double sound_seconds(std::filesystem::path const& file)
{
    double end = 0;
    auto const probed = probe(file, "-select_streams a -show_entries packet=pts_time,duration_time");
    // Each packet overwrites the last: a final one at 1.5 lasting 0.02 gives 1.52, and no packets
    // give 0.
    for (auto const& packet : probed["packets"])
        end = std::stod(packet["pts_time"].get<std::string>()) + std::stod(packet["duration_time"].get<std::string>());
    return end;
}

std::string sine_source(double seconds, int rate, int channels)
{
    std::string const source = fmt::format("-f lavfi -i sine=frequency=440:sample_rate={}:duration={}", rate, seconds);
    // ffmpeg's sine source is mono, so only other counts need `-ac`.
    return channels == 1 ? source : fmt::format("{} -ac {}", source, channels);
}

std::string picture_source(double seconds, int width, int height, int fps)
{
    return fmt::format("-f lavfi -i testsrc2=size={}x{}:rate={}:duration={}", width, height, fps, seconds);
}

}
