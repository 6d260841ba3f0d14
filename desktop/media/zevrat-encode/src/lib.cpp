/*
 * Joins one output file and one router behind the Encoder interface. create_encoder checks the
 * options and opens the file, which stays empty until the router has the samples it needs to write
 * the header. Callers then send samples and end with finalize, which writes the trailer.
 */
#include <zevrat/encode/encoder.hpp>

#include "ffmpeg/router.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

namespace zevrat::encode {

namespace {

    // Fields in this order: the streams go before the file they write into.
    class FFmpegEncoder final : public Encoder {
    public:
        FFmpegEncoder(avbind::format::Output output, EncoderOptions options)
            : m_output(std::move(output))
            , m_router(std::move(options))
        {
        }
        Result<void> encode_video(sample::VideoSamplePtr sample) override
        {
            return m_router.encode_video(std::move(sample), m_output);
        }
        Result<void> encode_audio(sample::AudioSamplePtr sample) override
        {
            return m_router.encode_audio(std::move(sample), m_output);
        }
        Result<void> finalize() override { return m_router.finalize(m_output); }

    private:
        // Members are destroyed in reverse order, so the router's streams are gone before this
        // file is.
        avbind::format::Output m_output;
        ffmpeg::Router m_router;
    };

}

std::string_view format_name(EncoderAudioFormat format)
{
    return format == EncoderAudioFormat::Aac ? "Aac" : "Wav";
}

Result<std::unique_ptr<Encoder>> create_encoder(EncoderOptions options)
{
    ZV_INFO("zevrat_encode", "Using FFmpegEncoder for file: {}", avbind::quoted_path(options.output_path));
    // Checked before the file is opened, so refused options leave no file behind.
    if (!options.audio_format && !options.has_video)
        return Error("At least one of audio or video must be enabled");
    ZV_TRY(auto output,
        avbind::format::Output::open(options.output_path,
            options.owner_only ? avbind::format::FileAccess::OwnerOnly : avbind::format::FileAccess::Default));
    // The options are moved only here, after the path and the access mode have been read from
    // them.
    return std::unique_ptr<Encoder>(std::make_unique<FFmpegEncoder>(std::move(output), std::move(options)));
}

}
