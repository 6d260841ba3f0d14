#pragma once

// Moments both seen and heard, for tests of whether picture and sound stay
// together: `ScreenFlash` keeps an area of the X display black and, at each
// `flash`, paints it white while the private PulseAudio daemon's microphone
// beeps; `ScreenWatch` grabs an area of the display over and over and says
// when it turned bright; the readers find where a file, a list of pictures
// or a recording shows and sounds those moments.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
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

// Grabs `area` of the root window of the X display `display` (":<n>") on a
// thread of its own, one grab every `period` (the next at once when one took
// longer), and keeps the mean green value (0 to 255) of a grid over each
// grab, stamped on the steady clock right after the grab returned: what the
// screen showed there, and when at the latest. Throws when the display cannot
// be opened.
class ScreenWatch {
public:
    struct Grab {
        std::chrono::steady_clock::time_point at;
        double level = 0;
        // When the grab was asked: the server took it between then and `at`.
        std::chrono::steady_clock::time_point asked {};
    };

    ScreenWatch(std::string const& display, ScreenFlash::Area area,
        std::chrono::microseconds period = std::chrono::microseconds(5000));
    ~ScreenWatch();
    ScreenWatch(ScreenWatch const&) = delete;
    ScreenWatch& operator=(ScreenWatch const&) = delete;

    // Ends the grabs (once); every grab, in order.
    std::vector<Grab> stop();

    // The stamps of the grabs that turned bright: a level above 128 after one
    // at or below it. Stops the grabs first.
    std::vector<std::chrono::steady_clock::time_point> brightenings();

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

// `file`'s sound decoded by ffmpeg as 48 kHz mono.
std::vector<float> sound_samples(std::filesystem::path const& file);

}
