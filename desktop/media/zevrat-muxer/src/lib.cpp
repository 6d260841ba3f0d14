/*
 * Merges up to two decoded inputs into one encoder. `mux` opens the inputs, creates the encoder,
 * and then keeps comparing the next sample of each, encoding the earlier one until both have run
 * out. `Input` does the trimming: it hands out samples already moved so that the offset is time 0,
 * which lets the loop compare their seconds directly. A failing step returns its error at once, so
 * the encoder is finalized only after both inputs have ended.
 */
#include <zevrat/muxer/muxer.hpp>

#include <zevrat/decode/decoder.hpp>
#include <zevrat/encode/encoder.hpp>

#include <zevrat/avbind/util.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace zevrat::muxer {

namespace {

    constexpr char const* target = "zevrat_muxer";
    constexpr auto progress_interval = std::chrono::milliseconds(500);

    enum class Medium { Video, Audio };

    // A sample of either kind at its place in the output.
    struct Head {
        decode::DecoderOutput sample;
        double seconds;
    };

    // The offset as a duration: whole seconds and nanoseconds.
    time::Duration duration_of(double seconds)
    {
        // 1.25 becomes 1 second and 250000000 nanoseconds. The casts are to unsigned types, so the
        // value must not be negative; `open` refuses such offsets.
        double const whole = std::floor(seconds);
        return { static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>((seconds - whole) * 1e9) };
    }

    // One input: its decoder, where it starts, and its next sample.
    class Input {
    public:
        static Result<Input> open(MuxerInput const& input, Medium medium)
        {
            decode::DecoderOptions options { .path = input.path };
            if (medium == Medium::Audio) {
                ZV_INFO(target, "Loading audio decoder for path {}", avbind::quoted_path(input.path));
                // The sound is asked for as 48000 Hz stereo, whatever the file holds.
                options.audio.channel_layout = sample::channel_layout::Stereo {};
                options.audio.sample_rate = 48000;
                options.audio.keep_source_timestamps = false;
            } else {
                ZV_INFO(target, "Loading video decoder for path {}", avbind::quoted_path(input.path));
                options.video.formats
                    = { sample::video_format::NV12 {}, sample::video_format::RGBA {}, sample::video_format::BGRA {} };
            }
            ZV_TRY(auto decoder, decode::create_decoder(std::move(options)));
            // Checked after the decoder is made, so an input that cannot be opened is reported
            // before a bad offset.
            if (input.start_offset < 0.0)
                return Error("Start offset must be non-negative");
            return Input(std::move(decoder), medium, input.start_offset);
        }

        // Negative when the offset lies past the end; `mux` evens that out when it takes the
        // total.
        double length() const { return m_decoder->duration() - m_offset; }

        // The held sample, reading the next one when none is held; none at
        // the end (asked again each time).
        Result<Head const*> head()
        {
            if (!m_head) {
                ZV_TRY(auto next, next_sample());
                m_head = std::move(next);
            }
            // Points into this object, so it holds only until `take` is called or the input is
            // moved.
            return m_head ? &*m_head : nullptr;
        }
        // Needs a held sample, so `head` must have returned one before. It leaves the place empty,
        // which makes the next `head` read on.
        Head take() { return std::move(*std::exchange(m_head, std::nullopt)); }

    private:
        Input(std::unique_ptr<decode::Decoder> decoder, Medium medium, double offset)
            : m_decoder(std::move(decoder))
            , m_medium(medium)
            , m_offset(offset)
        {
        }

