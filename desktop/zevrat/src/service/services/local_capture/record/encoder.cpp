#include "service/services/local_capture/record/encoder.hpp"

#include <zevrat/base/log.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace zevrat::service::services::local_capture::record::encoder {

namespace {
    constexpr char const* encoder_target = "zevrat::service::services::local_capture::record::encoder";

    Result<void> answer(rt::Sender<EncodeWorkerResponse>& responses, EncodeWorkerResponse response)
    {
        bool success = std::holds_alternative<worker_response::InitializationSuccess>(response)
            || std::holds_alternative<worker_response::FinalizationSuccess>(response);
        if (!responses.blocking_send(std::move(response)))
            return Error(success ? "Failed to send success response" : "Failed to send error response");
        return {};
    }

    // Finishes the file of a worker that will not be asked to: logged only.
    void force_finalize(encode::Encoder& encoder, std::string const& source)
    {
        auto finalized = encoder.finalize();
        if (!finalized)
            ZV_ERROR(encoder_target, "Encoder '{}' forced-finalization failed: {}", source,
                finalized.error().to_string());
        else
            ZV_INFO(encoder_target, "Encoder '{}' forced-finalized successfully", source);
    }

    // A longer stretch to fill is taken for a clock that jumped, not for
    // dropped samples, and is left alone.
    constexpr std::chrono::seconds longest_fill { 60 };
    constexpr std::uint32_t silence_pieces_per_second = 10;

    // Keeps an audio file as long as the time its chunks span. Chunks follow
    // each other without a gap as captured; a gap means chunks were dropped
    // on the way (a full queue), and is written as silence so what follows
    // keeps its place and the file its length. Sound stamped before the end
    // already written is left out, for the same reason.
    class AudioGaps {
    public:
        // Silence from the end of the last chunk written up to `until`, in
        // pieces of a tenth of a second at most; nothing before the first
        // chunk, for less than half a sample, or for a gap longer than a
        // minute (a clock that jumped, logged).
        Result<void> fill(encode::Encoder& encoder, time::Time until, std::string const& source)
        {
            if (!m_shape || m_shape->rate == 0 || until.timescale != m_end.timescale || until.timescale <= 0
                || until.value <= m_end.value)
                return {};
            auto const rate = m_shape->rate;
            auto const gap = static_cast<__int128>(until.value - m_end.value);
            auto const missing = static_cast<std::uint64_t>((gap * rate * 2 + until.timescale) / (2 * until.timescale));
            if (missing == 0)
                return {};
            if (missing > static_cast<std::uint64_t>(longest_fill.count()) * rate) {
                ZV_WARN(encoder_target, "Encoder '{}': audio jumps {} s ahead, not filled", source,
                    static_cast<double>(gap) / until.timescale);
                return {};
            }
            ZV_WARN(encoder_target, "Encoder '{}': writing {} s of silence for dropped audio", source,
                static_cast<double>(missing) / rate);
            auto const channels = sample::channel_count(m_shape->layout);
            for (std::uint64_t left = missing; left > 0;) {
                auto const piece = std::min<std::uint64_t>(left, std::max(rate / silence_pieces_per_second, 1u));
                auto silence = std::make_shared<sample::OwnedAudioSample const>(
                    rate, m_shape->layout, m_end, std::vector<float>(piece * channels, 0.0f));
                ZV_TRY_VOID(encoder.encode_audio(silence));
                advance(*silence);
                left -= piece;
            }
            return {};
        }

        // The chunk less what lies before the end of the sound written: a
        // clock that stepped back stamps sound over what the file already
        // holds, and written whole it would push everything after it late
        // and make the file longer than its times span. Nothing when the
        // whole chunk lies there.
        sample::AudioSamplePtr past_end(sample::AudioSamplePtr chunk, std::string const& source) const
        {
            auto const time = chunk->time();
            if (!m_shape || time.timescale != m_end.timescale || time.timescale <= 0 || time.value >= m_end.value)
                return chunk;
            auto const rate = chunk->sample_rate();
            auto const before = static_cast<__int128>(m_end.value - time.value);
            auto const overlap = static_cast<std::uint64_t>((before * rate * 2 + time.timescale) / (2 * time.timescale));
            if (overlap == 0)
                return chunk;
            ZV_WARN(encoder_target, "Encoder '{}': leaving out {} s of audio stamped before the end already written",
                source, static_cast<double>(std::min<std::uint64_t>(overlap, chunk->samples())) / std::max(rate, 1u));
            if (overlap >= chunk->samples())
                return nullptr;
            auto const channels = sample::channel_count(chunk->channel_layout());
            auto const values = chunk->values();
            auto const from = std::min<std::size_t>(overlap * channels, values.size());
            return std::make_shared<sample::OwnedAudioSample const>(rate, chunk->channel_layout(), m_end,
                std::vector<float>(values.begin() + static_cast<std::ptrdiff_t>(from), values.end()));
        }

        void wrote(sample::AudioSample const& chunk)
        {
            advance(chunk);
            m_shape = Shape { chunk.sample_rate(), chunk.channel_layout() };
        }

    private:
        void advance(sample::AudioSample const& chunk)
        {
            auto const time = chunk.time();
            auto const rate = std::max(chunk.sample_rate(), 1u);
            auto const length = static_cast<__int128>(chunk.samples()) * time.timescale;
            m_end = time::Time { time.value + static_cast<std::int64_t>((length * 2 + rate) / (2 * rate)), time.timescale };
        }

