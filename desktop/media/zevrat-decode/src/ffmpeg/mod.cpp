#include "ffmpeg.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <limits>
#include <system_error>

namespace zevrat::decode {

namespace {

    constexpr char const* target = "zevrat_decode::ffmpeg";
    // Truncated, saturating; NaN gives 0.
    std::int64_t microseconds(double seconds)
    {
        double const value = seconds * 1'000'000.0;
        if (std::isnan(value))
            return 0;
        if (value >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (value <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(value);
    }

    class FFmpegDecoder final : public Decoder {
    public:
        static Result<std::unique_ptr<FFmpegDecoder>> create(DecoderOptions options)
        {
            std::error_code error;
            if (!std::filesystem::exists(std::filesystem::status(options.path, error)))
                return Error("Input file does not exist");
            // Looked at without waiting, before FFmpeg opens it: a FIFO would
            // hold the open until a writer comes, a device or folder read
            // forever or fail with a reason that names no file.
            ZV_TRY_VOID(platform::open_regular_file(
                options.path, "Input file is not a regular file: " + options.path.string()));
            ZV_INFO(target, "Using FFmpegDecoder for asset: {}", options.path.string());
            ZV_TRY(auto input, avbind::format::Input::open(options.path));
            ZV_TRY(auto video, ffmpeg::VideoPart::open(input, options.video, options.pool));
            ZV_TRY(auto audio, ffmpeg::AudioPart::open(input, options.audio));
            std::int64_t const duration = input.raw()->duration;
            double const seconds = duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(duration) / 1'000'000.0;
            return std::make_unique<FFmpegDecoder>(
                std::move(input), std::move(video), std::move(audio), std::move(options.path), seconds);
        }

        FFmpegDecoder(avbind::format::Input input, std::optional<ffmpeg::VideoPart> video,
            std::optional<ffmpeg::AudioPart> audio, std::filesystem::path path, double duration)
            : m_input(std::move(input))
            , m_video(std::move(video))
            , m_audio(std::move(audio))
            , m_path(std::move(path))
            , m_duration(duration)
        {
        }

        Result<void> seek(double seconds) override
        {
            if (seconds < 0.0) {
                ZV_WARN(target, "Time must be >= 0 for avbind decoding, but received {}", seconds);
                seconds = 0.0;
            }
            std::int64_t const ts = microseconds(seconds);
            ZV_TRY_VOID(m_input.seek(ts, ts - 100, ts));
            m_seek_target = seconds;
            if (m_video)
                m_video->codec.flush();
            if (m_audio)
                ZV_TRY_VOID(m_audio->restart());
            return {};
        }

        Result<DecoderOutput> read() override
        {
            for (;;) {
                auto next = m_input.next_packet();
                if (!next)
                    return read_end();
                if (!*next)
                    return zevrat::Error(std::move(*next).error());
                auto packet = std::move(**next);
                int const index = packet.stream_index();
                std::optional<ffmpeg::Received> received;
                if (m_video && index == m_video->stream_index) {
                    auto sent = m_video->codec.send_packet(packet);
                    if (!sent)
                        return zevrat::Error(std::move(sent).error())
                            .context("Failed to send packet to video decoder.");
                    packet = avbind::codec::Packet::empty();
                    ZV_TRY(auto got, receive(true));
                    received = std::move(got);
                } else if (m_audio && index == m_audio->stream_index) {
                    auto sent = m_audio->codec.send_packet(packet);
                    if (!sent)
                        return zevrat::Error(std::move(sent).error())
                            .context("Failed to send packet to audio decoder.");
                    packet = avbind::codec::Packet::empty();
                    ZV_TRY(auto got, receive(false));
                    received = std::move(got);
                } else {
                    return Error(fmt::format("Unable to read packet from stream index {}", index));
                }
                if (auto* output = std::get_if<DecoderOutput>(&*received))
                    return std::move(*output);
                if (std::holds_alternative<ffmpeg::Drained>(*received))
                    return DecoderOutput(output::End {});
            }
        }

        double duration() const override { return m_duration; }

        void diagnostics() const override
        {
            ZV_INFO(target, "Decoder diagnostics:");
            ZV_INFO(target, " - Input file: {}", avbind::quoted_path(m_path));
            ZV_INFO(target, " - Duration: {} seconds", duration_text(m_duration));
            if (m_video) {
                ZV_INFO("zevrat_decode::ffmpeg::video", " - Video diagnostics:");
                ZV_INFO("zevrat_decode::ffmpeg::video", "  - Stream index: {}", m_video->stream_index);
            }
            if (m_audio) {
                ZV_INFO("zevrat_decode::ffmpeg::audio", " - Audio diagnostics:");
                ZV_INFO("zevrat_decode::ffmpeg::audio", "  - Stream index: {}", m_audio->stream_index);
            }
        }

    private:
        // The shortest text that reads back exactly, with a fractional digit.
        static std::string duration_text(double value)
        {
            std::string text = fmt::format("{}", value);
            if (text.find_first_of(".eEn") == std::string::npos)
                text += ".0";
            return text;
        }

        // Both codecs are told the input ended, then drained video first.
        Result<DecoderOutput> read_end()
        {
            if (m_video) {
                auto sent = m_video->codec.send_eof();
                if (!sent && !sent.error().is(avbind::ErrorKind::Eof))
                    return zevrat::Error(std::move(sent).error()).context("Failed to send EOF to video decoder.");
            }
            if (m_audio) {
                auto sent = m_audio->codec.send_eof();
                if (!sent && !sent.error().is(avbind::ErrorKind::Eof))
                    return zevrat::Error(std::move(sent).error()).context("Failed to send EOF to audio decoder.");
            }
            for (;;) {
                ZV_TRY(auto received, receive(true));
                if (auto* output = std::get_if<DecoderOutput>(&received))
                    return std::move(*output);
                if (std::holds_alternative<ffmpeg::Drained>(received))
                    return DecoderOutput(output::End {});
                // A frame before the seek target: keep draining.
            }
        }

        // One frame of the first kind; once that one is drained, one of the
        // other kind; Drained when both are.
        Result<ffmpeg::Received> receive(bool video_first)
        {
            auto one = [&](bool video) -> Result<ffmpeg::Received> {
                if (video)
                    return m_video ? m_video->receive(m_seek_target) : Result<ffmpeg::Received>(ffmpeg::Drained {});
                return m_audio ? m_audio->receive(m_seek_target) : Result<ffmpeg::Received>(ffmpeg::Drained {});
            };
            ZV_TRY(auto first, one(video_first));
            if (!std::holds_alternative<ffmpeg::Drained>(first))
                return first;
            return one(!video_first);
        }

        avbind::format::Input m_input;
        std::optional<ffmpeg::VideoPart> m_video;
        std::optional<ffmpeg::AudioPart> m_audio;
        std::filesystem::path m_path;
        double m_duration;
        double m_seek_target { 0.0 };
    };

}

Result<std::unique_ptr<Decoder>> create_decoder(DecoderOptions options)
{
    ZV_TRY(auto decoder, FFmpegDecoder::create(std::move(options)));
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}
