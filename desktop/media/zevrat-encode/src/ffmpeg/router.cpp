/*
 * Takes samples through two stages, told apart by whether m_video and m_audio are set. While they
 * are empty, each arriving sample is queued and try_initialize runs again, returning success
 * without doing anything if an enabled kind is still missing. Once it can go ahead, the order is
 * fixed: streams are added, the header is written, the container's time bases are read back, and
 * the queues are encoded. finalize then drains the encoders before the trailer. The caller passes
 * the output in on each call, and it has to be the same one throughout, since the streams are
 * added to it.
 */
#include "router.hpp"

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <variant>

namespace zevrat::encode::ffmpeg {

Result<void> Router::encode_video(sample::VideoSamplePtr sample, avbind::format::Output& output)
{
    if (!m_options.has_video)
        return Error("Sent video sample, but video is not enabled");
    if (m_video)
        return m_video->encode(std::move(sample), output);
    // Queued before the attempt, because try_initialize reads the stream's settings from the front
    // of the queue.
    m_pending_video.push_back(std::move(sample));
    return try_initialize(output);
}

Result<void> Router::encode_audio(sample::AudioSamplePtr sample, avbind::format::Output& output)
{
    if (!m_options.audio_format)
        return Error("Sent audio sample, but audio is not enabled");
    if (m_audio)
        return m_audio->encode(std::move(sample), output);
    m_pending_audio.push_back(std::move(sample));
    return try_initialize(output);
}

Result<void> Router::try_initialize(avbind::format::Output& output)
{
    if (m_options.has_video && m_pending_video.empty())
        return {};
    if (m_options.audio_format && m_pending_audio.empty())
        return {};

    // With video enabled its first sample sets time zero, even if sound was queued earlier.
    // Pictures from 5 s and sound from 264000/48000 = 5.5 s put the sound at 0.5 s in the file.
    auto const start = m_options.has_video ? m_pending_video.front()->time() : m_pending_audio.front()->time();
    // Containers with this flag, MP4 among them, keep the codec's setup data in the file header
    // instead of in the packets. The encoders have to be told before they are opened.
    bool const global_header = (output.raw()->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    // Refused before any stream is added, so that a retry starts afresh.
    if (m_options.audio_format) {
        auto const layout = m_pending_audio.front()->channel_layout();
        if (auto const* custom = std::get_if<sample::channel_layout::Custom>(&layout))
            return Error(fmt::format("Custom layout is not supported for encoder: {}", custom->channels));
    }

    // Both streams are built in locals and reach the members only after the header is written, so
    // until then encode_video and encode_audio keep queueing.
    std::optional<VideoStream> video;
    if (m_options.has_video) {
        auto const& first = *m_pending_video.front();
        // Size, pixel format and timescale are taken from the first picture and hold for the whole
        // file; VideoStream::encode checks each later sample's timescale against this one.
        ZV_TRY(auto made,
            VideoStream::create(
                VideoStreamConfig {
                    .start_time = start,
                    .time_base = { 1, first.time().timescale },
                    .stream_index = 0,
                    .width = first.width(),
                    .height = first.height(),
                    .pixel_format = first.view().format,
                    .quality = m_options.quality,
                    .global_header = global_header,
                    .real_time = m_options.fragmented,
                    .frame_rate = m_options.frame_rate,
                },
                output));
        video.emplace(std::move(made));
    }

    std::optional<AudioStream> audio;
    if (m_options.audio_format) {
        auto const& first = *m_pending_audio.front();
        bool const stereo = std::holds_alternative<sample::channel_layout::Stereo>(first.channel_layout());
        // The index has to match the order in which the streams are added: sound is 1 behind video
        // and 0 when alone. The rate is the same on both sides, so the sound keeps its sample
        // rate.
        ZV_TRY(auto made,
            AudioStream::create(
                AudioStreamConfig {
                    .start_time = start,
                    .time_base = { 1, first.time().timescale },
                    .stream_index = video ? 1u : 0u,
                    .input_sample_rate = first.sample_rate(),
                    .output_sample_rate = first.sample_rate(),
                    .input_sample_format = avbind::Sample::packed(avbind::Sample::Kind::F32),
                    .quality = m_options.quality,
                    .input_stereo = stereo,
                    .output_stereo = stereo,
                    .format = *m_options.audio_format,
                    .global_header = global_header,
                },
                output));
        audio.emplace(std::move(made));
    }

    avbind::Dictionary options;
    if (m_options.fragmented) {
        // A fragment starts at each keyframe, and the index at the head of the file is written
        // without samples, so fragments can be read before any trailer exists.
        ZV_TRY_VOID(options.set("movflags", "frag_keyframe+empty_moov"));
        // A file that is never finished (the process killed, the machine
        // off) keeps every fragment written: a fragment is cut at least every
        // `fragment_duration` of media whatever the keyframes, and each
        // packet handed to the file is flushed to it at once (a fragment's,
        // or a sound chunk's, bytes reach the file when they are complete).
        ZV_TRY_VOID(options.set("frag_duration", std::to_string(fragment_duration.count())));
        ZV_TRY_VOID(options.set("flush_packets", "1"));
    }
    ZV_TRY(auto unused, output.write_header_with(std::move(options)));
    (void)unused;
    m_video = std::move(video);
    m_audio = std::move(audio);

    if (m_video) {
        // The muxer may replace the requested 1/120 s time base while writing the header, so it is
        // read only now. It must be set before the first encode below, since VideoStream refuses a
        // packet that comes out without it.
        auto const index = m_video->stream_index();
        if (index >= static_cast<std::uint64_t>(output.stream_count()))
            return Error(fmt::format("Could not get stream with index {}", index));
        auto const time_base = output.stream(static_cast<int>(index)).time_base();
        if (time_base.numerator != 0)
            m_video->set_output_time_base(time_base);
        // The queue is emptied before the replay, so a failure part way does not leave samples
        // that were already encoded waiting in it.
        auto pending = std::move(m_pending_video);
        m_pending_video.clear();
        for (auto& sample : pending)
            ZV_TRY_VOID(m_video->encode(std::move(sample), output));
    }
    if (m_audio) {
        ZV_TRY_VOID(m_audio->read_stream_time_base(output));
        auto pending = std::move(m_pending_audio);
        m_pending_audio.clear();
        for (auto& sample : pending)
            ZV_TRY_VOID(m_audio->encode(std::move(sample), output));
    }
    return {};
}

Result<void> Router::finalize(avbind::format::Output& output)
{
    // No stream means no header was written, so a trailer cannot be either. One enabled kind that
    // never delivered is enough to end here, however many samples of the other are queued.
    if (!m_video && !m_audio)
        return Error("Encoder has not been initialized correctly, this usually means some outputs did not receive "
                     "any sample.");
    // Flushing sends the encoder its end of stream and writes the packets it still held, which
    // must happen before the trailer closes the file.
    if (m_video)
        ZV_TRY_VOID(m_video->flush(output));
    if (m_audio)
        ZV_TRY_VOID(m_audio->flush(output));
    return output.write_trailer().plain();
}

}