        struct Shape {
            std::uint32_t rate;
            sample::AudioSampleChannelLayout layout;
        };
        std::optional<Shape> m_shape; // of the last chunk: silence takes it
        time::Time m_end {};
    };

    // Keeps a video file as long as the session reports. The file gives its
    // last frame the length of the step before it, so a file whose last
    // frames were dropped on a full queue (the session's repeated last frame
    // among them) would end early, and one whose last step is longer than
    // what is left to the end (frames dropped before the last) would end
    // late by the difference, a tenth of a second and more on a loaded
    // machine: either way the last frame written is repeated once, halfway to
    // the end, and the two then end on it.
    class VideoTail {
    public:
        void wrote(sample::VideoSamplePtr const& frame)
        {
            auto const time = frame->time();
            if (m_last && m_last->time().timescale == time.timescale && time.value > m_last->time().value)
                m_step = time.value - m_last->time().value;
            m_last = frame;
        }

        // Nothing when the file already ends on `until` (its last frame's
        // step does), when `until` is not after the last frame, for a time of
        // another timescale, or for a gap longer than a minute (a clock that
        // jumped, logged).
        Result<void> fill(encode::Encoder& encoder, time::Time until, std::string const& source)
        {
            if (!m_last)
                return {};
            auto const last = m_last->time();
            if (until.timescale != last.timescale || until.timescale <= 0)
                return {};
            auto const missing = static_cast<__int128>(until.value) - last.value;
            if (missing == m_step.value_or(0) || missing / 2 <= 0)
                return {};
            if (missing > static_cast<__int128>(longest_fill.count()) * until.timescale) {
                ZV_WARN(encoder_target, "Encoder '{}': video jumps {} s ahead, not filled", source,
                    static_cast<double>(missing) / until.timescale);
                return {};
            }
            if (missing > m_step.value_or(0))
                ZV_WARN(encoder_target, "Encoder '{}': repeating the last frame over {} s of dropped video", source,
                    static_cast<double>(missing - m_step.value_or(0)) / until.timescale);
            time::Time const halfway { last.value + static_cast<std::int64_t>(missing / 2), last.timescale };
            return encoder.encode_video(sample::video::with_time(m_last, halfway));
        }

    private:
        sample::VideoSamplePtr m_last;
        std::optional<std::int64_t> m_step; // between the last two frames, in their timescale
    };
}

Result<void> run_worker(EncodeWorkerConfiguration configuration, EncoderFactory const& encoders,
    rt::Receiver<EncodeWorkerRequest> requests, rt::Sender<EncodeWorkerResponse> responses)
{
    auto const& source = configuration.source_id;
    if (configuration.niceness > 0) {
        // Raising one's own nice value needs no privilege; a failure leaves
        // the thread where it was, which only costs the other sources time.
        errno = 0;
        int const now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        if ((now == -1 && errno != 0)
            || ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), now + configuration.niceness) != 0)
            ZV_WARN(encoder_target, "Encoder '{}' runs at the capture's priority: {}", source, std::strerror(errno));
    }
    auto created = encoders(configuration.options);
    if (!created)
        return answer(responses, worker_response::InitializationError { std::move(created).error() });
    auto encoder = std::move(created).value();
    ZV_TRY_VOID(answer(responses, worker_response::InitializationSuccess {}));

    AudioGaps gaps;
    VideoTail tail;
    for (;;) {
        auto request = requests.blocking_recv();
        if (!request) {
            ZV_WARN(encoder_target,
                "Recording session terminated before asking encoder '{}' to finalize, attempting forced finalization",
                source);
            force_finalize(*encoder, source);
            return {};
        }
        if (auto* finalize = std::get_if<Finalize>(&*request)) {
            if (finalize->end) {
                auto filled = gaps.fill(*encoder, *finalize->end, source);
                if (filled)
                    filled = tail.fill(*encoder, *finalize->end, source);
                if (!filled)
                    ZV_ERROR(encoder_target, "Encoder '{}': failed to fill the file up to its end: {}", source,
                        filled.error().to_string());
            }
            auto finalized = encoder->finalize();
            if (finalized)
                return answer(responses, worker_response::FinalizationSuccess {});
            return answer(responses, worker_response::FinalizationError { std::move(finalized).error() });
        }
        Result<void> encoded;
        char const* failure = nullptr;
        if (auto* frame = std::get_if<sample::VideoSamplePtr>(&*request)) {
            tail.wrote(*frame);
            encoded = encoder->encode_video(std::move(*frame));
            failure = "Failed to encode video sample";
        } else {
            auto chunk = gaps.past_end(std::move(std::get<sample::AudioSamplePtr>(*request)), source);
            encoded = chunk ? gaps.fill(*encoder, chunk->time(), source) : Result<void> {};
            if (encoded && chunk) {
                gaps.wrote(*chunk);
                encoded = encoder->encode_audio(std::move(chunk));
            }
            failure = "Failed to encode audio sample";
        }
        if (!encoded) {
            // The error is answered before the queue is closed: the session,
            // finding the queue closed, reads why from the answers and stops
            // feeding this source while the others go on. The file is still
            // closed as far as the disk allows, so what was written stays.
            auto error = std::move(encoded).error().context(failure);
            ZV_ERROR(encoder_target, "Encoder '{}': {}", source, error.to_string());
            (void)responses.blocking_send(worker_response::FinalizationError { error });
            requests.close();
            force_finalize(*encoder, source);
            return error;
        }
    }
}

}
