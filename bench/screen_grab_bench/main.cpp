// screen_grab_bench: what capturing a 1920x1080 monitor costs.
//
// 1. One grab: p50/p99 of reading the whole monitor through MIT-SHM into a
//    shared-memory buffer (the request a screen session makes per frame),
//    beside a memcpy of the same 8294400 bytes.
// 2. CPU seconds per captured second, of the capturing process and of the X
//    server, while a child process repaints the whole screen 60 times a
//    second beneath ten other windows: our screen session at 60 fps, then
//    `ffmpeg -f x11grab -framerate 60 -video_size 1920x1080 -i :N -f null -`.
// 3. The same for our screen session with one of this program's windows
//    (marked to be left out of captures, 600x400) over the animated screen,
//    so that each frame is composed from the other windows; its CPU per frame
//    beside that of case 2.
//
// It starts its own Xvfb (1920x1080x24). Usage: screen_grab_bench [seconds]

#include <zevrat/capture/screen/screen.hpp>

#include "../common/bench_main.hpp"
#include "../common/screen_animator.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace screen_grab_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;

namespace {

// The same size is spelled out as text in start_xvfb ("1920x1080x24") and ffmpeg_cost
// ("1920x1080"); change them together, or the two captures stop covering the same area.
constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;
// Four bytes a pixel: 1920 * 1080 * 4 = 8294400. Starting from size_t keeps the product out of
// 32-bit arithmetic.
constexpr std::size_t frame_bytes = std::size_t { width } * height * 4;

// Takes a copy, so sorting leaves the caller's samples in order. The rank is rounded down: with
// 200 samples, p = 0.99 gives 0.99 * 199 = 197.01, so index 197. `values` must not be empty, since
// size() - 1 would wrap.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// User plus system time of all threads of this process. Child processes are not in RUSAGE_SELF, so
// Xvfb and the animator stay out of the figure.
double self_cpu()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Returns the server's pid, or -1, and fills `display`. It also sets DISPLAY, which each
// XOpenDisplay(nullptr) below relies on, so it has to run before them.
pid_t start_xvfb(std::string& display)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Xvfb is told to write its display number to descriptor 3. If the pipe already landed
        // there, closing fds[1] would close the very descriptor Xvfb needs.
        if (fds[1] != 3) {
            ::dup2(fds[1], 3);
            ::close(fds[1]);
        }
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1080x24",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The number and a line end, maybe in more than one write.
    std::string number;
    char c = 0;
    // Blocks until Xvfb has picked a display. If the exec fails, the child's exit closes the last
    // write end and read returns 0; that works only because the parent closed its own copy first.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        return -1;
    display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

// Times `rounds` full-screen grabs, then as many copies out of the same mapping, so both rows move
// the same number of bytes.
void grab_beside_memcpy(int rounds)
{
    auto* display = XOpenDisplay(nullptr);
    // Retries for up to 100 * 20 ms = 2 s before giving up on the server.
    for (int i = 0; i < 100 && !display; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        display = XOpenDisplay(nullptr);
    }
    if (!display) {
        std::fprintf(stderr, "cannot connect to %s\n", std::getenv("DISPLAY"));
        std::exit(1);
    }
    auto* connection = XGetXCBConnection(display);
    int fd = ::memfd_create("screen-grab-bench", MFD_CLOEXEC);
    // Four bytes more than a frame, because the grab below is written at offset 4 and the memcpy
    // reads from there too.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(frame_bytes + 4)) != 0)
        return;
    auto* mapping = static_cast<std::byte*>(::mmap(nullptr, frame_bytes + 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    auto segment = xcb_generate_id(connection);
    // libxcb closes the descriptor it sends, so it gets a duplicate and `fd` stays ours to close.
    // The last 0 means not read-only: the server has to write into the segment.
    xcb_shm_attach_fd(connection, segment, ::dup(fd), 0);
    std::vector<double> grab_ms;
    for (int i = 0; i < rounds; ++i) {
        auto started = Clock::now();
        // The reply comes after the server has written the pixels, so waiting for it puts the
        // whole copy inside the timed span.
        auto* reply = xcb_shm_get_image_reply(connection,
            xcb_shm_get_image(connection, static_cast<xcb_drawable_t>(DefaultRootWindow(display)), 0, 0, width, height,
                ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 4),
            nullptr);
        grab_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        std::free(reply);
    }
    // The vector zero-fills its memory, so the target's pages are already touched when the first
    // copy is timed.
    std::vector<std::byte> target(frame_bytes);
    std::vector<double> copy_ms;
    for (int i = 0; i < rounds; ++i) {
        auto started = Clock::now();
        std::memcpy(target.data(), mapping + 4, frame_bytes);
        copy_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::printf("grab 1920x1080 (MIT-SHM into shared memory): p50 %.3f ms  p99 %.3f ms\n", percentile(grab_ms, 0.5),
        percentile(grab_ms, 0.99));
    // Printing a byte of the target uses the copy's result, so the optimizer cannot drop the
    // memcpy.
    std::printf("memcpy of %zu bytes:                  p50 %.3f ms  p99 %.3f ms  (first byte %d)\n", frame_bytes,
        percentile(copy_ms, 0.5), percentile(copy_ms, 0.99), int(target[0]));
    xcb_shm_detach(connection, segment);
    ::munmap(mapping, frame_bytes + 4);
    ::close(fd);
    XCloseDisplay(display);
}

// CPU seconds per elapsed second: 1.0 is one core kept fully busy, and several threads can exceed
// it.
struct Cost {
    // The capturing process: this one in session_cost, the ffmpeg child in ffmpeg_cost.
    double ours;
    double server;
    // Left at 0 by ffmpeg_cost, which counts no frames.
    double frames_per_second;
};

// Runs one 60 fps session on the first listed monitor and returns the differences of cumulative
// counters over the measured span. Each call builds its own channels and pool; a failed setup ends
// the program.
Cost session_cost(pid_t server, double seconds)
{
    auto sources = capture::list_screen_sources();
    if (!sources || sources->empty()) {
        std::fprintf(stderr, "no monitor listed\n");
        std::exit(1);
    }
    auto [packets, receiver] = rt::broadcast<capture::CapturePacket>(4);
    auto [errors, error_receiver] = rt::broadcast<capture::CaptureErrorPacket>(8);
    shared_pool::ProducerPoolOptions options;
    options.scope = "screenbench-" + std::to_string(::getpid());
    options.drop_delay_ms = capture::CaptureOptions {}.pool_drop_delay_ms;
    auto pool = shared_pool::ProducerPool::create(options);
    capture::ScreenCaptureOptions entry { sources->front() };
    entry.framerate = 60;
    // Both senders move into the session, so none stays behind here to hold the packet channel
    // open after the stop.
    auto session = capture::ScreenCaptureSession::create(
        { sample::video_format::BGRA {} }, entry, std::move(*pool), std::move(packets), std::move(errors));
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().to_string().c_str());
        std::exit(1);
    }
    (void)(*session)->start();
    // Frames are taken by a thread blocked on the channel (no polling to
    // count against the session); it ends when the stopped session closes it.
    std::atomic<std::size_t> frames { 0 };
    std::thread taker([&receiver, &frames] {
        for (;;) {
            auto got = receiver.blocking_recv();
            if (std::holds_alternative<rt::Closed>(got))
                return;
            // Adds 1 for a packet and 0 for any other result, after which the loop goes on.
            frames += std::holds_alternative<capture::CapturePacket>(got);
        }
    });
    // The pool settles on its set of buffers within its drop delay; the
    // measurement starts after that.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto ours = self_cpu();
    auto theirs = bench::process_cpu(server);
    auto counted = frames.load();
    auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Divides by the time that really passed, as the sleep may run longer than asked.
    auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    Cost cost { (self_cpu() - ours) / elapsed, (bench::process_cpu(server) - theirs) / elapsed,
        double(frames.load() - counted) / elapsed };
    (void)(*session)->stop();
    // Join only after stop(): the thread returns on Closed alone, and it uses `receiver` and
    // `frames` by reference, so it must end before they go out of scope.
    taker.join();
    return cost;
}

// One of this program's windows as the window host makes it: marked, then
// mapped over everything else.
struct MarkedWindow {
    ::Display* display;
    ::Window window;
};

// The caller owns the returned connection and must keep it open while measuring, since closing it
// makes the server destroy the window.
MarkedWindow show_marked_window(int x, int y, unsigned window_width, unsigned window_height)
{
    auto* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot connect to %s\n", std::getenv("DISPLAY"));
        std::exit(1);
    }
    XSetWindowAttributes attributes {};
    attributes.background_pixel = 0xFF00FF;
    // Keeps any window manager from moving or framing the window.
    attributes.override_redirect = True;
    auto window = XCreateWindow(display, DefaultRootWindow(display), x, y, window_width, window_height, 0,
        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    // Xlib reads format-32 property data as an array of long, even where long has 64 bits.
    unsigned long const one = 1;
    XChangeProperty(display, window, XInternAtom(display, "_ZEVRAT_EXCLUDE_FROM_CAPTURE", False), XA_CARDINAL, 32,
        PropModeReplace, reinterpret_cast<unsigned char const*>(&one), 1);
    XMapRaised(display, window);
    // Waits until the server has handled the requests, so the window is up before the next session
    // starts.
    XSync(display, False);
    return { display, window };
}

// The span runs from before the fork until ffmpeg is reaped, so its start and shutdown count in
// both the CPU and the elapsed time.
Cost ffmpeg_cost(pid_t server, std::string const& display, double seconds)
{
    auto theirs = bench::process_cpu(server);
    auto started = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-f", "x11grab", "-framerate", "60", "-video_size", "1920x1080", "-i",
            display.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The grab has no end of its own; SIGINT lets ffmpeg finish in order, and wait4 then returns
    // the usage of that one child.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::kill(pid, SIGINT);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    auto cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return { cpu / elapsed, (bench::process_cpu(server) - theirs) / elapsed, 0 };
}

}

} // namespace screen_grab_bench

