// A fake V4L2 camera for tests, loaded into a process with LD_PRELOAD. It
// answers open, openat, close, ioctl and poll for one device path and passes
// everything else on. The device's file descriptor is a memfd holding the
// capture buffers, so mmap needs no help: each buffer lies at its QUERYBUF
// offset. Frames are paced by the chosen interval and stamped with
// CLOCK_MONOTONIC. It is configured by the environment, read at each open:
//
//   ZEVRAT_FAKE_CAMERA          the device path, e.g. /dev/video7
//   ZEVRAT_FAKE_CAMERA_CARD     the card name ("Fake Camera" when unset)
//   ZEVRAT_FAKE_CAMERA_FORMATS  formats separated by ';', each
//                               "FOURCC WxH INTERVAL[,INTERVAL...]" where an
//                               interval is N (meaning 1/N s) or num/den, e.g.
//                               "YUYV 640x480 30,15;NV12 1280x720 30"
//   ZEVRAT_FAKE_CAMERA_MJPEG    a JPEG file, the payload of every MJPG frame
//   ZEVRAT_FAKE_CAMERA_FAIL     "ERRNO N": the Nth dequeue and every later one
//                               fail with that errno (ENODEV, EIO or EINVAL)
//   ZEVRAT_FAKE_CAMERA_BYTESUSED  the bytes a dequeued buffer reports, instead
//                               of the whole image
//
// Raw frames are a solid red (YUYV and NV12 in limited-range BT.601: Y 81,
// U 90, V 240; BGR formats 0, 0, 255, 255).

#include <linux/videodev2.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The time one frame lasts, in seconds as a fraction: 1/30 is 30 frames a second.
struct Interval {
    std::uint32_t numerator;
    std::uint32_t denominator;
};

// One size of one pixel format. A fourcc offered in two sizes takes two entries.
struct Format {
    std::uint32_t fourcc;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Interval> intervals;
};

// The state behind one open descriptor. Each open makes its own, so two opens of the path share no
// format, buffers or queue. Read and changed with g_mutex held.
struct Device {
    std::string card;
    std::vector<Format> formats;
    std::string jpeg;
    // Zero means that no failure was asked for.
    int fail_errno = 0;
    // Counted from 1, the first dequeue that fails.
    std::uint32_t fail_at = 0;
    std::uint32_t bytes_used = 0; // 0: the whole image
    // The chosen format.
    std::size_t format = 0;
    // Taken from the current format's list, and set back to its first entry when the format
    // changes.
    Interval interval {};
    // Buffers.
    std::uint32_t count = 0;
    // The image size rounded up to whole pages. Buffer i starts at i * buffer_size in the memfd.
    std::uint32_t buffer_size = 0;
    // Indexes of the buffers handed in by the application, filled in the order they came.
    std::deque<std::uint32_t> queued;
    bool streaming = false;
    std::uint32_t sequence = 0;
    // Goes up only when a failure is configured.
    std::uint32_t dequeues = 0;
    // When the next frame is due, on the monotonic clock.
    timespec next {};
};

// Guards the map and the devices in it, since the calls below can come from several threads.
std::mutex g_mutex;
std::map<int, Device> g_devices;

