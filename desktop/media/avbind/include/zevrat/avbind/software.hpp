#pragma once

// The audio resampler (libswresample) and the image scaler (libswscale). Each
// keeps the definitions it was made for: a change of input is reported, not
// followed, and the caller makes a new context.

#include <zevrat/avbind/channel_layout.hpp>
#include <zevrat/avbind/error.hpp>
#include <zevrat/avbind/format.hpp>
#include <zevrat/avbind/frame.hpp>

#include <cstdint>
#include <optional>
#include <span>

struct AVFrame;
struct SwrContext;
struct SwsContext;

namespace zevrat::avbind::resampling {

struct Definition {
    Sample format;
    ChannelLayout layout;
    std::uint32_t rate { 0 };
};

// Samples still held in the resampler, in four units.
struct Delay {
    std::int64_t seconds { 0 };
    std::int64_t milliseconds { 0 };
    std::int64_t input { 0 };
    std::int64_t output { 0 };
};

class Context {
public:
    static Result<Context> get(Definition input, Definition output);
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;
    ~Context();

    Definition const& input() const { return m_input; }
    Definition const& output() const { return m_output; }

    // Converts `input` into `output`. An output frame without buffers gets
    // the output format and layout and room for as many samples as the input
    // has. Returns what the resampler still holds, none when nothing.
    Result<std::optional<Delay>> run(frame::Audio const& input, frame::Audio& output);

private:
    Context(SwrContext* raw, Definition input, Definition output)
        : m_raw(raw)
        , m_input(std::move(input))
        , m_output(std::move(output))
    {
    }
    SwrContext* m_raw;
    Definition m_input;
    Definition m_output;
};

}

namespace zevrat::avbind::scaling {

struct Definition {
    Pixel format { Pixel::None };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(Definition const&) const = default;
};

// FFmpeg's SWS_ flags, passed through unchanged.
inline constexpr unsigned bilinear = 2;
inline constexpr unsigned point = 16;
inline constexpr unsigned lanczos = 0x200;

class Context {
public:
    // `parameter` tunes the filter the flags pick (the window of Lanczos).
    static Result<Context> get(
        Definition input, Definition output, unsigned flags, std::optional<double> parameter = std::nullopt);
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;
    ~Context();

    // Scales `input` into `output`. An input of another format or size is
    // InputChanged, an output frame of another one OutputChanged; nothing is
    // converted then. An output frame without buffers gets them (alignment 32).
    // 4:2:0 YUV (yuv420p, yuvj420p) to RGBA and RGBA or BGRA to yuv420p at one size
    // are converted by our own vector code, which gives what libswscale
    // gives (see src/software/pixel_conversion.hpp); every other pair, and
    // the sizes and flags that code does not cover, go through libswscale.
    Result<void> run(frame::Video const& input, frame::Video& output);
    // Scales `input` into one packed picture that the caller owns (RGBA and
    // the like: an output format of more than one plane is InvalidData), its
    // rows `bytes_per_row` apart. Memory shorter than the output height of
    // such rows, or rows shorter than the output width needs, is
    // InvalidData; an input of another format or size InputChanged.
    Result<void> run_into(frame::Video const& input, std::span<std::uint8_t> data, std::uint32_t bytes_per_row);

    Definition const& output() const { return m_output; }

private:
    // Which of our own conversions serves this context, if any.
    enum class Direct : std::uint8_t { None, YuvToRgba, FullRangeYuvToRgba, RgbaToYuv, BgraToYuv };

    Context(SwsContext* raw, Definition input, Definition output, Direct direct)
        : m_raw(raw)
        , m_input(input)
        , m_output(output)
        , m_direct(direct)
    {
    }
    void convert(AVFrame const* input, std::uint8_t* const planes[], int const strides[]) const;

    SwsContext* m_raw;
    Definition m_input;
    Definition m_output;
    Direct m_direct;
};

}
