/*
 * Gives a test cues that it can find again in picture and sound. A flash paints an area of the
 * root window white and starts a microphone beep right after, while a watch grabs an area of a
 * screen from its own thread. The free functions run ffmpeg over a recorded file and look for the
 * same cues there. The finders report the moment a cue begins, as steady-clock points for the live
 * screen and as seconds for a file.
 */
#include <zevrat/media_test_support/cues.hpp>

#include <zevrat/media_test_support/pulse.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace zevrat::media_test_support {

struct ScreenFlash::State {
    ::Display* display = nullptr;
    ::Window root {};
    ::GC gc {};
    Area area;

    void paint(unsigned long rgb) const
    {
        XSetForeground(display, gc, rgb);
        XFillRectangle(display, root, gc, area.x, area.y, static_cast<unsigned>(area.width),
            static_cast<unsigned>(area.height));
        // Waits until the X server has handled the drawing, so the time that `flash` reads next
        // does not come before a request still waiting in Xlib's buffer.
        XSync(display, False);
    }
};

ScreenFlash::ScreenFlash(Area area)
    : m_state(std::make_unique<State>())
{
    m_state->display = XOpenDisplay(nullptr);
    if (!m_state->display)
        throw std::runtime_error("Failed to open the X display for the flashes");
    m_state->root = DefaultRootWindow(m_state->display);
    m_state->gc = XCreateGC(m_state->display, m_state->root, 0, nullptr);
    m_state->area = area;
    m_state->paint(0x000000);
}

ScreenFlash::~ScreenFlash()
{
    XFreeGC(m_state->display, m_state->gc);
    XCloseDisplay(m_state->display);
}

std::chrono::steady_clock::time_point ScreenFlash::flash(PulseServer& pulse, double seconds)
{
    m_state->paint(0xffffff);
    // The dark paint is due at this point plus `seconds`, so the time spent asking for the beep
    // does not lengthen the flash.
    auto const drawn = std::chrono::steady_clock::now();
    pulse.beep_microphone(seconds);
    std::this_thread::sleep_until(drawn + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds)));
    m_state->paint(0x000000);
    return drawn;
}

struct ScreenWatch::State {
    ::Display* display = nullptr;
    ScreenFlash::Area area;
    std::chrono::microseconds period {};
    std::atomic<bool> stop { false };
    // Filled by the watching thread without a lock, so it may be read only after `stop` has joined
    // that thread.
    std::vector<Grab> grabs;
    std::thread thread;

    // The mean green of every fourth pixel of every fourth row.
    static double level_of(XImage* image)
    {
        // The mask tells where green lies in a pixel and how wide it is: 0x00ff00 gives shift 8
        // and top 255, 0x07e0 gives shift 5 and top 63, and full green comes out as 255 in both.
        auto const mask = image->green_mask;
        auto const shift = mask ? __builtin_ctzl(mask) : 0;
        auto const top = mask ? static_cast<double>(mask >> shift) : 255.0;
        double sum = 0;
        int count = 0;
        for (int y = 0; y < image->height; y += 4)
            for (int x = 0; x < image->width; x += 4) {
                sum += static_cast<double>((XGetPixel(image, x, y) & mask) >> shift) * 255.0 / top;
                ++count;
            }
        return count > 0 ? sum / count : 0;
    }

    void run()
    {
        auto const root = DefaultRootWindow(display);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            auto const asked = std::chrono::steady_clock::now();
            auto* image = XGetImage(display, root, area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
            auto const at = std::chrono::steady_clock::now();
            if (image) {
                grabs.push_back({ at, level_of(image), asked });
                XDestroyImage(image);
            }
            next += period;
            // A grab slower than the period drops the missed turns instead of catching up in a
            // burst: with a period of 10 ms and a grab that ends at 25 ms, the next starts at once
            // and the one after is due at 35 ms.
            if (next > at)
                std::this_thread::sleep_until(next);
            else
                next = at;
        }
    }
};

ScreenWatch::ScreenWatch(std::string const& display, ScreenFlash::Area area, std::chrono::microseconds period)
    : m_state(std::make_unique<State>())
{
    m_state->display = XOpenDisplay(display.c_str());
    if (!m_state->display)
        throw std::runtime_error("Failed to open the X display " + display + " to watch");
    m_state->area = area;
    m_state->period = period;
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

ScreenWatch::~ScreenWatch()
{
    // The thread uses the connection, so it has to be joined before the display is closed.
    stop();
    XCloseDisplay(m_state->display);
}

std::vector<ScreenWatch::Grab> ScreenWatch::stop()
{
    m_state->stop = true;
    if (m_state->thread.joinable())
        m_state->thread.join();
    return m_state->grabs;
}

std::vector<std::chrono::steady_clock::time_point> ScreenWatch::brightenings()
{
    std::vector<std::chrono::steady_clock::time_point> found;
    // Starts as bright so that a screen already white at the first grab is not taken for a flash;
    // it has to be seen dark first.
    bool bright = true;
    for (auto const& grab : stop()) {
        bool const now = grab.level > 128;
        if (now && !bright)
            found.push_back(grab.at);
        bright = now;
    }
    return found;
}

std::vector<double> flash_times(std::filesystem::path const& file)
{
    auto const command = "ffmpeg -nostdin -v error -i '" + file.string()
        + "' -map 0:v:0 -vf 'signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-' -f null - 2>/dev/null";
    std::vector<double> found;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char line[512];
        double time = -1;
        // Starts dark, unlike in `brightenings`, so a bright first frame counts as a flash.
        bool bright = false;
        while (std::fgets(line, sizeof line, pipe)) {
            std::string const text(line);
            // ffmpeg prints a frame's time before its mean brightness, so the time is kept until
            // the brightness line comes.
            if (auto at = text.find("pts_time:"); at != std::string::npos) {
                time = std::stod(text.substr(at + 9));
            } else if (auto value = text.find("YAVG="); value != std::string::npos) {
                bool const now = std::stod(text.substr(value + 5)) > 128;
                if (now && !bright)
                    found.push_back(time);
                bright = now;
            }
        }
        ::pclose(pipe);
    }
    return found;
}

std::vector<double> beep_times(std::vector<float> const& samples, int channels, int rate)
{
    std::vector<double> found;
    // A loud sample begins a new beep only after 50 ms of quiet, 2400 frames at 48000 Hz, so the
    // zero crossings inside a sine do not split it. Starting `quiet` at `hold` lets a beep on the
    // very first frame count.
    std::size_t const hold = static_cast<std::size_t>(rate) / 20;
    std::size_t quiet = hold;
    std::size_t const frames = samples.size() / static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        if (std::abs(samples[i * static_cast<std::size_t>(channels)]) > 0.2f) {
            if (quiet >= hold)
                found.push_back(static_cast<double>(i) / rate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

std::vector<float> sound_samples(std::filesystem::path const& file)
{
    auto const command
        = "ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:a:0 -f f32le -ac 1 -ar 48000 - 2>/dev/null";
    std::vector<float> samples;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        float block[4800];
        std::size_t read = 0;
        while ((read = std::fread(block, sizeof(float), 4800, pipe)) > 0)
            samples.insert(samples.end(), block, block + read);
        ::pclose(pipe);
    }
    return samples;
}

std::vector<double> beep_times(std::filesystem::path const& file)
{
    // The samples come as one channel at 48000 Hz, which the arguments left out here have to
    // match.
    return beep_times(sound_samples(file));
}

}
