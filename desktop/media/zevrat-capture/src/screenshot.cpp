/*
 * Copies the current pixels of displays and windows out of the X server as packed BGRA images,
 * keyed by source id. take_screenshot checks the sources, opens one connection and passes it to
 * shoot for each of them; shoot reads a display from the root window or a window from its own
 * pixmap, then rescales the result if asked. An error for one source is logged and leaves that
 * source out of the map, while a source of a foreign type or a failed connection fails the whole
 * call.
 */
#include <zevrat/capture/screenshot.hpp>

#include <zevrat/capture/screen_source.hpp>

#include "x11.hpp"

#include <zevrat/base/log.hpp>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace zevrat::capture {

namespace {

    constexpr char const* screenshot_target = "zevrat_capture::screenshot";

    struct ImageDestroy {
        void operator()(XImage* image) const { XDestroyImage(image); }
    };
    using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

    // The image's pixels as packed BGRA rows (X's 32-bit little-endian
    // ZPixmap is blue, green, red, pad).
    Result<std::vector<std::byte>> packed_pixels(XImage const& image)
    {
        if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst)
            return Error("Unsupported screen pixel format");
        auto width = static_cast<std::size_t>(image.width);
        // Rows are copied one at a time because bytes_per_line may exceed width * 4; the result
        // has no padding, so 1920x1080 gives 8,294,400 bytes.
        std::vector<std::byte> pixels(width * 4 * static_cast<std::size_t>(image.height));
        for (int row = 0; row < image.height; ++row)
            std::memcpy(pixels.data() + row * width * 4, image.data + static_cast<std::size_t>(row) * image.bytes_per_line,
                width * 4);
        return pixels;
    }

    // The rectangle of the root window through shared memory, which saves
    // the copy through the socket; plain XGetImage where it is missing.
    Result<std::vector<std::byte>> grab_root(::Display* display, int x, int y, unsigned width, unsigned height)
    {
        auto root = DefaultRootWindow(display);
        int screen = DefaultScreen(display);
        if (XShmQueryExtension(display)) {
            XShmSegmentInfo segment {};
            // This makes only the image header; the segment needs bytes_per_line from it to know
            // its size, so the memory comes afterwards.
            ImagePtr image(XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                ZPixmap, nullptr, &segment, width, height));
            if (image) {
                segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
                if (segment.shmid >= 0) {
                    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
                    shmctl(segment.shmid, IPC_RMID, nullptr); // freed once both sides detach
                    // Holds an error until the copy succeeds; a failure on the way leaves it so
                    // and falls through to XGetImage below.
                    Result<std::vector<std::byte>> pixels = Error("Failed to copy screen contents");
                    if (segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment)) {
                        if (XShmGetImage(display, root, image.get(), x, y, AllPlanes))
                            pixels = packed_pixels(*image);
                        XShmDetach(display, &segment);
                        // Waits until the server has handled the detach, which may otherwise still
                        // sit in Xlib's output buffer.
                        XSync(display, False);
                    }
                    if (segment.shmaddr != reinterpret_cast<char*>(-1))
                        shmdt(segment.shmaddr);
                    // The memory is no longer mapped, so the image must not keep its address when
                    // it is destroyed.
                    image->data = nullptr;
                    if (pixels)
                        return pixels;
                }
            }
        }
        ImagePtr image(XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap));
        if (!image)
            return Error("Failed to copy screen contents");
        return packed_pixels(*image);
    }

    // A window's own image: with automatic redirection the server keeps the
    // window's whole content in a pixmap, covered parts included.
    Result<std::vector<std::byte>> grab_window(::Display* display, ::Window window, unsigned& width, unsigned& height)
    {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, window, &attributes))
            return Error("Failed to get window dimensions");
        width = static_cast<unsigned>(attributes.width);
        height = static_cast<unsigned>(attributes.height);
        // The pixmap can be named only while the window is redirected, so the redirection must
        // come first and is undone after the pixels are read.
        XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
        XSync(display, False);
        Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
        ImagePtr image(XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap));
        XFreePixmap(display, pixmap);
        XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
        XSync(display, False);
        // Checked after the cleanup so that a failed read also releases the pixmap and the
        // redirection.
        if (!image)
            return Error("Failed to copy window contents");
        return packed_pixels(*image);
    }

    Result<std::shared_ptr<ScreenshotSample const>> shoot(::Display* display, NativeScreenSource const& source, float downscale)
    {
        unsigned width = 0;
        unsigned height = 0;
        Result<std::vector<std::byte>> pixels = Error("");
        if (auto const* monitor = std::get_if<NativeScreenSource::Display>(&source.value())) {
            width = monitor->width;
            height = monitor->height;
            pixels = grab_root(display, monitor->x, monitor->y, width, height);
        } else {
            pixels = grab_window(display, std::get<NativeScreenSource::Window>(source.value()).window, width, height);
        }
        if (!pixels)
            return pixels.error();
        // At exactly 1 the buffer is moved into the sample as it is, with no second image
        // allocated.
        if (downscale == 1.0f)
            return std::make_shared<ScreenshotSample const>(width, height, std::move(*pixels));
        auto scaled = downscale_bgra({ width, height, std::move(*pixels) }, downscale);
        return std::make_shared<ScreenshotSample const>(scaled.width, scaled.height, std::move(scaled.pixels));
    }

}

