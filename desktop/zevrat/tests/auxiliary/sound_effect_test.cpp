// The countdown beep: the built-in WAV and the reader's verdicts on other
// files; beeps asked for together sounding at once on a private PulseAudio
// server (its sink's monitor recorded with parec); and the actor's ends on a
// scripted device: no stream, a bad asset.

#include "process/main/runtime/actors/sound_effect/beep.hpp"
#include "process/main/runtime/actors/sound_effect/mixer.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"
#include "process/main/runtime/actors/sound_effect/wav.hpp"

#include <zevrat/audio_sink/fake_device.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/platform/program_path.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace zevrat::process::main::runtime::actors::sound_effect {
namespace {

    using namespace std::chrono_literals;
    namespace fs = std::filesystem;

    // A RIFF/WAVE file of the given chunks.
    struct Chunk {
        // Written to the file as it stands, so it must be exactly four characters; "fmt " needs
        // its trailing space.
        std::string id;
        // Given without padding: riff() adds the pad byte itself and writes the unpadded length as
        // the chunk's size.
        std::string body;
    };
    // Emits the lowest `bytes` bytes of the value, least significant first, and drops the rest:
    // le(0x4000, 2) gives 00 40. `bytes` must not exceed 4, as a 32-bit value cannot be shifted
    // further.
    std::string le(std::uint32_t value, int bytes)
    {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
        return out;
    }
    // Builds the 16-byte body of a plain fmt chunk. `block_align` replaces the derived frame size
    // where a case needs a wrong one, or where the bits do not fill whole bytes.
    std::string fmt_chunk(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
        std::optional<std::uint16_t> block_align = {})
    {
        // Integer division: 16-bit stereo gives 4, but 12-bit mono would give 1 and 4-bit mono 0,
        // so those cases pass their own value.
        std::uint16_t const align = block_align.value_or(static_cast<std::uint16_t>(channels * bits / 8));
        // The third field from `rate` is the byte rate, for example 8000 * 4 = 32000 for 16-bit
        // stereo.
        return le(code, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
    }
    // Joins the chunks in the order given and checks nothing, so the tests can also build files
    // with chunks missing.
    std::string riff(std::vector<Chunk> const& chunks)
    {
        std::string body = "WAVE";
        for (auto const& chunk : chunks) {
            body += chunk.id + le(static_cast<std::uint32_t>(chunk.body.size()), 4) + chunk.body;
            // RIFF chunks start at even offsets. "odd" is written with size 3 but takes 4 bytes; a
            // reader that went by the size alone would look for the next chunk one byte early.
            if (chunk.body.size() % 2)
                body.push_back('\0');
        }
        // The outer size counts "WAVE", the chunk headers and the pad bytes, but not the eight
        // bytes of "RIFF" and the size itself.
        return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
    }
    // A view, not a copy: the string must live as long as the span is read. A temporary from
    // riff() lasts until the end of the full expression, which covers the decode_wav() call around
    // it.
    std::span<std::byte const> bytes(std::string const& text) { return std::as_bytes(std::span(text.data(), text.size())); }

    TEST(Wav, TheBuiltInBeep)
    {
        auto beep = decode_wav(beep_asset());
        ASSERT_FALSE(beep.is_error()) << beep.error().to_string();
        EXPECT_EQ(beep->rate, 44100u);
        EXPECT_EQ(beep->channels, 1u);
        EXPECT_EQ(beep->frames(), 4872u);
        float peak = 0;
        int crossings = 0;
        for (std::size_t i = 0; i < beep->samples.size(); ++i) {
            peak = std::max(peak, std::abs(beep->samples[i]));
            // Zero counts as positive, so a pass through an exact zero sample (-, 0, +) is one
            // change, not two.
            if (i > 0 && (beep->samples[i - 1] < 0) != (beep->samples[i] < 0))
                ++crossings;
        }
        EXPECT_NEAR(peak, 0.31f, 0.005f);
        // 2.5 kHz for 4872 / 44100 s: about 552 sign changes.
        EXPECT_NEAR(crossings, 552, 4);
    }

    // Integer samples are scaled by their negative full scale, so the lowest value becomes exactly
    // -1 and the highest stays just under 1. The expected values are exact in binary, which is why
    // they are compared without a tolerance.
    TEST(Wav, SampleFormatsAndErrors)
    {
        // Two stereo frames of 16-bit PCM, an odd-sized chunk before the data.
        std::string const pcm16 = le(0x8000, 2) + le(0x4000, 2) + le(0x0000, 2) + le(0x7fff, 2);
        // The reader has to step over the unknown chunk and its pad byte to reach the samples.
        auto decoded = decode_wav(bytes(riff({ { "fmt ", fmt_chunk(1, 2, 8000, 16) }, { "junk", "odd" }, { "data", pcm16 } })));
        ASSERT_FALSE(decoded.is_error()) << decoded.error().to_string();
        EXPECT_EQ(decoded->channels, 2u);
        EXPECT_EQ(decoded->rate, 8000u);
        // 0x8000 is -32768, so -1; 0x4000 is 16384 / 32768 = 0.5. The samples stay interleaved,
        // left before right.
        EXPECT_EQ(decoded->samples, (std::vector<float> { -1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f }));

        // 24-bit and 8-bit PCM, 64-bit float.
        decoded = decode_wav(bytes(riff({ { "fmt ", fmt_chunk(1, 1, 8000, 24) }, { "data", le(0xc00000, 3) } })));
        ASSERT_FALSE(decoded.is_error());
        // 0xc00000 is negative in 24 bits: -4194304 / 8388608 = -0.5. Without sign extension it
        // would come out as a positive value.
        EXPECT_EQ(decoded->samples, std::vector<float> { -0.5f });
        decoded = decode_wav(bytes(riff({ { "fmt ", fmt_chunk(1, 1, 8000, 8) }, { "data", std::string(1, '\xc0') } })));
        ASSERT_FALSE(decoded.is_error());
        // 8-bit PCM is unsigned around 128: (0xc0 - 128) / 128 = 64 / 128 = 0.5. The pad byte
        // behind this one-byte chunk must not turn up as a second sample.
        EXPECT_EQ(decoded->samples, std::vector<float> { 0.5f });
        double const quarter = 0.25;
        std::string f64(8, '\0');
        // Copies the double in the host's byte order, so the test counts on a little-endian host,
        // like the file format.
        std::memcpy(f64.data(), &quarter, 8);
        decoded = decode_wav(bytes(riff({ { "fmt ", fmt_chunk(3, 1, 8000, 64) }, { "data", f64 } })));
        ASSERT_FALSE(decoded.is_error());
        EXPECT_EQ(decoded->samples, std::vector<float> { 0.25f });

        // A data chunk cut short keeps its whole frames.
        std::string cut = riff({ { "fmt ", fmt_chunk(1, 2, 8000, 16) }, { "data", pcm16 } });
        // Seven of the eight sample bytes are left while the chunk still claims eight: one whole
        // 4-byte frame, and three bytes that are dropped.
        cut.resize(cut.size() - 1);
        decoded = decode_wav(bytes(cut));
        ASSERT_FALSE(decoded.is_error());
        EXPECT_EQ(decoded->frames(), 1u);

        struct Case {
            std::string_view name;
            std::string file;
            std::string_view error;
        };
        std::string truncated_fmt = riff({ { "fmt ", fmt_chunk(1, 1, 8000, 16) } });
        // The header still promises 16 bytes but 12 follow. Unlike a short data chunk, a short fmt
        // chunk is an error.
        truncated_fmt.resize(truncated_fmt.size() - 4);
        // The explicit alignments make each row fail for its own reason: 2 suits 12-bit samples
        // kept in two bytes, so only the bit depth is refused, while 16-bit stereo needs 4 and is
        // given 2.
        Case const cases[] = {
            { "not RIFF", "RIFX" + le(4, 4) + "WAVE", "Not a RIFF/WAVE file" },
            { "not WAVE", "RIFF" + le(4, 4) + "AVI ", "Not a RIFF/WAVE file" },
            { "too short", "RIFF", "Not a RIFF/WAVE file" },
            { "data before fmt", riff({ { "data", pcm16 } }), "Missing fmt chunk" },
            { "no data", riff({ { "fmt ", fmt_chunk(1, 1, 8000, 16) } }), "Missing data chunk" },
            { "ADPCM", riff({ { "fmt ", fmt_chunk(2, 1, 8000, 4, 256) }, { "data", pcm16 } }),
                "Unsupported WAV sample format: 2, 4 bits" },
            { "12-bit PCM", riff({ { "fmt ", fmt_chunk(1, 1, 8000, 12, 2) }, { "data", pcm16 } }),
                "Unsupported WAV sample format: 1, 12 bits" },
            { "no channels", riff({ { "fmt ", fmt_chunk(1, 0, 8000, 16) }, { "data", pcm16 } }),
                "Invalid WAV format: no channels" },
            { "wrong block alignment", riff({ { "fmt ", fmt_chunk(1, 2, 8000, 16, 2) }, { "data", pcm16 } }),
                "Invalid WAV format: block alignment does not match the sample size" },
            { "fmt cut short", truncated_fmt, "Truncated chunk: fmt " },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto result = decode_wav(bytes(c.file));
            // An assertion, since error() is read next; a file that decodes after all ends the
            // test and leaves the later rows unchecked.
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().to_string(), c.error);
        }
    }

