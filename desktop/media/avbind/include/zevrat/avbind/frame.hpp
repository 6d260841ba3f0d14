#pragma once

// Video and audio frames over FFmpeg's AVFrame. A frame is owned (made by
// `empty` or `create`, freed with it) or borrowed (wrapping a frame that
// someone else frees). A frame made by `empty` has no buffers until a decoder,
// a filter sink, the resampler or the scaler fills it.
//
// Plane access takes an index below the frame's plane count; the callers
// derive it from the frame's own format, so a larger one is a programming
// error and ends the process ("out of bounds").

#include <zevrat/avbind/channel_layout.hpp>
#include <zevrat/avbind/format.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct AVFrame;
struct AVBufferPool;

namespace zevrat::avbind::frame {

class Frame {
public:
    Frame(Frame&& other) noexcept;
    Frame& operator=(Frame&& other) noexcept;
    Frame(Frame const&) = delete;
    Frame& operator=(Frame const&) = delete;
    ~Frame();

    AVFrame* raw() const { return m_raw; }
    std::int64_t pts() const;
    void set_pts(std::int64_t);
    // The first data pointer is set: FFmpeg has given the frame its buffers.
    bool has_buffer() const;
    // Drops the frame's buffers and resets its fields, keeping the AVFrame.
    void unref();
    int line_size(int plane) const;

protected:
    Frame(AVFrame* raw, bool owned)
        : m_raw(raw)
        , m_owned(owned)
    {
    }
    static AVFrame* allocate();

    AVFrame* m_raw;
    bool m_owned;
};

class Video : public Frame {
public:
    static Video empty();
    static Video borrow(AVFrame* raw) { return Video(raw, false); }

    // -1 reads as None without consulting the table.
    Pixel format() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    // Leading non-zero line sizes, at most 8.
    int planes() const;
    // Plane `index`: its line size times its own height (the chroma height
    // for subsampled planes).
    std::span<std::uint8_t> plane(int index) const;

private:
    using Frame::Frame;
};

// Buffers for the video frames of one format and size, each handed out again
// once the frames holding it have gone, so that a stream of pictures does not
// take fresh memory from the system, and fault it in page by page, for every
// picture. The pool is used by its owner's thread; its frames may be released
// on any thread and may outlive it (FFmpeg frees the last buffers when the
// frames holding them go).
class VideoPool {
public:
    VideoPool(Pixel format, std::uint32_t width, std::uint32_t height);

    // A new frame of the pool's format and size over one of its buffers, its
    // planes laid out as FFmpeg lays out a frame's own buffers (rows aligned
    // to 32 bytes). Without memory, or for a format or size FFmpeg cannot lay
    // out, the frame has no buffers, and whoever fills it allocates them.
    Video get() const;

private:
    // Buffers still held by frames are freed when those frames go.
    struct Uninit {
        void operator()(AVBufferPool* pool) const;
    };
    std::unique_ptr<AVBufferPool, Uninit> m_pool;
    Pixel m_format;
    std::uint32_t m_width;
    std::uint32_t m_height;
    int m_line_sizes[4] {};
    std::size_t m_offsets[4] {};
};

class Audio : public Frame {
public:
    static Audio empty();
    static Audio borrow(AVFrame* raw) { return Audio(raw, false); }
    // A new frame with buffers for `samples` per channel (alignment 0). A
    // failed buffer allocation leaves the frame without buffers.
    static Audio create(Sample format, int samples, ChannelLayout const& layout);

    Sample format() const;
    int samples() const;
    int rate() const;
    void set_rate(int);
    ChannelLayout channel_layout() const;
    int channels() const;
    // 0 without buffers; 1 for a packed format; the channel count if planar.
    int planes() const;
    // Plane `index`, spanning the first line size.
    std::span<std::uint8_t> plane(int index) const;

private:
    using Frame::Frame;
};

}