        // Samples of the other kind are dropped, and the rest are moved back
        // by the offset so that the output starts exactly there: the picture
        // on screen at the offset (the last one that starts at or before it)
        // is shown from time 0, and the sound chunk that holds the offset is
        // cut at the sample there.
        Result<std::optional<Head>> next_sample()
        {
            // The picture that followed the one shown from 0 was already read and moved, so it
            // goes out before the decoder is asked again.
            if (m_after_start)
                return std::exchange(m_after_start, std::nullopt);
            for (;;) {
                ZV_TRY(auto read, m_decoder->read());
                if (std::holds_alternative<decode::output::End>(read)) {
                    // Nothing after the offset: what was on screen there stays.
                    if (m_started || !m_held)
                        return std::optional<Head>();
                    // Marks the held picture as given out, so that asking again at the end yields
                    // nothing.
                    m_started = true;
                    return std::optional<Head>(at_start(std::move(m_held)));
                }
                if (m_medium == Medium::Video) {
                    auto* video = std::get_if<decode::output::Video>(&read);
                    if (!video)
                        continue;
                    double const at = time::to_seconds(video->sample->time());
                    // Each picture before the offset replaces the one held, so the last of them
                    // remains. With pictures at 0, 0.04 and 0.08 and an offset of 0.05, the one at
                    // 0.04 is held when 0.08 arrives.
                    if (!m_started && at < m_offset) {
                        m_held = std::move(video->sample);
                        continue;
                    }
                    m_started = true;
                    ZV_TRY(auto moved, time::checked_sub(video->sample->time(), duration_of(m_offset)));
                    Head head { decode::output::Video { sample::video::with_time(video->sample, moved) },
                        time::to_seconds(moved) };
                    // The picture on screen at the offset comes first.
                    if (auto held = std::exchange(m_held, nullptr); held && at > m_offset) {
                        m_after_start = std::move(head);
                        return std::optional<Head>(at_start(std::move(held)));
                    }
                    return std::optional<Head>(std::move(head));
                }
                auto* audio = std::get_if<decode::output::Audio>(&read);
                if (!audio)
                    continue;
                auto const& chunk = *audio->sample;
                double const at = time::to_seconds(chunk.time());
                double const end = at + static_cast<double>(chunk.samples()) / chunk.sample_rate();
                // A chunk that ends at the offset has nothing to give and is passed over.
                if (end <= m_offset)
                    continue;
                if (at < m_offset) {
                    auto const channels = sample::channel_count(chunk.channel_layout());
                    // A stereo chunk at 0.98 with 1024 samples and an offset of 1.0 skips 960
                    // samples at 48000 Hz and keeps 64. The limit keeps rounding from reaching
                    // past the chunk.
                    auto const skip = std::min<std::uint64_t>(chunk.samples(),
                        static_cast<std::uint64_t>(std::llround((m_offset - at) * chunk.sample_rate())));
                    // The values are interleaved, so the skip counts once per channel: 1920 values
                    // for those 960 samples. When rounding skips the whole chunk, the next one is
                    // read.
                    auto const values = chunk.values().subspan(skip * channels);
                    if (values.empty())
                        continue;
                    auto const start = sample::Time { 0, chunk.time().timescale };
                    sample::AudioSamplePtr cut = std::make_shared<sample::OwnedAudioSample>(chunk.sample_rate(),
                        chunk.channel_layout(), start, std::vector<float>(values.begin(), values.end()));
                    return std::optional<Head>(Head { decode::output::Audio { std::move(cut) }, 0.0 });
                }
                // Sound that begins after the offset keeps its gap: a first chunk at 1.5 with an
                // offset of 1.0 lands at 0.5.
                ZV_TRY(auto moved, time::checked_sub(chunk.time(), duration_of(m_offset)));
                return std::optional<Head>(
                    Head { decode::output::Audio { sample::audio::with_time(audio->sample, moved) },
                        time::to_seconds(moved) });
            }
        }

        static Head at_start(sample::VideoSamplePtr picture)
        {
            // The timescale is read before the picture is moved away in the next step.
            auto const start = sample::Time { 0, picture->time().timescale };
            return Head { decode::output::Video { sample::video::with_time(std::move(picture), start) }, 0.0 };
        }

        std::unique_ptr<decode::Decoder> m_decoder;
        Medium m_medium;
        double m_offset;
        std::optional<Head> m_head;
        // The last picture before the offset, until the output begins; the
        // picture that follows it at the start.
        sample::VideoSamplePtr m_held;
        // Set once a first picture has been given out; from then on pictures are no longer held
        // back. Sound does not use it.
        bool m_started = false;
        std::optional<Head> m_after_start;
    };

