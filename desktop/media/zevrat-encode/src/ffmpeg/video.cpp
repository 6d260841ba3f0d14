#include "video.hpp"

#include <zevrat/sample_avbind/sample_avbind.hpp>

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

namespace zevrat::encode::ffmpeg {

namespace {

    constexpr char const* video_target = "zevrat_encode::ffmpeg::video";
    constexpr std::array<std::int64_t, 3> video_bit_rates { 5'000'000, 15'000'000, 30'000'000 };
    // The software H.264 encoder, and its preset for a capture.
    constexpr std::string_view software_h264 = "libx264";
    constexpr char const* real_time_preset = "veryfast";

    // NV12 goes to the encoder as it is; packed RGB needs a conversion.
    avbind::Pixel encoder_format(sample::VideoSampleFormat const& format)
    {
        return std::holds_alternative<sample::video_format::NV12>(format) ? avbind::Pixel::NV12
                                                                          : avbind::Pixel::YUV420P;
    }

    std::uint32_t even(std::uint32_t size)
    {
        return size % 2 == 1 ? size + 1 : size;
    }

    // The same bytes in the same layout: both samples are held, so one
    // address is one picture.
    bool same_pixels(sample::VideoSample const& a, sample::VideoSample const& b)
    {
        if (a.width() != b.width() || a.height() != b.height())
            return false;
        auto const first = a.view(), second = b.view();
        if (first.format.index() != second.format.index() || first.planes.size() != second.planes.size())
            return false;
        for (std::size_t i = 0; i < first.planes.size(); ++i) {
            auto const& p = first.planes[i];
            auto const& q = second.planes[i];
            if (p.data.data() != q.data.data() || p.data.size() != q.data.size() || p.bytes_per_row != q.bytes_per_row)
                return false;
        }
        return true;
    }

    // How much finer than the rate control's guess a real-time stream's
    // first picture is quantised, as a share of the quantiser's range (the
    // encoder's regions of interest, here the whole picture). With no frame
    // before it the rate control guesses from the bit rate and the frame
    // rate alone, and the guess is coarse: a 1080p screen's first frame came
    // out 33 dB against the 55 dB the rest of the take settles at, since a
    // screen's still parts are refined frame after frame and its first
    // picture never is. Three quarters of the range down brings it to the
    // quality of the rest, at the cost of one larger key frame (about 1 MB
    // for a 1080p screen at 30 Mb/s) that the rate control pays back over
    // the frames after it.
    constexpr AVRational first_picture_offset { -3, 4 };

    // Asks the encoder to quantise the whole of `frame` `offset` finer.
    Result<void> quantise_finer(avbind::frame::Video& frame, AVRational offset)
    {
        AVFrame* raw = frame.raw();
        AVFrameSideData* data = av_frame_new_side_data(raw, AV_FRAME_DATA_REGIONS_OF_INTEREST, sizeof(AVRegionOfInterest));
        if (!data)
            return Error("Could not mark the first picture for a finer quantiser: out of memory");
        auto* region = reinterpret_cast<AVRegionOfInterest*>(data->data);
        *region = AVRegionOfInterest { .self_size = sizeof(AVRegionOfInterest), .top = 0, .bottom = raw->height,
            .left = 0, .right = raw->width, .qoffset = offset };
        return {};
    }

    void release_sample(void* opaque, std::uint8_t*)
    {
        delete static_cast<sample::VideoSamplePtr*>(opaque);
    }

    // The frame holds the sample through a buffer of its own, read-only, so
    // that the encoder takes a reference to the picture where it would copy
    // one that nobody holds. Without the buffer (no memory) it copies.
    void hold_sample(avbind::frame::Video& frame, sample::VideoSamplePtr const& sample)
    {
        auto const view = sample->view();
        if (view.planes.empty())
            return;
        auto* held = new sample::VideoSamplePtr(sample);
        auto const& plane = view.planes.front();
        AVBufferRef* buffer = av_buffer_create(reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(plane.data.data())),
            plane.data.size(), release_sample, held, AV_BUFFER_FLAG_READONLY);
        if (!buffer) {
            delete held;
            return;
        }
        frame.raw()->buf[0] = buffer;
    }

}