// RTLD_NEXT finds the next definition after this library, normally that of libc. Calling the
// function by its plain name would end up here again.
template<typename F> F next_symbol(char const* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::uint32_t fourcc(std::string const& text)
{
    // Zero marks a code of the wrong length, and parse_formats drops such an entry.
    if (text.size() != 4)
        return 0;
    return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

std::vector<Format> parse_formats(char const* text)
{
    std::vector<Format> formats;
    // An unset variable gives one default format; a variable set to an empty string gives none.
    std::stringstream all(text ? text : "YUYV 640x480 30");
    std::string entry;
    while (std::getline(all, entry, ';')) {
        std::stringstream fields(entry);
        std::string code, size, intervals;
        // Fields are split at white space, so the list of intervals must not contain any.
        fields >> code >> size >> intervals;
        Format format { fourcc(code), 0, 0, {} };
        // A size that does not parse leaves zeros, and the check below then drops the entry.
        std::sscanf(size.c_str(), "%ux%u", &format.width, &format.height);
        std::stringstream list(intervals);
        std::string one;
        while (std::getline(list, one, ',')) {
            // A plain number replaces only the denominator, so "15" becomes 1/15; "1001/30000"
            // sets both.
            Interval interval { 1, 30 };
            if (one.find('/') != std::string::npos)
                std::sscanf(one.c_str(), "%u/%u", &interval.numerator, &interval.denominator);
            else
                interval.denominator = static_cast<std::uint32_t>(std::strtoul(one.c_str(), nullptr, 10));
            format.intervals.push_back(interval);
        }
        // Incomplete entries are left out without a message. Code that reads intervals[0] relies
        // on this check, which lets no format in without an interval.
        if (format.fourcc && format.width && format.height && !format.intervals.empty())
            formats.push_back(format);
    }
    return formats;
}

Device configure()
{
    Device device;
    char const* card = std::getenv("ZEVRAT_FAKE_CAMERA_CARD");
    device.card = card ? card : "Fake Camera";
    device.formats = parse_formats(std::getenv("ZEVRAT_FAKE_CAMERA_FORMATS"));
    if (char const* jpeg = std::getenv("ZEVRAT_FAKE_CAMERA_MJPEG")) {
        std::ifstream file(jpeg, std::ios::binary);
        // The whole file is read at open. One that cannot be read leaves the payload empty.
        device.jpeg.assign(std::istreambuf_iterator<char>(file), {});
    }
    if (char const* fail = std::getenv("ZEVRAT_FAKE_CAMERA_FAIL")) {
        char name[16] = {};
        // At most 15 characters are read, which leaves room for the final zero in the 16-byte
        // array. Without a number, fail_at stays 0 and the first dequeue already fails.
        std::sscanf(fail, "%15s %u", name, &device.fail_at);
        std::string const n = name;
        // A name other than ENODEV or EIO counts as EINVAL.
        device.fail_errno = n == "ENODEV" ? ENODEV : n == "EIO" ? EIO : EINVAL;
    }
    if (char const* used = std::getenv("ZEVRAT_FAKE_CAMERA_BYTESUSED"))
        device.bytes_used = static_cast<std::uint32_t>(std::strtoul(used, nullptr, 10));
    if (!device.formats.empty())
        device.interval = device.formats[0].intervals[0];
    return device;
}

bool is_ours(char const* path)
{
    char const* wanted = std::getenv("ZEVRAT_FAKE_CAMERA");
    // The path must match as text. Another spelling of the same path goes to the real system, and
    // so does every path when the variable is unset.
    return wanted && path && std::strcmp(wanted, path) == 0;
}

int open_device()
{
    // A memfd is a real kernel descriptor, so its number cannot clash with another open file, and
    // it can be resized, written and mapped.
    int fd = memfd_create("zevrat-fake-camera", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard lock(g_mutex);
    g_devices[fd] = configure();
    return fd;
}

// For NV12 this is the length of a luma row, and a row of interleaved chroma is as long. MJPEG is
// compressed and has no fixed row length, hence 0.
std::uint32_t bytes_per_line(std::uint32_t code, std::uint32_t width)
{
    switch (code) {
    case V4L2_PIX_FMT_YUYV:
        return width * 2;
    case V4L2_PIX_FMT_NV12:
        return width;
    case V4L2_PIX_FMT_MJPEG:
        return 0;
    default:
        return width * 4;
    }
}

// NV12 takes 12 bits per pixel: 1280x720 gives 921600 * 3 / 2 = 1382400 bytes. For MJPEG the
// result is the room set aside for a frame, not its real length.
std::uint32_t image_size(std::uint32_t code, std::uint32_t width, std::uint32_t height)
{
    switch (code) {
    case V4L2_PIX_FMT_NV12:
        return width * height * 3 / 2;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_YUYV:
        return width * height * 2;
    default:
        return width * height * 4;
    }
}

// The device must have at least one format, since the current one is looked up by index.
void fill_format(Device const& device, v4l2_pix_format& pix)
{
    auto const& format = device.formats[device.format];
    pix.width = format.width;
    pix.height = format.height;
    pix.pixelformat = format.fourcc;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = bytes_per_line(format.fourcc, format.width);
    pix.sizeimage = image_size(format.fourcc, format.width, format.height);
    pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
}

// Builds the picture in memory and writes it through the descriptor at the buffer's offset. A
// shared mapping of the memfd sees the same pages, so the application finds the frame in its
// buffer.
void write_frame(int fd, Device const& device, std::uint32_t index)
{
    auto const& format = device.formats[device.format];
    std::vector<std::uint8_t> image(image_size(format.fourcc, format.width, format.height));
    std::size_t const pixels = std::size_t(format.width) * format.height;
    switch (format.fourcc) {
    case V4L2_PIX_FMT_YUYV:
        // Four bytes hold two pixels in the order Y, U, Y, V; the two share their colour values.
        for (std::size_t i = 0; i + 3 < image.size(); i += 4) {
            image[i] = 81;
            image[i + 1] = 90;
            image[i + 2] = 81;
            image[i + 3] = 240;
        }
        break;
    case V4L2_PIX_FMT_NV12:
        // The luma plane comes first, one byte per pixel, followed by U and V in turn for each
        // block of 2x2 pixels.
        std::fill(image.begin(), image.begin() + pixels, 81);
        for (std::size_t i = pixels; i + 1 < image.size(); i += 2) {
            image[i] = 90;
            image[i + 1] = 240;
        }
        break;
    case V4L2_PIX_FMT_MJPEG:
        image.assign(device.jpeg.begin(), device.jpeg.end());
        break;
    default: // 32-bit B, G, R, A or X
        // The vector starts out zeroed, so blue and green need no writing.
        for (std::size_t i = 0; i + 3 < image.size(); i += 4) {
            image[i + 2] = 255;
            image[i + 3] = 255;
        }
        break;
    }
    // Cut to one buffer, so that a large JPEG does not run over into the next one.
    image.resize(std::min<std::size_t>(image.size(), device.buffer_size));
    (void)pwrite(fd, image.data(), image.size(), off_t(index) * device.buffer_size);
}

timespec monotonic()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

long long nanos(timespec t)
{
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

timespec from_nanos(long long n)
{
    return { static_cast<time_t>(n / 1000000000LL), n % 1000000000LL };
}

// 1/30 gives 33333333 and 1001/30000 gives 33366666; the remainder is dropped. A zero denominator
// takes the fixed value, which avoids a division by zero.
long long frame_nanos(Device const& device)
{
    if (!device.interval.denominator)
        return 33333333;
    return 1000000000LL * device.interval.numerator / device.interval.denominator;
}

bool find_format(Device const& device, std::uint32_t code, std::size_t& found)
{
    for (std::size_t i = 0; i < device.formats.size(); ++i)
        if (device.formats[i].fourcc == code) {
            found = i;
            return true;
        }
    return false;
}

// Sets errno and gives the -1 of a failed system call, so that a case can return both in one
// expression.
int fail(int error)
{
    errno = error;
    return -1;
}

// The ioctls of a fake device; called with the lock held, except that a
// dequeue waits for its frame with the lock released.
int device_ioctl(std::unique_lock<std::mutex>& lock, int fd, Device& device, unsigned long request, void* argument)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(argument);
        // The zeroing matters for the strings too: strncpy adds no final zero when the source
        // fills the space, so each copy stops one byte short and leaves a zeroed one.
        std::memset(caps, 0, sizeof *caps);
        std::strncpy(reinterpret_cast<char*>(caps->driver), "zevrat-fake", sizeof caps->driver - 1);
        std::strncpy(reinterpret_cast<char*>(caps->card), device.card.c_str(), sizeof caps->card - 1);
        std::strncpy(reinterpret_cast<char*>(caps->bus_info), "platform:zevrat-fake", sizeof caps->bus_info - 1);
        // The kernel's version encoding, here 6.1.0.
        caps->version = (6u << 16) | (1u << 8);
        caps->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // V4L2_CAP_DEVICE_CAPS tells the application that the device_caps field is filled in.
        caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(argument);
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= device.formats.size())
            return fail(EINVAL);
        // Each fourcc once, in the order of the first size that has it.
        std::vector<std::uint32_t> codes;
        for (auto const& format : device.formats)
            if (std::find(codes.begin(), codes.end(), format.fourcc) == codes.end())
                codes.push_back(format.fourcc);
        if (desc->index >= codes.size())
            return fail(EINVAL);
        desc->pixelformat = codes[desc->index];
        desc->flags = desc->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        // The code's four bytes are its letters in order on a little-endian machine. They have no
        // final zero, so the precision of 4 ends the text.
        std::snprintf(reinterpret_cast<char*>(desc->description), sizeof desc->description, "%.4s",
            reinterpret_cast<char const*>(&desc->pixelformat));
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        // Counts only sizes of the requested fourcc, because the comparison before && must hold
        // first. With YUYV, NV12, YUYV listed, index 1 for YUYV finds the third entry.
        std::uint32_t seen = 0;
        for (auto const& format : device.formats)
            if (format.fourcc == size->pixel_format && seen++ == size->index) {
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete = { format.width, format.height };
                return 0;
            }
        return fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(argument);
        for (auto const& format : device.formats)
            if (format.fourcc == interval->pixel_format && format.width == interval->width
                && format.height == interval->height) {
                // EINVAL past the last entry is how V4L2 ends an enumeration.
                if (interval->index >= format.intervals.size())
                    return fail(EINVAL);
                interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval->discrete
                    = { format.intervals[interval->index].numerator, format.intervals[interval->index].denominator };
                return 0;
            }
        return fail(EINVAL);
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || device.formats.empty())
            return fail(EINVAL);
        // Buffers were sized for the current format, so it cannot change while any exist. A
        // REQBUFS with count 0 gives them up.
        if (request == VIDIOC_S_FMT && device.count)
            return fail(EBUSY);
        // The listed size of the fourcc nearest to the one asked for.
        std::size_t chosen = device.format;
        long best = -1;
        // G_FMT skips the search and reports the current format, which also stands when the fourcc
        // is unknown. The distance adds the differences in width and height: for 800x600, 640x480
        // is 280 away and 1280x720 is 600, so the former wins. On a tie the earlier entry stays.
        for (std::size_t i = 0; request != VIDIOC_G_FMT && i < device.formats.size(); ++i) {
            auto const& f = device.formats[i];
            if (f.fourcc != format->fmt.pix.pixelformat)
                continue;
            long const distance = std::labs(long(f.width) - long(format->fmt.pix.width))
                + std::labs(long(f.height) - long(format->fmt.pix.height));
            if (best < 0 || distance < best) {
                best = distance;
                chosen = i;
            }
        }
        // The choice is shown through a copy, so that TRY_FMT leaves the device as it was.
        Device shown = device;
        shown.format = chosen;
        fill_format(shown, format->fmt.pix);
        // The old interval may not be in the new format's list, so a change starts with that
        // list's first one. Setting the same format again keeps the interval.
        if (request == VIDIOC_S_FMT && chosen != device.format) {
            device.format = chosen;
            device.interval = device.formats[chosen].intervals[0];
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(argument);
        if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || device.formats.empty())
            return fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            auto const wanted = parm->parm.capture.timeperframe;
            // Multiplying crosswise compares the fractions exactly: 2/60 matches 1/30 because 1 *
            // 60 == 2 * 30. The 64-bit products cannot overflow. Without a match the interval
            // stays, and the reply shows the one in force.
            for (auto const& interval : device.formats[device.format].intervals)
                if (std::uint64_t(interval.numerator) * wanted.denominator
                    == std::uint64_t(wanted.numerator) * interval.denominator)
                    device.interval = interval;
        }
        // The request was copied into wanted above, because this clears the fields it came in.
        std::memset(&parm->parm, 0, sizeof parm->parm);
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = { device.interval.numerator, device.interval.denominator };
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int*>(argument) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        return *static_cast<int*>(argument) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUMINPUT: {
        auto* input = static_cast<v4l2_input*>(argument);
        if (input->index != 0)
            return fail(EINVAL);
        // This also clears the index, which is sure to be 0 at this point.
        std::memset(input, 0, sizeof *input);
        std::strncpy(reinterpret_cast<char*>(input->name), "Camera", sizeof input->name - 1);
        input->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* request_buffers = static_cast<v4l2_requestbuffers*>(argument);
        if (request_buffers->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request_buffers->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        auto const& format = device.formats[device.format];
        long const page = sysconf(_SC_PAGESIZE);
        // The application may get fewer buffers than it asked for, and reads the real number from
        // the reply.
        device.count = std::min<std::uint32_t>(request_buffers->count, 32);
        // mmap needs offsets that are multiples of the page size, hence the rounding up. With
        // 4096-byte pages, 1382400 bytes take 337.5 pages, so the buffer gets 338, or 1384448
        // bytes.
        device.buffer_size = static_cast<std::uint32_t>(
            (image_size(format.fourcc, format.width, format.height) + page - 1) / page * page);
        device.queued.clear();
        device.streaming = false;
        request_buffers->count = device.count;
        // Gives the memfd exactly the room for the buffers. Count 0 shrinks it to nothing.
        if (ftruncate(fd, off_t(device.count) * device.buffer_size) < 0)
            return -1;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->index >= device.count)
            return fail(EINVAL);
        // Both requests describe the buffer in the same way; queueing it is the one difference.
        if (request == VIDIOC_QBUF)
            device.queued.push_back(buffer->index);
        buffer->memory = V4L2_MEMORY_MMAP;
        // The application passes this offset to mmap, which then reaches the buffer directly in
        // the memfd.
        buffer->m.offset = buffer->index * device.buffer_size;
        buffer->length = device.buffer_size;
        buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        return 0;
    }
    case VIDIOC_STREAMON:
        device.streaming = true;
        // The first frame is due at once.
        device.next = monotonic();
        return 0;
    case VIDIOC_STREAMOFF:
        device.streaming = false;
        // Stopping gives every queued buffer back to the application, which has to queue them
        // again before the next start.
        device.queued.clear();
        return 0;
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        // A dequeue with nothing queued is answered with an error here instead of waiting for a
        // buffer.
        if (!device.streaming || device.queued.empty())
            return fail(EINVAL);
        // Checked before the wait, so a failure comes at once. With "EIO 3", two dequeues succeed,
        // and the third and all later ones fail.
        if (device.fail_errno && ++device.dequeues >= device.fail_at)
            return fail(device.fail_errno);
        // Wait for the frame's time with the lock released.
        long long const due = nanos(device.next);
        // Other threads can queue buffers, poll or close while this one sleeps.
        lock.unlock();
        // A signal can end the sleep early, so the clock is checked again. Sleeping until an
        // absolute time means that a retry adds no delay.
        while (nanos(monotonic()) < due) {
            timespec const until = from_nanos(due);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        }
        lock.lock();
        // Looked up again because the descriptor may have been closed, or its queue emptied, while
        // the lock was released. The old device reference may no longer be valid after that.
        auto found = g_devices.find(fd);
        if (found == g_devices.end() || found->second.queued.empty())
            return fail(EINVAL);
        Device& now = found->second;
        std::uint32_t const index = now.queued.front();
        now.queued.pop_front();
        // Painted only now, after the wait, into the buffer that has been queued longest.
        write_frame(fd, now, index);
        auto const& format = now.formats[now.format];
        std::uint32_t used = format.fourcc == V4L2_PIX_FMT_MJPEG
            ? static_cast<std::uint32_t>(now.jpeg.size())
            : image_size(format.fourcc, format.width, format.height);
        if (now.bytes_used)
            used = now.bytes_used;
        timespec const stamp = monotonic();
        std::memset(buffer, 0, sizeof *buffer);
        buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer->memory = V4L2_MEMORY_MMAP;
        buffer->index = index;
        buffer->m.offset = index * now.buffer_size;
        buffer->length = now.buffer_size;
        // A JPEG or a configured byte count larger than the buffer is reported as the full buffer.
        buffer->bytesused = std::min(used, now.buffer_size);
        buffer->field = V4L2_FIELD_NONE;
        buffer->sequence = now.sequence++;
        buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // The timestamp field holds microseconds, so the nanoseconds are divided by 1000.
        buffer->timestamp = { stamp.tv_sec, stamp.tv_nsec / 1000 };
        // Counting from the due time keeps the pace from drifting, and the stamp keeps a slow
        // reader from getting a burst of overdue frames. With a 33 ms interval and a frame due at
        // 100 ms, a dequeue at 101 ms puts the next at 133 ms, and one at 200 ms puts it at 200
        // ms.
        now.next = from_nanos(std::max(due + frame_nanos(now), nanos(stamp)));
        return 0;
    }
    default:
        // The usual errno for an ioctl that a device does not know.
        return fail(ENOTTY);
    }
}

