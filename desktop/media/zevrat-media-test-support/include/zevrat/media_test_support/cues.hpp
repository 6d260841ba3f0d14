#pragma once

// Moments both seen and heard, for tests of whether picture and sound stay
// together: `ScreenFlash` keeps an area of the X display black and, at each
// `flash`, paints it white while the private PulseAudio daemon's microphone
// beeps; the readers find where a file, a list of pictures or a recording
// shows and sounds those moments.

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace zevrat::media_test_support {

class PulseServer;

class ScreenFlash {
public:
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // Opens the display DISPLAY names and paints `area` of its root window
    // black. Throws when the display cannot be opened.
    explicit ScreenFlash(Area area);
    ~ScreenFlash();
    ScreenFlash(ScreenFlash const&) = delete;
    ScreenFlash& operator=(ScreenFlash const&) = delete;

    // Paints the area white and, as soon as the server has drawn it, starts a
    // beep of `pulse`'s microphone (fed by `feed_microphone`); both last
    // `seconds`. Returns once the area is black again, with the instant the
    // white was drawn.
    std::chrono::steady_clock::time_point flash(PulseServer& pulse, double seconds = 0.1);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The times of `file`'s video frames (by ffmpeg) that turn its picture
// bright: mean luma above the middle after a frame below it.
std::vector<double> flash_times(std::filesystem::path const& file);

// The times at which sound turns loud: each sample above 0.2 (in magnitude)
// after at least 50 ms without one; of `file`'s sound decoded by ffmpeg as
// 48 kHz mono, or of `samples` (one channel of `channels` interleaved, at
// `rate` Hz).
std::vector<double> beep_times(std::filesystem::path const& file);
std::vector<double> beep_times(std::vector<float> const& samples, int channels = 1, int rate = 48000);

}
