#include <zevrat/base/log.hpp>
#include <zevrat/interval_utils/grow_segments.hpp>
#include <zevrat/transcribe/transcriber.hpp>
#include <zevrat/whisper/whisper_sys_log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zevrat::transcribe {

using interval_utils::quantize;
using interval_utils::Ticks;
using interval_utils::TickSpan;

namespace {

    constexpr std::size_t read_block = 480000; // 30 s
    constexpr double samples_per_second = 16000;
    constexpr Ticks padding { 500 }; // 0.05 s before and after each span
    // The recogniser's progress is in per cent and its times in 10 ms.
    constexpr double recogniser_units = 100;
    // A continuation token starting later than this after its word's end is dropped.
    constexpr double largest_join_gap = 0.5;

    // Where the voiced recording's stretches came from: original[i] on the
    // recording, retimed[i] in the voiced recording, which has no gaps.
    struct Retiming {
        std::vector<TickSpan> original;
        std::vector<TickSpan> retimed;
    };

    Retiming voiced_recording(
        std::span<float const> samples, std::vector<TickSpan> original, std::vector<float>& voiced)
    {
        Retiming retiming;
        voiced.reserve(samples.size());
        double const total = static_cast<double>(samples.size());
        std::size_t count = 0;
        for (auto const& span : original) {
            double const first = std::max(span.start.seconds() * samples_per_second, 0.0);
            double last = span.end.seconds() * samples_per_second;
            if (std::isnan(last) || last > total)
                last = total;
            last = std::max(last, 0.0);
            auto const a = std::min(static_cast<std::size_t>(first), samples.size());
            // A span starting past the audio takes nothing (and an empty retimed span).
            auto const b = std::max(a, static_cast<std::size_t>(last));
            voiced.insert(voiced.end(), samples.begin() + static_cast<std::ptrdiff_t>(a),
                samples.begin() + static_cast<std::ptrdiff_t>(b));
            Ticks const start = quantize(static_cast<double>(count) / samples_per_second);
            count += b - a;
            retiming.retimed.push_back({ start, quantize(static_cast<double>(count) / samples_per_second) });
        }
        retiming.original = std::move(original);
        return retiming;
    }

    // The offset that moves a token starting at `t0` in the voiced recording
    // onto the recording: that of the first stretch holding it. A token at or
    // after the voiced recording's end (the recogniser pads its last window
    // and may time a last token there) keeps the last stretch's offset.
    Result<Ticks> offset_for(Retiming const& retiming, Ticks t0)
    {
        if (retiming.original.size() != retiming.retimed.size())
            return Error(fmt::format("original_vads and retimed_vads must have the same length. original {} retimed {}",
                retiming.original.size(), retiming.retimed.size()));
        for (std::size_t j = 0; j < retiming.retimed.size(); ++j) {
            if (retiming.retimed[j].contains(t0))
                return retiming.original[j].start - retiming.retimed[j].start;
        }
        if (!retiming.retimed.empty() && t0 >= retiming.retimed.back().end) {
            ZV_WARN(log_target,
                "Token at {:?} starts at or after the end of the voiced audio ({:?}); placed with the last span's "
                "offset",
                t0, retiming.retimed.back().end);
            return retiming.original.back().start - retiming.retimed.back().start;
        }
        return Error("retimed_time is not in any retimed_vad segment");
    }

    bool is_timestamp_token(std::string_view text)
    {
        return text.starts_with("[_TT") || text.starts_with("[_BEG_]");
    }