// The order matters: the server sets DISPLAY, the single grabs run before anything animates, and
// the marked window appears only after the unmarked session and ffmpeg have been measured.
int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace screen_grab_bench;
    // Line buffering shows each row as it is finished, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::string display;
    auto server = start_xvfb(display);
    if (server <= 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    grab_beside_memcpy(200);
    auto animator = bench::start_animator(static_cast<int>(width), static_cast<int>(height), 60);
    // Gives the animator time to put up its window, so that the ones raised below end up over it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Ten other clients' windows over the animated one, as on a desktop.
    auto* others = XOpenDisplay(nullptr);
    if (others) {
        for (int i = 0; i < 10; ++i) {
            XSetWindowAttributes attributes {};
            // The product is taken before the mask: i = 0 gives 0x203040, and i = 9 gives
            // 0x141E280, cut to 0x41E280.
            attributes.background_pixel = 0x203040ul * static_cast<unsigned long>(i + 1) & 0xFFFFFF;
            attributes.override_redirect = True;
            // Two rows of five that do not overlap; the last window starts at x = 40 + 4 * 370 =
            // 1520, y = 580 and ends at 1840, 820, inside the screen.
            auto window = XCreateWindow(others, DefaultRootWindow(others), 40 + (i % 5) * 370, 60 + (i / 5) * 520,
                320, 240, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect,
                &attributes);
            XMapRaised(others, window);
        }
        XSync(others, False);
    }
    auto ours = session_cost(server, seconds);
    auto theirs = ffmpeg_cost(server, display, seconds);
    std::printf("CPU s per captured s, screen session: %.3f (Xvfb %.3f), %.1f frames/s\n", ours.ours, ours.server,
        ours.frames_per_second);
    std::printf("CPU s per captured s, ffmpeg x11grab: %.3f (Xvfb %.3f)\n", theirs.ours, theirs.server);
    std::printf("ours / ffmpeg: %.2fx (with the server: %.2fx)\n", ours.ours / theirs.ours,
        (ours.ours + ours.server) / (theirs.ours + theirs.server));
    // Centred: 660 + 300 = 960 and 340 + 200 = 540. It also covers parts of three windows in the
    // lower row.
    auto marked = show_marked_window(660, 340, 600, 400);
    auto composed = session_cost(server, seconds);
    std::printf("CPU s per captured s, screen session under a marked 600x400 window: %.3f (Xvfb %.3f), %.1f frames/s\n",
        composed.ours, composed.server, composed.frames_per_second);
    // CPU per second over frames per second: 0.12 at 60 frames/s is 2 ms a frame. The floor of 1.0
    // avoids dividing by zero when no frame arrived.
    auto per_frame = [](Cost const& cost, double cpu) { return cpu / std::max(cost.frames_per_second, 1.0) * 1000.0; };
    // Compared per frame, because the two sessions may deliver different frame rates.
    std::printf("CPU ms per frame, screen session: no marked window %.3f (with Xvfb %.3f), marked 600x400 window %.3f "
                "(with Xvfb %.3f): %.2fx (with the server: %.2fx)\n",
        per_frame(ours, ours.ours), per_frame(ours, ours.ours + ours.server), per_frame(composed, composed.ours),
        per_frame(composed, composed.ours + composed.server),
        per_frame(composed, composed.ours) / per_frame(ours, ours.ours),
        per_frame(composed, composed.ours + composed.server) / per_frame(ours, ours.ours + ours.server));
    XDestroyWindow(marked.display, marked.window);
    XCloseDisplay(marked.display);
    if (others)
        XCloseDisplay(others);
    ::kill(animator, SIGKILL);
    ::waitpid(animator, nullptr, 0);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