Result<VideoStream> VideoStream::create(VideoStreamConfig config, avbind::format::Output& output)
{
    auto codec = avbind::codec::find_encoder(avbind::codec::Id::H264);
    if (!codec)
        return Error("Could not find codec for format H264");
    auto encoder = codec->encoder();
    if (!encoder)
        return zevrat::Error(avbind::Error::of(avbind::ErrorKind::EncoderNotFound));
    ZV_TRY(auto context, avbind::codec::Context::new_with_codec(*encoder).encoder().video());

    if (config.width % 2 == 1 || config.height % 2 == 1)
        ZV_WARN(video_target, "using adjusted width and height for window, this might result in artifacts");

    std::uint32_t const width = even(config.width);
    std::uint32_t const height = even(config.height);
    avbind::Pixel const format = encoder_format(config.pixel_format);
    context.set_width(width);
    context.set_height(height);
    context.set_format(format);
    context.set_bit_rate(video_bit_rates.at(config.quality));
    context.set_time_base(video_time_base);
    if (config.global_header)
        context.set_flags(AV_CODEC_FLAG_GLOBAL_HEADER);
    // Real time (a capture): each frame's packet comes out as soon as the
    // frame is encoded: no B-frames, no look-ahead and threads that split a
    // frame rather than work on several. Left to its defaults the encoder
    // holds back 40 frames and more, which on a still screen (a frame a
    // second) is a minute of recording that only exists in memory. The
    // software H.264 encoder also gets its fast preset: its default one
    // (trellis quantisation, wide motion search, three reference frames)
    // cannot keep 1080p at 30 fps on two cores, and a frame it is late with
    // is a frame lost from the take. An encoder without these options is
    // left as it is. A file written in one go (an export) keeps the
    // defaults: B-frames, the look-ahead and threads on several frames at
    // once, which encode a busy picture much faster and better.
    if (config.real_time) {
        AVCodecContext* raw = context.raw();
        if (encoder->name() == software_h264)
            (void)av_opt_set(raw->priv_data, "preset", real_time_preset, 0);
        raw->max_b_frames = 0;
        raw->thread_type = FF_THREAD_SLICE;
        (void)av_opt_set_int(raw->priv_data, "rc-lookahead", 0, 0);
        (void)av_opt_set_int(raw->priv_data, "mbtree", 0, 0); // it needs the look-ahead
        // The rate the frames come at: the rate control gives the first
        // frame, which has no time before it, a second's bits divided by it.
        // Left to the time base (120 ticks a second) the take's first
        // picture got a quarter of a 30 fps frame's bits and looked it.
        if (config.frame_rate > 0)
            raw->framerate = AVRational { static_cast<int>(config.frame_rate), 1 };
    }
    ZV_TRY_VOID(context.open());

    avbind::scaling::Definition const source { sample_avbind::video::pixel_from(config.pixel_format), config.width,
        config.height };
    avbind::scaling::Definition const wanted { format, width, height };
    std::optional<avbind::scaling::Context> scaler;
    if (!(source == wanted)) {
        ZV_WARN(video_target, "Encoding requires explicit conversion, this will require more resources:");
        if (source.width != wanted.width || source.height != wanted.height)
            ZV_WARN(video_target, " - width and height are different from the encoder's ({}x{}) vs target ({}x{})",
                source.width, source.height, wanted.width, wanted.height);
        if (source.format != wanted.format)
            ZV_WARN(video_target, " - pixel format is different from the encoder's (source={}, target={})",
                avbind::pixel_name(source.format), avbind::pixel_name(wanted.format));
        ZV_TRY(auto made, avbind::scaling::Context::get(source, wanted, avbind::scaling::point));
        scaler.emplace(std::move(made));
    }

    ZV_TRY(auto stream, output.add_stream());
    stream.set_parameters(avbind::codec::Parameters::from(context));
    stream.set_time_base(video_time_base);
    return VideoStream(std::move(config), std::move(context), std::move(scaler));
}