    // Sounds added one after the other play together: their sum, on both
    // channels, each at the output's rate, clamped, and each gone at its end.
    TEST(Mixer, SoundsOverlapAtTheOutputRate)
    {
        Mixer mixer(2, 48000);
        // 24000 Hz: each frame lasts two output frames.
        ASSERT_FALSE(mixer.add(DecodedAudio { 24000, 1, { 0.25f, 0.25f, 0.25f } }).is_error());
        // Frame 0 sums to 0.25 + 0.5 = 0.75 on the left and 0.25 - 0.5 = -0.25 on the right. Frame
        // 1 would reach 1.15 on the left and is clamped to 1.
        ASSERT_FALSE(mixer.add(DecodedAudio { 48000, 2, { 0.5f, -0.5f, 0.9f, -0.75f } }).is_error());
        // Eight stereo frames, filled with 9 beforehand to show that fill() overwrites the buffer,
        // silent frames included, instead of adding to it.
        std::vector<float> out(2 * 8, 9.0f);
        mixer.fill(out);
        // The mono sound's three frames cover output frames 0 to 5 on both channels, the stereo
        // sound covers frames 0 and 1, and frames 6 and 7 are silent.
        EXPECT_EQ(out, (std::vector<float> { 0.75f, -0.25f, 1.0f, -0.5f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f,
                           0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f }));
        std::vector<float> silent(2 * 4, 9.0f);
        mixer.fill(silent);
        EXPECT_EQ(silent, std::vector<float>(8, 0.0f));
        // Both sounds are over, so this holds even with no time to wait.
        EXPECT_TRUE(mixer.wait_drained(0ms, 0ms));

        EXPECT_EQ(mixer.add(DecodedAudio { 48000, 1, {} }).error().to_string(), "Empty sound");
        // Neither the two finished sounds nor the refused empty one may hold a place, or this loop
        // would fail before the limit. Nothing is filled in between, so each added sound is still
        // there for the check after it.
        for (std::size_t i = 0; i < Mixer::max_sounds; ++i)
            ASSERT_FALSE(mixer.add(DecodedAudio { 48000, 1, { 0.1f } }).is_error());
        EXPECT_EQ(mixer.add(DecodedAudio { 48000, 1, { 0.1f } }).error().to_string(), "Too many sounds playing");
    }