    // Encodes the taken sample with the call of its kind.
    Result<void> encode(encode::Encoder& encoder, Head head)
    {
        if (auto* video = std::get_if<decode::output::Video>(&head.sample))
            return encoder.encode_video(std::move(video->sample));
        // `next_sample` puts only pictures and sound into a head, so what is not video here is
        // audio.
        return encoder.encode_audio(std::move(std::get<decode::output::Audio>(head.sample).sample));
    }

}

Result<void> report_progress(double current, double total, std::optional<rt::BroadcastSender<float>>& progress)
{
    float const fraction = static_cast<float>(current / total);
    // Sent before the log line, so a failed send returns its error and logs nothing.
    if (progress)
        ZV_TRY_VOID(progress->send(fraction));
    ZV_INFO(target, "Progress with muxing: {:.2f}% ({:.2f}s / {:.2f}s)", fraction * 100.0f, current, total);
    return {};
}

Result<void> mux(MuxerArgs args)
{
    // Held by a local, so an early return on an error releases the sender too.
    auto progress = std::move(args.progress);
    std::optional<Input> audio;
    std::optional<Input> video;
    if (args.audio_input) {
        ZV_TRY(auto opened, Input::open(*args.audio_input, Medium::Audio));
        audio.emplace(std::move(opened));
    }
    if (args.video_input) {
        ZV_TRY(auto opened, Input::open(*args.video_input, Medium::Video));
        video.emplace(std::move(opened));
    }

    ZV_INFO(target, "Creating encoder for path {}", avbind::quoted_path(args.output_path));
    std::optional<encode::EncoderAudioFormat> audio_format;
    // Sound goes in as AAC beside a video and as WAV alone; without an audio input the format
    // stays empty.
    if (audio)
        audio_format = video ? encode::EncoderAudioFormat::Aac : encode::EncoderAudioFormat::Wav;
    // Made after the inputs are open, so an input that fails to open ends the call before an
    // encoder exists for the output.
    ZV_TRY(auto encoder,
        encode::create_encoder({
            .output_path = args.output_path,
            .prefer_hardware = args.prefer_hardware,
            .has_video = video.has_value(),
            .fragmented = false,
            .quality = 2,
            .audio_format = audio_format,
        }));

    // A length that is not a number counts as nothing.
    auto length = [](std::optional<Input> const& input) {
        double const value = input ? input->length() : 0.0;
        // Comparisons with NaN are false, so `std::max` could otherwise return it, depending on
        // the order of its arguments.
        return std::isnan(value) ? 0.0 : value;
    };
    // The longer of the two after trimming: 10 seconds of sound from 2 and 9 seconds of video from
    // 0 give 9. A missing input counts as 0.
    double const total = std::max(length(audio), length(video));

    ZV_INFO(target, "Starting muxing for output path {}", avbind::quoted_path(args.output_path));
    // The clock starts here, so a muxing that takes less than half a second sends no report.
    auto last_report = std::chrono::steady_clock::now();
    for (;;) {
        Head const* audio_head = nullptr;
        Head const* video_head = nullptr;
        if (audio) {
            // Reads only when the sample held before was taken, so the input that was not chosen
            // last time gives the same sample again.
            ZV_TRY(audio_head, audio->head());
        }
        if (video) {
            ZV_TRY(video_head, video->head());
        }
        if (!audio_head && !video_head)
            break;
        // Sound at 0.021 goes before a picture at 0.033, and when both are at 0 the picture goes
        // first. When one input has ended, the other is taken without a comparison.
        bool const take_video = video_head && (!audio_head || video_head->seconds <= audio_head->seconds);
        Head taken = take_video ? video->take() : audio->take();
        // Read before the sample is moved into the encoder.
        double const current = taken.seconds;
        ZV_TRY_VOID(encode(*encoder, std::move(taken)));

        auto const now = std::chrono::steady_clock::now();
        if (now - last_report >= progress_interval) {
            last_report = now;
            ZV_TRY_VOID(report_progress(current, total, progress));
        }
    }
    // Reached only when both inputs are used up; the result of finalizing is the result of the
    // whole call.
    return encoder->finalize();
}

}