Result<void> VideoStream::encode(sample::VideoSamplePtr sample, avbind::format::Output& output)
{
    auto const time = sample->time();
    ZV_CHECK(time.timescale == m_config.time_base.denominator);

    auto wrapped = sample_avbind::video::to_frame(*sample);
    if (!m_scaler)
        hold_sample(wrapped, sample);
    std::optional<avbind::frame::Video> scaled;
    if (m_scaler && m_converted && same_pixels(*m_converted->from, *sample)) {
        // The converted picture's buffers are only read from here on.
        scaled.emplace(avbind::frame::Video::empty());
        if (int const referenced = av_frame_ref(scaled->raw(), m_converted->frame.raw()); referenced < 0)
            return zevrat::Error(avbind::Error::from(referenced)).context("Could not convert pixel format for encoding");
    } else if (m_scaler) {
        m_converted.reset();
        scaled.emplace(m_pictures->get());
        auto converted = m_scaler->run(wrapped, *scaled);
        if (!converted)
            return zevrat::Error(std::move(converted).error()).context("Could not convert pixel format for encoding");
        if (!m_config.real_time) {
            auto kept = avbind::frame::Video::empty();
            if (av_frame_ref(kept.raw(), scaled->raw()) >= 0)
                m_converted.emplace(Converted { sample, std::move(kept) });
        }
    }
    avbind::frame::Video& frame = scaled ? *scaled : wrapped;

    std::int64_t pts = avbind::rescale(time.value - m_config.start_time.value, m_config.time_base, video_time_base);
    if (pts <= m_last_pts) {
        ZV_WARN(video_target, "PTS is not monotonic, compensating (received {}, setting {})", pts, m_last_pts + 1);
        pts = m_last_pts + 1;
    }
    if (m_last_pts >= 0) {
        m_last_duration = pts - m_last_pts;
        m_durations[m_last_pts] = *m_last_duration;
    }
    bool const first = m_last_pts < 0;
    m_last_pts = pts;
    frame.set_pts(pts);
    frame.raw()->time_base = video_time_base.raw();
    if (first && m_config.real_time)
        ZV_TRY_VOID(quantise_finer(frame, first_picture_offset));

    auto sent = m_context.send_frame(frame);
    // The mark is the first picture's alone: a converted picture's frame
    // goes back to its pool.
    av_frame_remove_side_data(frame.raw(), AV_FRAME_DATA_REGIONS_OF_INTEREST);
    ZV_TRY_VOID(std::move(sent));
    return write_packets(output);
}

Result<void> VideoStream::write_packets(avbind::format::Output& output)
{
    if (!m_output_time_base) {
        auto packet = avbind::codec::Packet::empty();
        if (m_context.receive_packet(packet))
            return Error("Could not get time base from stream, did you recalibrate it?");
        return {};
    }
    // Any receive failure (nothing ready, the end, or another error) ends
    // the loop: the next call picks up.
    for (auto packet = avbind::codec::Packet::empty(); m_context.receive_packet(packet);
         packet = avbind::codec::Packet::empty())
        m_held.push_back(std::move(packet));
    return write_held_packets(output, false);
}

Result<void> VideoStream::write_held_packets(avbind::format::Output& output, bool ending)
{
    if (ending && m_last_pts >= 0 && !m_durations.contains(m_last_pts)) {
        auto const lone = std::max<std::int64_t>(1, avbind::rescale(1, m_config.time_base, video_time_base));
        m_durations[m_last_pts] = m_last_duration.value_or(lone);
    }
    while (!m_held.empty()) {
        auto& packet = m_held.front();
        auto const known = m_durations.find(packet.pts());
        if (known != m_durations.end()) {
            packet.set_duration(known->second);
            m_durations.erase(known);
        } else if (!ending && packet.pts() == m_last_pts) {
            break;
        }
        packet.set_stream(static_cast<int>(m_config.stream_index));
        packet.rescale_ts(video_time_base, *m_output_time_base);
        auto written = packet.write_interleaved(output);
        m_held.pop_front();
        ZV_TRY_VOID(std::move(written));
    }
    return {};
}

Result<void> VideoStream::flush(avbind::format::Output& output)
{
    ZV_TRY_VOID(m_context.send_eof());
    ZV_TRY_VOID(write_packets(output));
    return write_held_packets(output, true);
}

}