    // The left channel of interleaved stereo, from `from` frames on, between
    // its first and its last value above `floor`, in seconds; none without.
    std::optional<double> sounding(std::vector<float> const& stereo, std::size_t from, float floor)
    {
        // Keeping only the outermost loud frames bridges the wave's own zero crossings, and also
        // any silence between two beeps, so beeps played in a row measure as long as their whole
        // sequence.
        std::optional<std::size_t> first, last;
        for (std::size_t frame = from; frame * 2 < stereo.size(); ++frame) {
            if (std::abs(stereo[frame * 2]) > floor) {
                if (!first)
                    first = frame;
                last = frame;
            }
        }
        if (!first)
            return std::nullopt;
        // Both ends count, so a single loud frame lasts 1 / 48000 s. The rate is the one parec is
        // told to record at.
        return static_cast<double>(*last - *first + 1) / 48000.0;
    }

    // Three beeps queued at once and every handle dropped: the actor plays
    // all three, overlapping (one beep lasts 0.11 s; three in a row would
    // take 0.33 s), and ends once they have sounded.
    TEST(SoundEffect, BeepsAskedTogetherOverlapAndTheQueueIsPlayedBeforeTheEnd)
    {
        // Declared first and so destroyed last, after the recorder that is connected to it.
        media_test_support::PulseServer server;
        test_support::TempDir dir { "beeps" };
        auto const file = dir.path() / "monitor.raw";
        auto const parec = platform::find_program_on_path("parec");
        ASSERT_TRUE(parec);
        auto recorder = platform::Process::spawn(*parec,
            { "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=10", "-d",
                std::string(media_test_support::PulseServer::sink_name) + ".monitor" },
            { .output = file });
        ASSERT_FALSE(recorder.is_error()) << recorder.error().to_string();
        auto const recorded_bytes = [&] {
            // The file may not exist yet; with an error code instead of an exception that reads as
            // zero bytes.
            std::error_code ignored;
            auto size = fs::file_size(file, ignored);
            return ignored ? std::uintmax_t(0) : size;
        };
        // The beeps must fall into the recording: wait for its first bytes.
        auto const limit = std::chrono::steady_clock::now() + 10s;
        while (recorded_bytes() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        // Marks where the search for the beeps begins, in bytes; it is turned into frames further
        // down.
        auto const before = recorded_bytes();
        ASSERT_GT(before, 0u) << "parec recorded nothing";

        auto runtime = test_support::current_thread();
        // The queue exists before the actor runs, so all three requests are waiting when it
        // starts.
        auto [handle, requests] = SoundEffectActor::unstarted();
        // The handle moves into the coroutine and is gone when that ends. With no handle left the
        // queue closes, which lets the run() below return.
        runtime->block_on([](SoundEffectActorHandle handle) -> asio::awaitable<void> {
            for (int i = 0; i < 3; ++i)
                EXPECT_FALSE((co_await handle.send()).is_error());
        }(std::move(handle)));
        test_support::CapturedLog log;
        auto const started = std::chrono::steady_clock::now();
        runtime->block_on(SoundEffectActor::run(std::move(requests), SoundEffectOptions::application()));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the end waits for the beeps, not longer";
        EXPECT_EQ(log.count("actors::sound_effect"), 0u);

        // Some silence after the end, then the recording stops.
        auto const after = recorded_bytes() + 48000 * 2 * 4 / 4;
        // The target is 96000 bytes on, a quarter of a second of stereo floats. The deadline keeps
        // a stalled recorder from hanging the test.
        while (recorded_bytes() < after && std::chrono::steady_clock::now() < limit + 10s)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE((*recorder)->kill().is_error());
        (*recorder)->wait();

        // Read only after the recorder has been waited for, so the file no longer grows.
        std::ifstream in(file, std::ios::binary);
        std::string const raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The recorder may be stopped in the middle of a sample; the division drops such a rest,
        // and the copy takes whole floats only.
        std::vector<float> stereo(raw.size() / sizeof(float));
        std::memcpy(stereo.data(), raw.data(), stereo.size() * sizeof(float));
        // A frame is two 4-byte floats, hence bytes / 8. The floor lies well below the beep's peak
        // of about 0.31.
        auto const span = sounding(stereo, before / 8, 0.05f);
        ASSERT_TRUE(span) << "no beep in " << stereo.size() / 2 << " frames";
        EXPECT_GT(*span, 0.09);
        EXPECT_LT(*span, 0.25);
    }

    // The device is shared between the test and the host handed to the actor, so its counters and
    // flags can still be read after the actor has ended.
    struct FakeSoundEffect : ::testing::Test {
        std::shared_ptr<audio_sink::FakeDevice> device = std::make_shared<audio_sink::FakeDevice>(
            std::vector<audio_sink::ConfigRange> { { 2, 44100, 48000, audio_sink::SampleFormat::F32 } });
        std::unique_ptr<rt::Runtime> runtime = test_support::current_thread();
        test_support::CapturedLog log;

        // The asset is passed on as a span: its bytes must outlive the actor's run. Every call of
        // the factory returns the same host, and with it the same device.
        SoundEffectOptions options(std::span<std::byte const> asset)
        {
            auto host = std::make_shared<audio_sink::FakeHost>(device);
            return { [host] { return host; }, asset };
        }

        // Queues one beep, runs the actor to its end and then tries another.
        Result<void> run_then_send(SoundEffectOptions options)
        {
            auto [handle, requests] = SoundEffectActor::unstarted();
            // The handle is copied, not moved, so the queue keeps a sender throughout. The actor
            // can therefore end only through a failure of its own, not because its callers have
            // gone.
            return runtime->block_on(
                [](SoundEffectActorHandle handle, rt::Receiver<request::Beep> requests,
                    SoundEffectOptions options) -> asio::awaitable<Result<void>> {
                    // Succeeds although nothing is reading yet: the request is only queued.
                    EXPECT_FALSE((co_await handle.send()).is_error());
                    co_await SoundEffectActor::run(std::move(requests), std::move(options));
                    // run() took the receiver with it, so this send finds the channel closed.
                    co_return co_await handle.send();
                }(handle, std::move(requests), std::move(options)));
        }
    };

    // Polls `done` on the runtime until it holds; false after 5 s (a hang).
    asio::awaitable<bool> eventually(std::function<bool()> done)
    {
        // The sleep also hands the thread to the actor; a loop that did not await would never see
        // the condition change.
        for (int i = 0; i < 5000 && !done(); ++i)
            co_await rt::sleep(1ms);
        // Asked once more, so a change during the last sleep still counts.
        co_return done();
    }

    // Idle, the stream is paused but stays open; a beep resumes it, and once
    // the beep and the tail of silence after it have been pulled it pauses
    // again, until the next beep.
    TEST_F(FakeSoundEffect, TheStreamRunsOnlyWhileABeepSounds)
    {
        auto opts = options(beep_asset());
        // Short times, so that the pauses come soon; they must be set before the options move into
        // the actor.
        opts.drain_tail = 20ms;
        opts.idle_check = 1ms;
        auto [handle, requests] = SoundEffectActor::unstarted();
        runtime->block_on([](std::shared_ptr<audio_sink::FakeDevice> device, SoundEffectActorHandle handle,
                              rt::Receiver<request::Beep> requests, SoundEffectOptions options) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            // Runs beside this coroutine on the same thread and gets its turn only while this one
            // awaits.
            auto actor = rt::spawn(executor, "sound-effect-actor", SoundEffectActor::run(std::move(requests), std::move(options)));
            // The stream is started when it is opened and then paused for want of a beep, so one
            // pause is on the count before the first request.
            std::function<bool()> first_pause = [device] { return device->pauses == 1; };
            bool const paused_at_start = co_await eventually(std::move(first_pause));
            EXPECT_TRUE(paused_at_start);
            EXPECT_TRUE(device->stream_alive);
            EXPECT_FALSE(device->started);

            // Filled in when the stream is built, so it may be read only after the wait above.
            auto const rate = device->built_config->rate;
            auto const channels = device->built_config->channels;
            for (int beep = 0; beep < 2; ++beep) {
                SCOPED_TRACE(beep);
                auto sent = co_await handle.send();
                EXPECT_FALSE(sent.is_error());
                std::function<bool()> running = [device] { return device->started; };
                bool const resumed = co_await eventually(std::move(running));
                EXPECT_TRUE(resumed);
                // The beep (0.11 s), then silence; nothing pauses the stream
                // before the tail has been pulled.
                auto sound = device->pull<float>(std::size_t(rate) / 5 * channels);
                // The beep peaks near 0.31; 0.25 tells it from silence and leaves room for the
                // change of rate.
                EXPECT_GT(*std::max_element(sound.begin(), sound.end()), 0.25f);
                // Several idle checks of 1 ms pass in this time, so an early pause would show.
                co_await rt::sleep(5ms);
                EXPECT_TRUE(device->started);
                EXPECT_EQ(device->pauses, 1 + beep);
                (void)device->pull<float>(std::size_t(rate) / 10 * channels);
                std::function<bool()> stopped = [device] { return !device->started; };
                bool const paused_again = co_await eventually(std::move(stopped));
                EXPECT_TRUE(paused_again);
                // One pause at the start and one per beep: 2 after the first beep, 3 after the
                // second.
                EXPECT_EQ(device->pauses, 2 + beep);
                EXPECT_TRUE(device->stream_alive);
            }
            { auto gone = std::move(handle); }
            // The last handle went in the block above, which closes the queue; with one still held
            // this join would not return.
            auto ended = co_await actor.join();
            EXPECT_FALSE(ended.is_error());
            EXPECT_FALSE(device->stream_alive);
        }(device, std::move(handle), std::move(requests), std::move(opts)));
        // One start at opening and one for each of the two beeps.
        EXPECT_EQ(device->starts, 3);
        EXPECT_EQ(log.count("actors::sound_effect"), 0u);
    }