int open_common(char const* path, int flags, mode_t mode, int (*next)(char const*, int, ...))
{
    if (is_ours(path))
        return open_device();
    return next(path, flags, mode);
}

}

extern "C" {

int open(char const* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    // Looked up on the first call that gets here and kept; the initialization of a static local is
    // thread-safe.
    static auto next = next_symbol<int (*)(char const*, int, ...)>("open");
    return open_common(path, flags, mode, next);
}

int openat(int dir, char const* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    // The path is compared as given, without regard to dir.
    if (is_ours(path))
        return open_device();
    static auto next = next_symbol<int (*)(int, char const*, int, ...)>("openat");
    return next(dir, path, flags, mode);
}

// The 64-bit names are the same calls on this platform.
int open64(char const* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dir, char const* path, int flags, ...) __attribute__((alias("openat")));

int close(int fd)
{
    {
        // The entry goes before the descriptor is really closed. Afterwards another thread's open
        // could be given the same number, and a late erase would remove that new device. For other
        // descriptors the erase does nothing.
        std::lock_guard lock(g_mutex);
        g_devices.erase(fd);
    }
    static auto next = next_symbol<int (*)(int)>("close");
    return next(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    {
        // Passed by reference to device_ioctl, which releases it while a dequeue waits. For other
        // descriptors the block ends first, so a real ioctl that blocks does not hold up the fake
        // devices.
        std::unique_lock lock(g_mutex);
        auto found = g_devices.find(fd);
        if (found != g_devices.end())
            return device_ioctl(lock, fd, found->second, request, argument);
    }
    static auto next = next_symbol<int (*)(int, unsigned long, ...)>("ioctl");
    return next(fd, request, argument);
}

int poll(pollfd* fds, nfds_t count, int timeout)
{
    static auto next = next_symbol<int (*)(pollfd*, nfds_t, int)>("poll");
    // A copy, so that the caller's array keeps its descriptors when fake ones are masked out
    // below.
    std::vector<pollfd> others(fds, fds + count);
    long long due = -1; // the earliest frame among the fake devices that can deliver
    bool any = false;
    {
        std::lock_guard lock(g_mutex);
        for (auto& entry : others) {
            auto found = g_devices.find(entry.fd);
            if (found == g_devices.end())
                continue;
            any = true;
            // poll skips negative descriptors and reports no events for them. The memfd itself
            // would say nothing about frames.
            entry.fd = -1;
            auto const& device = found->second;
            if (device.streaming && !device.queued.empty() && (due < 0 || nanos(device.next) < due))
                due = nanos(device.next);
        }
    }
    // Without a fake device the call goes through unchanged.
    if (!any)
        return next(fds, count, timeout);
    long long const now = nanos(monotonic());
    // Without a frame to wait for, the caller's own timeout stands.
    int wait = timeout;
    if (due >= 0) {
        // Rounded up to whole milliseconds, so that the wait does not end just before the frame:
        // 2.1 ms left becomes 3. A frame already due gives 0.
        int const until_frame = static_cast<int>(std::max(0LL, (due - now + 999999) / 1000000));
        wait = timeout < 0 ? until_frame : std::min(timeout, until_frame);
    }
    // The real poll also serves as the sleep, so an event on one of the other descriptors still
    // ends the wait early.
    int ready = next(others.data(), count, wait);
    if (ready < 0)
        return ready;
    // Counted afresh below, because the real poll knew nothing of the fake devices.
    ready = 0;
    long long const later = nanos(monotonic());
    std::lock_guard lock(g_mutex);
    for (nfds_t i = 0; i < count; ++i) {
        // The lock was free during the wait, so the devices are looked up again and judged by
        // their present state.
        auto found = g_devices.find(fds[i].fd);
        if (found == g_devices.end()) {
            fds[i].revents = others[i].revents;
        } else {
            auto const& device = found->second;
            bool const frame = device.streaming && !device.queued.empty() && nanos(device.next) <= later;
            // Reports only the read events the caller asked for, and none before the frame is due.
            fds[i].revents = static_cast<short>(frame ? (fds[i].events & (POLLIN | POLLRDNORM)) : 0);
        }
        if (fds[i].revents)
            ++ready;
    }
    return ready;
}
}
