#pragma once

// Media with a moment both seen and heard (a white flash of the picture and
// a 1 kHz beep, each from 1.000 s of its file), and where an export shows
// them, found by decoding the export with ffmpeg: so a test sees that a
// picture and its sound stay together, not only that both streams exist.

#include <zevrat/media_test_support/media.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::testing::exports {

// `seconds` of a black picture, white for one frame from 1.000 s.
inline void make_flash(std::filesystem::path const& out, double seconds, int width = 320, int height = 240)
{
    media_test_support::make_media(out,
        "-f lavfi -i color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=30:d="
            + std::to_string(seconds)
            + " -vf \"drawbox=c=white:t=fill:enable='between(t,1,1.02)'\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// `seconds` of silence, a 1 kHz tone from 1.000 s on, as a float WAV.
inline void make_beep(std::filesystem::path const& out, double seconds)
{
    media_test_support::make_media(out,
        "-f lavfi -i \"aevalsrc='if(gte(t,1),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + std::to_string(seconds)
            + "\" -c:a pcm_f32le");
}

// The time of the first frame of `file`'s video whose mean luma is above
// the middle; none if no frame is.
inline std::optional<double> flash_time(std::filesystem::path const& file)
{
    auto command = "ffmpeg -nostdin -v error -i '" + file.string()
        + "' -map 0:v:0 -vf 'signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-' -f null - 2>/dev/null";
    std::optional<double> found;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char line[512];
        double time = -1;
        while (!found && std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            if (auto at = text.find("pts_time:"); at != std::string::npos)
                time = std::stod(text.substr(at + 9));
            else if (auto value = text.find("YAVG="); value != std::string::npos && std::stod(text.substr(value + 5)) > 128)
                found = time;
        }
        ::pclose(pipe);
    }
    return found;
}

// The time of the first sample of `file`'s sound (decoded as 48 kHz mono)
// louder than 0.2; none if none is.
inline std::optional<double> beep_onset(std::filesystem::path const& file)
{
    auto command = "ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:a:0 -f f32le -ac 1 -ar 48000 - 2>/dev/null";
    std::optional<double> found;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        float samples[4800];
        std::size_t seen = 0;
        std::size_t read = 0;
        while (!found && (read = std::fread(samples, sizeof(float), 4800, pipe)) > 0) {
            for (std::size_t i = 0; i < read && !found; ++i)
                if (std::abs(samples[i]) > 0.2f)
                    found = static_cast<double>(seen + i) / 48000.0;
            seen += read;
        }
        ::pclose(pipe);
    }
    return found;
}

}
