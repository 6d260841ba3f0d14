#pragma once

// Media with a moment both seen and heard (a white flash of the picture and
// a 1 kHz beep, each from 1.000 s of its file), and where an export shows
// them, found by decoding the export with ffmpeg: so a test sees that a
// picture and its sound stay together, not only that both streams exist.

#include <zevrat/media_test_support/cues.hpp>
#include <zevrat/media_test_support/media.hpp>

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
    auto const found = media_test_support::flash_times(file);
    return found.empty() ? std::nullopt : std::optional(found.front());
}

// The time of the first sample of `file`'s sound (decoded as 48 kHz mono)
// louder than 0.2; none if none is.
inline std::optional<double> beep_onset(std::filesystem::path const& file)
{
    auto const found = media_test_support::beep_times(file);
    return found.empty() ? std::nullopt : std::optional(found.front());
}

}
