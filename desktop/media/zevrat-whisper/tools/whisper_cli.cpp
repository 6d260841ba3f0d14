// zevrat-whisper-cli: runs the whisper binding end to end on a WAV file (16
// kHz, mono, 16-bit PCM) and prints what a caller sees, one record a line:
//   progress <per cent>
//   segment <t0> <t1> <text>
//   token <id> <t0> <t1> <text>
// Times are in 10 ms units. On failure it prints "error: " and the binding's
// message and exits with 1. A test program; not part of the application.
//
//   zevrat-whisper-cli --model FILE --wav FILE [--threads N] [--beam N]
//                      [--language CODE|auto] [--max-tokens N] [--abort-after-polls N]

#include <zevrat/whisper/context.hpp>
#include <zevrat/whisper/whisper_sys_log.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace zevrat::whisper;

// Reads four bytes with the lowest first: 80 3E 00 00 gives 0x3E80, which is 16000. Nothing is
// bounds-checked here, so the caller must know that `at + 4` lies within `b`. The top byte is cast
// first because shifting it as a plain int could reach the sign bit.
std::uint32_t le32(std::vector<std::uint8_t> const& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The samples of a 16 kHz mono 16-bit PCM WAV file; empty with a message on
// anything else.
std::vector<float> read_wav(char const* path, std::string& problem)
{
    // A file that cannot be opened leaves `b` empty, so it ends in the same "not a WAV file"
    // message.
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        problem = "not a WAV file";
        return {};
    }
    bool format_ok = false;
    // Walks the chunks after the 12-byte header; each has a 4-byte name, a 4-byte size and a body.
    // The condition keeps the name and size readable.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        std::uint32_t const size = le32(b, at + 4);
        std::size_t const body = at + 8;
        // Compared with the bytes left, which cannot go below zero here; past this check the whole
        // body is known to be in `b`.
        if (size > b.size() - body)
            break;
        // The fields read below reach up to `body + 15`, hence at least 16 bytes.
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            unsigned const format = b[body] | b[body + 1] << 8;
            unsigned const channels = b[body + 2] | b[body + 3] << 8;
            unsigned const bits = b[body + 14] | b[body + 15] << 8;
            format_ok = format == 1 && channels == 1 && le32(b, body + 4) == 16000 && bits == 16;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            // The format has to be known before the samples, so a "data" chunk ahead of "fmt " is
            // refused.
            if (!format_ok)
                break;
            std::vector<float> samples(size / 2);
            // The cast to 16 bits brings back the sign: bytes 00 C0 make 49152, then -16384, then
            // -0.5. Results lie in [-1, 1).
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(b[body + 2 * i] | b[body + 2 * i + 1] << 8) / 32768.0f;
            return samples;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a 5-byte body at
        // 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    problem = "not 16 kHz mono 16-bit PCM";
    return {};
}

int fail(std::string const& message)
{
    std::printf("error: %s\n", message.c_str());
    return 1;
}

}

int main(int argc, char** argv)
{
    char const* model = nullptr;
    char const* wav = nullptr;
    int threads = 4;
    int beam = 0;
    int max_tokens = 0;
    // Below zero never aborts; 0 aborts at the first poll.
    int abort_after = -1;
    std::string language = "en";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const flag = argv[i];
        char const* value = argv[i + 1];
        if (flag == "--model")
            model = value;
        else if (flag == "--wav")
            wav = value;
        else if (flag == "--threads")
            threads = std::atoi(value);
        else if (flag == "--beam")
            beam = std::atoi(value);
        else if (flag == "--language")
            language = value;
        else if (flag == "--max-tokens")
            max_tokens = std::atoi(value);
        else if (flag == "--abort-after-polls")
            abort_after = std::atoi(value);
        else
            return fail("unknown option " + flag);
    }
    if (!model || !wav)
        return fail("usage: zevrat-whisper-cli --model FILE --wav FILE [options]");
    std::string problem;
    auto const samples = read_wav(wav, problem);
    // Tested instead of `samples`, since an empty "data" chunk gives no samples and no problem.
    if (!problem.empty())
        return fail(problem);

    install_log_hook();
    auto context = WhisperContext::create(model, {});
    if (!context)
        return fail(context.error().to_string());
    auto state = (*context)->create_state();
    if (!state)
        return fail(state.error().to_string());

    // Widths of 0 and 1 both decode greedily; beam search starts at 2.
    auto params = beam > 1 ? FullParams::create(BeamSearch { beam, 1.0f }) : FullParams::create(Greedy { 1 });
    if (auto set = params.set_language(language == "auto" ? std::nullopt : std::optional<std::string_view>(language)); !set)
        return fail(set.error().to_string());
    params.raw().n_threads = threads;
    // Without this whisper.cpp computes no times for the token records printed below.
    params.raw().token_timestamps = true;
    params.raw().max_tokens = max_tokens;
    (void)FullParams::set_progress_callback(std::make_shared<ProgressCallback const>([](int percent) {
        std::printf("progress %d\n", percent);
        // Sends each line out during the run, even when standard output is a pipe and so fully
        // buffered.
        std::fflush(stdout);
    }));
    // `fetch_add` gives the count before this poll: with 2, polls one and two see 0 and 1 and go
    // on, and the third aborts.
    auto polls = std::make_shared<std::atomic<int>>(0);
    (void)FullParams::set_abort_callback(std::make_shared<AbortCallback const>(
        [polls, abort_after] { return abort_after >= 0 && polls->fetch_add(1) >= abort_after; }));

    if (auto run = state->run_full(std::move(params), samples); !run)
        return fail(run.error().to_string());
    auto* raw = state->raw();
    for (int s = 0; s < engine::whisper_full_n_segments_from_state(raw); ++s) {
        auto text = state->segment_text(s);
        // A text that cannot be had is replaced by its error message in the record, and the exit
        // status stays 0.
        std::printf("segment %lld %lld %s\n", static_cast<long long>(engine::whisper_full_get_segment_t0_from_state(raw, s)),
            static_cast<long long>(engine::whisper_full_get_segment_t1_from_state(raw, s)),
            text ? text->c_str() : text.error().to_string().c_str());
        for (int t = 0; t < engine::whisper_full_n_tokens_from_state(raw, s); ++t) {
            auto const data = engine::whisper_full_get_token_data_from_state(raw, s, t);
            auto token = state->token_text(**context, s, t);
            std::printf("token %d %lld %lld %s\n", data.id, static_cast<long long>(data.t0),
                static_cast<long long>(data.t1), token ? token->c_str() : token.error().to_string().c_str());
        }
    }
    return 0;
}
