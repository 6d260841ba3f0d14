#pragma once

// A screen's pictures for tests of which one is on the screen at a time: a
// still screen records a picture only when it changes (at 0, at 0.5 s and a
// flash at 1.7 s), then a moving one 60 a second from 2.0 s to 2.4833 s.
// Picture i is in the grey `screen_picture_level(i)`, far enough from its
// neighbours that a JPEG of it still names it. `on_screen_cases` are the
// times asked for with the picture on the screen at each: the last one at
// or before it, one stamped up to a millisecond after it counting as at it.
// `write_screen_pictures` needs the encoder: its includers link
// zevrat-encode.

#include <zevrat/encode/encoder.hpp>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zevrat::media_test_support {

inline constexpr int screen_picture_timescale = 600;

// The pictures' times in 1/600 s.
inline std::vector<int> screen_picture_ticks()
{
    std::vector<int> ticks { 0, 300, 1020 };
    for (int k = 0; k < 30; ++k)
        ticks.push_back(1200 + 10 * k);
    return ticks;
}

inline int screen_picture_level(int index)
{
    return 16 + 6 * index;
}

// The picture a video grey shows once decoded to full range.
inline int screen_picture_index(double full)
{
    double const luma = full * 219.0 / 255.0 + 16.0;
    return static_cast<int>(std::lround((luma - 16.0) / 6.0));
}

// The pictures as an H.264 file of ours, `width` x `height` (even sides).
// Throws when the encoder fails.
inline void write_screen_pictures(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height)
{
    auto made = encode::create_encoder({ .output_path = path, .has_video = true });
    if (!made)
        throw std::runtime_error(made.error().to_string());
    auto encoder = std::move(*made);
    auto const ticks = screen_picture_ticks();
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        std::vector<sample::OwnedVideoSample::Plane> planes;
        planes.push_back({ std::vector<std::byte>(std::size_t { width } * height,
                               std::byte(screen_picture_level(static_cast<int>(i)))),
            width });
        planes.push_back({ std::vector<std::byte>(std::size_t { width } * height / 2, std::byte(128)), width });
        auto encoded = encoder->encode_video(std::make_shared<sample::OwnedVideoSample>(width, height,
            sample::Time { ticks[i], screen_picture_timescale }, sample::video_format::NV12 {}, std::move(planes)));
        if (!encoded)
            throw std::runtime_error(encoded.error().to_string());
    }
    auto finished = encoder->finalize();
    if (!finished)
        throw std::runtime_error(finished.error().to_string());
}

struct OnScreen {
    double t;
    int index;
};

inline std::vector<OnScreen> on_screen_cases()
{
    double const moving = 2.0;
    return {
        { 0.25, 0 }, // between two pictures of a still screen
        { 0.498, 0 }, // just before a change
        { 0.4995, 1 }, // stamped within a millisecond after: at it
        { 0.5, 1 }, // at it
        { 0.5001, 1 }, // just after
        { 1.35, 1 }, // 0.35 s before a flash
        { 1.7, 2 },
        { 1.99, 2 },
        { moving + 5.0 / 60 + 0.008, 3 + 5 }, // between two pictures of a moving screen
        { moving + 10.0 / 60 - 0.002, 3 + 9 },
        { moving + 10.0 / 60, 3 + 10 },
    };
}

}
