/*
 * Converts audio frames between two fixed definitions through one libswresample context. get makes
 * and initialises the context, and run converts a frame at a time and reports what the context
 * still holds back as a Delay. A Context is the one owner of its SwrContext; a moved-from one
 * holds null, which swr_free accepts.
 */
#include <zevrat/avbind/software.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace zevrat::avbind::resampling {

Result<Context> Context::get(Definition input, Definition output)
{
    SwrContext* raw = nullptr;
    // libswresample takes the output's settings before the input's, the reverse of this function's
    // parameters.
    int const made = swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&output.layout.raw()), static_cast<AVSampleFormat>(to_ffmpeg(output.format)),
        static_cast<int>(output.rate), const_cast<AVChannelLayout*>(&input.layout.raw()), static_cast<AVSampleFormat>(to_ffmpeg(input.format)),
        static_cast<int>(input.rate), 0, nullptr);
    if (made < 0 || !raw) {
        swr_free(&raw);
        return Error::of(ErrorKind::InvalidData);
    }
    // The context is ours from here, so a failed initialisation frees it.
    Context context(raw, std::move(input), std::move(output));
    ZV_TRY_VOID(check(swr_init(raw)));
    return context;
}

Context::Context(Context&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
    , m_input(std::move(other.m_input))
    , m_output(std::move(other.m_output))
{
}

Context& Context::operator=(Context&& other) noexcept
{
    if (this != &other) {
        swr_free(&m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
        m_input = std::move(other.m_input);
        m_output = std::move(other.m_output);
    }
    return *this;
}

Context::~Context()
{
    swr_free(&m_raw);
}

Result<std::optional<Delay>> Context::run(frame::Audio const& input, frame::Audio& output)
{
    AVFrame* out = output.raw();
    out->sample_rate = static_cast<int>(m_output.rate);
    if (!output.has_buffer()) {
        out->format = to_ffmpeg(m_output.format);
        // Room for as many samples as came in. From 44100 to 48000 Hz, 1024 samples make about
        // 1114, so the surplus stays in the context and shows up in the delay.
        out->nb_samples = input.samples();
        av_channel_layout_uninit(&out->ch_layout);
        if (av_channel_layout_copy(&out->ch_layout, &m_output.layout.raw()) < 0)
            return Error::from(AVERROR(ENOMEM));
        // A failure leaves the frame without buffers, which the conversion reports.
        (void)av_frame_get_buffer(out, 0);
    }
    int const converted = swr_convert_frame(m_raw, out, input.raw());
    if (converted != 0)
        return Error::from(converted);
    // Asked in microseconds, because a few held samples could vanish in a coarser unit such as
    // seconds.
    if (swr_get_delay(m_raw, 1000000) == 0)
        return std::optional<Delay>();
    return std::optional<Delay>(Delay {
        .seconds = swr_get_delay(m_raw, 1),
        .milliseconds = swr_get_delay(m_raw, 1000),
        .input = swr_get_delay(m_raw, m_input.rate),
        .output = swr_get_delay(m_raw, m_output.rate),
    });
}

}