// Divides and drops the fraction: 1920 at 1.5 gives 1280, and 100 at 3 gives 33. The range is
// checked before the cast because converting a float that does not fit the integer type is
// undefined.
std::uint32_t scaled_size(std::uint32_t size, float downscale)
{
    float scaled = static_cast<float>(size) / downscale;
    // Written as a negated comparison so that NaN, as from 0 / 0, also ends here.
    if (!(scaled > 0.0f))
        return 0;
    // The limit rounds up to 4294967296 as a float, so >= also stops the first value that would
    // not fit.
    if (scaled >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(scaled);
}

// Picks one source pixel for each output pixel, without blending: at 1.5 the output columns 0, 1,
// 2, 3 read source columns 0, 1, 3, 4. A factor between 0 and 1 enlarges by repeating pixels.
BgraImage downscale_bgra(BgraImage const& image, float downscale)
{
    BgraImage out { scaled_size(image.width, downscale), scaled_size(image.height, downscale), {} };
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Rounding in the float product could pass the last row, hence the clamp. An image without
        // rows scales to zero rows, so height - 1 is not reached with height 0.
        auto source_y = std::min(static_cast<std::uint32_t>(static_cast<float>(y) * downscale), image.height - 1);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            auto source_x = std::min(static_cast<std::uint32_t>(static_cast<float>(x) * downscale), image.width - 1);
            std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * 4,
                image.pixels.data() + (static_cast<std::size_t>(source_y) * image.width + source_x) * 4, 4);
        }
    }
    return out;
}

Result<std::map<std::string, std::shared_ptr<ScreenshotSample const>>> take_screenshot(
    std::vector<CaptureSourcePtr> const& sources, float downscale)
{
    std::vector<NativeScreenSource> screens;
    for (auto const& source : sources) {
        auto native = NativeScreenSource::from_source(source);
        if (!native)
            return Error("Source is not a NativeScreenSource");
        screens.push_back(std::move(*native));
    }
    std::map<std::string, std::shared_ptr<ScreenshotSample const>> shots;
    if (screens.empty())
        return shots;
    ZV_TRY(auto display, x11::open_display());
    for (auto const& screen : screens) {
        auto shot = shoot(display.get(), screen, downscale);
        if (!shot) {
            ZV_ERROR(screenshot_target, "Failed to take screenshot for source '{}': {}", screen.id(),
                shot.error().to_string());
            continue;
        }
        shots[screen.id()] = std::move(*shot);
    }
    return shots;
}

}