    // The length of the white-space character at the front of `text`, 0 if
    // none: ASCII white space and the Unicode spaces that UTF-8 text from
    // the recogniser may carry.
    std::size_t leading_space(std::string_view text)
    {
        if (text.empty())
            return 0;
        auto const byte = static_cast<unsigned char>(text[0]);
        if (byte == ' ' || (byte >= '\t' && byte <= '\r'))
            return 1;
        constexpr std::string_view spaces[]
            = { "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
                  "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                  "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80" };
        for (auto space : spaces) {
            if (text.starts_with(space))
                return space.size();
        }
        return 0;
    }

    std::size_t trailing_space(std::string_view text)
    {
        // A UTF-8 character starts at a byte that is not 10xxxxxx.
        for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
            auto const tail = text.substr(text.size() - length);
            if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80)
                continue;
            return leading_space(tail) == length ? length : 0;
        }
        return 0;
    }

    std::string trim(std::string_view text)
    {
        while (auto n = leading_space(text))
            text.remove_prefix(n);
        while (auto n = trailing_space(text))
            text.remove_suffix(n);
        return std::string(text);
    }

    Result<Segment> read_segment(Recogniser const& recogniser, int segment, Retiming const& retiming)
    {
        // Read only so that a segment the binding cannot give fails the run.
        ZV_TRY([[maybe_unused]] auto text, recogniser.segment_text(segment), "failed to get segment");
        std::vector<Token> words;
        int const tokens = recogniser.token_count(segment);
        for (int i = 0; i < tokens; ++i) {
            ZV_TRY(auto token_text, recogniser.token_text(segment, i), "failed to get token text");
            if (is_timestamp_token(token_text))
                continue;
            auto const times = recogniser.token_times(segment, i);
            Ticks const t0 = quantize(static_cast<double>(times.t0) / recogniser_units);
            Ticks const t1 = quantize(static_cast<double>(times.t1) / recogniser_units);
            ZV_TRY(Ticks const offset, offset_for(retiming, t0));
            double const start = (t0 + offset).seconds();
            double const end = (t1 + offset).seconds();
            if (token_text.starts_with(' ') || words.empty()) {
                words.push_back({ std::move(token_text), start, end });
            } else if (start - words.back().end > largest_join_gap) {
                // A continuation far from its word is more likely noise than part of it.
                continue;
            } else {
                words.back().text += token_text;
                words.back().end = end;
            }
        }
        for (auto& word : words)
            word.text = trim(word.text);
        return Segment { std::move(words) };
    }

}

Transcriber::Transcriber(vad::SileroVad vad, std::unique_ptr<Recogniser> recogniser)
    : m_vad(std::move(vad))
    , m_recogniser(std::move(recogniser))
{
}

Result<Transcriber> Transcriber::create(
    std::filesystem::path const& whisper_model_path, std::filesystem::path const& silero_model_path)
{
    // Before the model loads, so that its loading messages reach our log.
    whisper::install_log_hook();
    ZV_TRY(auto recogniser, load_whisper_recogniser(whisper_model_path));
    ZV_TRY(auto vad, vad::SileroVad::create(silero_model_path));
    return Transcriber(std::move(vad), std::move(recogniser));
}

Result<std::vector<Segment>> Transcriber::process(
    AudioReader& reader, std::shared_ptr<ProgressCallback const> progress, std::shared_ptr<AbortCallback const> abort)
{
    std::vector<float> buffer(read_block);
    std::vector<float> samples;
    for (;;) {
        ZV_TRY(std::size_t const filled, reader.read(buffer));
        auto const kept = std::min(filled, buffer.size());
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
        if (kept < buffer.size())
            break;
    }
    return transcribe(samples, std::move(progress), std::move(abort));
}

Result<std::vector<Segment>> Transcriber::transcribe(std::span<float const> samples,
    std::shared_ptr<ProgressCallback const> progress, std::shared_ptr<AbortCallback const> abort)
{
    if (abort && (*abort)())
        return Error("Transcription aborted");
    ZV_TRY(auto speech, m_vad.detect(samples));
    std::vector<float> voiced;
    auto const retiming = voiced_recording(samples, interval_utils::grow_segments(speech, padding), voiced);

    auto params = whisper::FullParams::create(whisper::Greedy { .best_of = 1 });
    params.raw().token_timestamps = true;
    ZV_TRY_VOID(params.set_language(std::nullopt));
    // Installed even when absent, so that no callback of an earlier
    // transcription in this process reports or stops this one.
    std::shared_ptr<whisper::ProgressCallback const> percent;
    if (progress) {
        percent = std::make_shared<whisper::ProgressCallback const>(
            [progress](std::int32_t p) { (*progress)(static_cast<float>(static_cast<double>(p) / recogniser_units)); });
    }
    if (auto installed = whisper::FullParams::set_progress_callback(std::move(percent)); !installed)
        ZV_ERROR(log_target, "Failed to set whisper progress callback: {}", installed.error().to_string());
    if (auto installed = whisper::FullParams::set_abort_callback(std::move(abort)); !installed)
        ZV_ERROR(log_target, "Failed to set whisper abort callback: {}", installed.error().to_string());

    ZV_TRY_VOID(m_recogniser->run_full(std::move(params), voiced));

    std::vector<Segment> segments;
    int const count = m_recogniser->segment_count();
    for (int s = 0; s < count; ++s) {
        ZV_TRY(auto segment, read_segment(*m_recogniser, s, retiming));
        segments.push_back(std::move(segment));
    }
    return segments;
}

}