    TEST_F(FakeSoundEffect, WithoutAStreamTheActorEndsAndSendsFail)
    {
        // Set before the actor runs, since the stream is built inside run().
        device->fail_build = true;
        auto sent = run_then_send(options(beep_asset()));
        ASSERT_TRUE(sent.is_error());
        EXPECT_EQ(sent.error().to_string(), "channel closed");
        // The actor's first record (the device layer logs its choice before).
        std::vector<std::string> records;
        for (auto const& line : log.lines())
            if (line.find("actors::sound_effect") != std::string::npos)
                records.push_back(line);
        // The whole list is compared, so a second record from the actor would fail the test too.
        EXPECT_EQ(records, std::vector<std::string> { "ERROR zevrat::process::main::runtime::actors::sound_effect: "
                                                      "Failed to create audio stream: fake stream could not be built" });
    }

    TEST_F(FakeSoundEffect, ABadAssetEndsTheActorAndClosesTheStream)
    {
        // A named string, because the options hold only a view of it until the actor has ended.
        std::string const asset = riff({ { "data", "xxxx" } });
        auto sent = run_then_send(options(bytes(asset)));
        ASSERT_TRUE(sent.is_error());
        EXPECT_EQ(sent.error().to_string(), "channel closed");
        EXPECT_EQ(log.count("ERROR zevrat::process::main::runtime::actors::sound_effect: Failed to decode beep sound "
                            "effect: Missing fmt chunk"),
            1u);
        // The stream had been built by the time decoding failed, so the actor has to close it on
        // this way out as well.
        EXPECT_TRUE(device->built_config.has_value());
        EXPECT_FALSE(device->stream_alive);
    }

}
}
