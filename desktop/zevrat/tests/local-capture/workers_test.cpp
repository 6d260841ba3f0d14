#include "fixture.hpp"

#include <zevrat/cursor/track.hpp>

#include <filesystem>

namespace zevrat::service::services::local_capture::testing {
namespace {

using record::EncodeWorkerRequest;
using record::EncodeWorkerResponse;
namespace response = record::worker_response;

// The worker body runs on the test's thread over queues filled beforehand,
// so each case is exact without a second thread.
class EncodeWorkerTest : public ::testing::Test {
protected:
    struct Run {
        Result<void> ended;
        std::vector<std::string> answers;
    };

    Run run(std::vector<EncodeWorkerRequest> requests, bool close_requests, std::string file = "media.mp4")
    {
        auto [request_sender, request_receiver] = rt::bounded<EncodeWorkerRequest>(20);
        auto [response_sender, response_receiver] = rt::bounded<EncodeWorkerResponse>(20);
        for (auto& request : requests)
            EXPECT_EQ(request_sender.try_send(std::move(request)), rt::TrySend::Sent);
        if (close_requests)
            request_sender = {};
        encode::EncoderOptions options;
        options.output_path = m_dir / file;
        Run run { record::encoder::run_worker({ "screen", options }, fake_encoders(m_journal),
                      std::move(request_receiver), std::move(response_sender)),
            {} };
        while (auto answer = response_receiver.try_recv())
            run.answers.push_back(record::debug_form(*answer));
        return run;
    }

    std::shared_ptr<EncoderJournal> m_journal = std::make_shared<EncoderJournal>();
    test_support::TempDir m_dir { "encode-worker" };
    test_support::CapturedLog m_log;
};

// Everything queued before `Finalize` is encoded first; nothing after it.
TEST_F(EncodeWorkerTest, FinalizeAfterTheQueuedFrames)
{
    std::vector<EncodeWorkerRequest> requests;
    for (int i = 0; i < 5; ++i)
        requests.push_back(frame_at(i));
    requests.push_back(record::Finalize {});
    requests.push_back(frame_at(9));
    auto ran = run(std::move(requests), false);
    ASSERT_TRUE(ran.ended);
    EXPECT_EQ(ran.answers, (std::vector<std::string> { "InitializationSuccess", "FinalizationSuccess" }));
    EXPECT_EQ(m_journal->calls_of("media.mp4"),
        (std::vector<std::string> { "video 0.000", "video 1.000", "video 2.000", "video 3.000", "video 4.000",
            "finalize" }));
}

// A session that goes away without asking: the queued frames are still
// encoded and the file is finished, with no answer.
TEST_F(EncodeWorkerTest, ForcedFinalizationWhenTheSessionIsGone)
{
    auto ran = run({ frame_at(0), frame_at(1), chunk_at(2) }, true);
    ASSERT_TRUE(ran.ended);
    EXPECT_EQ(ran.answers, (std::vector<std::string> { "InitializationSuccess" }));
    EXPECT_EQ(m_journal->calls_of("media.mp4"),
        (std::vector<std::string> { "video 0.000", "video 1.000", "audio 2.000", "finalize" }));
    EXPECT_TRUE(m_log.contains(
        "Recording session terminated before asking encoder 'screen' to finalize, attempting forced finalization"));
    EXPECT_TRUE(m_log.contains("Encoder 'screen' forced-finalized successfully"));
}

// Audio keeps the length its times span: a gap between chunks (chunks
// dropped on a full queue) and a tail missing before the end the session
// reports are written as silence, in pieces of 0.1 s at most; a gap under
// half a sample is not, nor a jump of minutes (a clock that moved).
TEST_F(EncodeWorkerTest, DroppedAudioBecomesSilence)
{
    auto ran = run({ chunk_at(1.0, 480), chunk_at(1.01, 480), chunk_at(1.05, 480), chunk_at(1.06000001, 480),
                       record::Finalize { at_seconds(1.3) } },
        false, "mic.wav");
    ASSERT_TRUE(ran.ended);
    EXPECT_EQ(m_journal->calls_of("mic.wav"),
        (std::vector<std::string> { "audio 1.000", "audio 1.010", "silence 1.020 1440", "audio 1.050", "audio 1.060",
            "silence 1.070 4800", "silence 1.170 4800", "silence 1.270 1440", "finalize" }));
    EXPECT_TRUE(m_log.contains("Encoder 'screen': writing 0.03 s of silence for dropped audio"));

    auto jump = run({ chunk_at(1.0, 480), chunk_at(100.0, 480), record::Finalize { at_seconds(0.5) } }, false, "jump.wav");
    ASSERT_TRUE(jump.ended);
    EXPECT_EQ(m_journal->calls_of("jump.wav"), (std::vector<std::string> { "audio 1.000", "audio 100.000", "finalize" }));
    EXPECT_TRUE(m_log.contains("Encoder 'screen': audio jumps 98.99 s ahead, not filled"));
}

// Sound stamped before the end already written (a capture clock that
// stepped back) is left out: the part of a chunk past that end is written
// from it, a chunk wholly before it not at all, so the file stays as long as
// its times span and what follows keeps its place.
TEST_F(EncodeWorkerTest, AudioStampedBeforeTheWrittenEndIsLeftOut)
{
    auto ran = run({ chunk_at(1.0, 480), chunk_at(1.005, 480), chunk_at(1.0, 480), chunk_at(1.015, 480),
                       record::Finalize { at_seconds(1.03) } },
        false, "mic.wav");
    ASSERT_TRUE(ran.ended);
    EXPECT_EQ(m_journal->calls_of("mic.wav"),
        (std::vector<std::string> { "audio 1.000", "audio 1.010", "audio 1.015", "silence 1.025 240", "finalize" }));
    EXPECT_TRUE(
        m_log.contains("Encoder 'screen': leaving out 0.005 s of audio stamped before the end already written"));
    EXPECT_TRUE(m_log.contains("Encoder 'screen': leaving out 0.01 s of audio stamped before the end already written"));
}

// Video ends on the end the session reports although its last frames were
// dropped on a full queue, or its last step is longer than what is left to
// the end: the file gives its last frame the step before it, so one repeat
// of the last frame halfway to the end makes the two end on it. An end the
// last step meets exactly, or a jump of minutes, adds none.
TEST_F(EncodeWorkerTest, ADroppedVideoTailRepeatsTheLastFrame)
{
    struct Case {
        char const* name;
        std::vector<double> frames;
        double end;
        std::vector<std::string> expected;
    };
    Case const cases[] = {
        { "tail dropped", { 1.0, 1.1, 1.2 }, 1.5, { "video 1.000", "video 1.100", "video 1.200", "video 1.350" } },
        { "end within the last step", { 1.0, 1.1 }, 1.15, { "video 1.000", "video 1.100", "video 1.125" } },
        { "end on the last step", { 1.0, 1.1 }, 1.2, { "video 1.000", "video 1.100" } },
        { "a lone frame", { 1.0 }, 1.2, { "video 1.000", "video 1.100" } },
        { "a clock that jumped", { 1.0, 1.1 }, 100.0, { "video 1.000", "video 1.100" } },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.name);
        std::vector<EncodeWorkerRequest> requests;
        for (double time : c.frames)
            requests.push_back(frame_at(time));
        requests.push_back(record::Finalize { at_seconds(c.end) });
        auto file = "tail-" + std::to_string(i) + ".mp4";
        auto ran = run(std::move(requests), false, file);
        ASSERT_TRUE(ran.ended);
        auto expected = c.expected;
        expected.push_back("finalize");
        EXPECT_EQ(m_journal->calls_of(file), expected);
    }
    EXPECT_TRUE(m_log.contains("Encoder 'screen': repeating the last frame over 0.2 s of dropped video"));
    EXPECT_TRUE(m_log.contains("Encoder 'screen': video jumps 98.9 s ahead, not filled"));
}

TEST_F(EncodeWorkerTest, FailuresOfTheEncoder)
{
    m_journal->fail_create = "broken.mp4";
    auto refused = run({ frame_at(0) }, false, "broken.mp4");
    ASSERT_TRUE(refused.ended);
    EXPECT_EQ(refused.answers, (std::vector<std::string> { "InitializationError(cannot open broken.mp4)" }));
    EXPECT_TRUE(m_journal->calls_of("broken.mp4").empty());

    m_journal->fail_finalize = "full.mp4";
    auto full = run({ frame_at(0), record::Finalize {} }, false, "full.mp4");
    ASSERT_TRUE(full.ended);
    EXPECT_EQ(full.answers, (std::vector<std::string> { "InitializationSuccess", "FinalizationError(disk full)" }));
}

// An encode that fails ends the worker with the error, but the file is still
// finished so what was written stays readable.
TEST_F(EncodeWorkerTest, AFailedEncodeStillFinishesTheFile)
{
    // The worker releases its encoder before it returns: the flag outlives it.
    class Refusing final : public encode::Encoder {
    public:
        explicit Refusing(std::shared_ptr<bool> finalized)
            : m_finalized(std::move(finalized))
        {
        }
        Result<void> encode_video(sample::VideoSamplePtr) override { return Error("refused"); }
        Result<void> encode_audio(sample::AudioSamplePtr) override { return {}; }
        Result<void> finalize() override
        {
            *m_finalized = true;
            return {};
        }

    private:
        std::shared_ptr<bool> m_finalized;
    };
    auto finalized = std::make_shared<bool>(false);
    auto encoder = std::make_unique<Refusing>(finalized);
    auto [request_sender, request_receiver] = rt::bounded<EncodeWorkerRequest>(20);
    auto [response_sender, response_receiver] = rt::bounded<EncodeWorkerResponse>(20);
    (void)request_sender.try_send(frame_at(0));
    (void)request_sender.try_send(record::Finalize {});
    record::EncoderFactory factory = [&](encode::EncoderOptions) -> Result<std::unique_ptr<encode::Encoder>> {
        return std::unique_ptr<encode::Encoder>(std::move(encoder));
    };
    auto ended = record::encoder::run_worker(
        { "screen", {} }, factory, std::move(request_receiver), std::move(response_sender));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().to_string(), "Failed to encode video sample: refused");
    EXPECT_TRUE(*finalized);
    // The start was answered, then the failure, before the queue closed:
    // the session's next hand-over finds it closed and the reason waiting.
    std::vector<std::string> answers;
    while (auto answer = response_receiver.try_recv())
        answers.push_back(record::debug_form(*answer));
    EXPECT_EQ(answers, (std::vector<std::string> { "InitializationSuccess",
                           "FinalizationError(Failed to encode video sample: refused)" }));
    EXPECT_EQ(request_sender.try_send(frame_at(1)), rt::TrySend::Closed);
}

TEST(CursorEncodeWorker, WritesEveryQueuedEventThenAnswers)
{
    test_support::TempDir dir { "cursor-worker" };
    test_support::CapturedLog log;
    auto path = dir / "screen.cursor";
    auto [request_sender, request_receiver] = rt::bounded<record::CursorWorkerRequest>(20);
    auto [response_sender, response_receiver] = rt::bounded<EncodeWorkerResponse>(20);
    cursor::CursorEvent event { cursor::CursorEventKind::Move, 1, 2, 3, 4, at_seconds(0.5), cursor::CursorShape::Arrow };
    for (int i = 0; i < 3; ++i)
        (void)request_sender.try_send(event);
    (void)request_sender.try_send(record::Finalize {});
    ASSERT_TRUE(record::cursor_encoder::run_worker(
        { "screen", path }, std::move(request_receiver), std::move(response_sender)));
    EXPECT_EQ(std::filesystem::file_size(path), 4u + 3u * 34u);
    EXPECT_EQ(record::debug_form(*response_receiver.try_recv()), "InitializationSuccess");
    EXPECT_EQ(record::debug_form(*response_receiver.try_recv()), "FinalizationSuccess");

    // A session dropped without finalization: the queued events are written
    // and the track is closed, with the two log lines.
    auto [dropped_sender, dropped_receiver] = rt::bounded<record::CursorWorkerRequest>(20);
    auto [answers, answer_receiver] = rt::bounded<EncodeWorkerResponse>(20);
    (void)dropped_sender.try_send(event);
    dropped_sender = {};
    ASSERT_TRUE(record::cursor_encoder::run_worker({ "screen", path }, std::move(dropped_receiver), std::move(answers)));
    EXPECT_EQ(std::filesystem::file_size(path), 4u + 34u);
    EXPECT_TRUE(log.contains(
        "Recording session terminated before asking cursor encoder 'screen' to finalize, attempting forced "
        "finalization"));
    EXPECT_TRUE(log.contains("Cursor encoder 'screen' forced-finalized successfully"));
}

// A track in a folder that does not exist: the start is refused with the
// system's error and nothing is read.
TEST(CursorEncodeWorker, ATrackThatCannotBeCreatedRefusesTheStart)
{
    auto [request_sender, request_receiver] = rt::bounded<record::CursorWorkerRequest>(20);
    auto [response_sender, response_receiver] = rt::bounded<EncodeWorkerResponse>(20);
    ASSERT_TRUE(record::cursor_encoder::run_worker(
        { "screen", "/nonexistent/folder/screen.cursor" }, std::move(request_receiver), std::move(response_sender)));
    auto answer = response_receiver.try_recv();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<response::InitializationError>(*answer)) << record::debug_form(*answer);
}

// An answer out of turn is named in the session's error by its variant, an
// error variant with its error in parentheses.
TEST(EncodeWorkerResponses, UnexpectedAnswersAreNamedByTheirVariant)
{
    struct Case {
        EncodeWorkerResponse answer;
        std::string_view expected;
    };
    Case const cases[] = {
        { response::InitializationSuccess {}, "InitializationSuccess" },
        { response::InitializationError { Error("no encoder") }, "InitializationError(no encoder)" },
        { response::FinalizationSuccess {}, "FinalizationSuccess" },
        { response::FinalizationError { Error("disk full") }, "FinalizationError(disk full)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(record::debug_form(c.answer), c.expected);
}

// A worker thread's fatal error and its panic both reach the join.
TEST(WorkerThread, JoinTellsHowTheThreadEnded)
{
    test_support::CapturedLog log;
    auto runtime = test_support::current_thread();
    auto failed = record::WorkerThread::start("encode-worker-x", [] { return Result<void>(Error("broken")); });
    auto panicked = record::WorkerThread::start("encode-worker-y", []() -> Result<void> {
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(failed && panicked);
    auto outcomes = runtime->block_on([&]() -> asio::awaitable<std::pair<record::WorkerOutcome, record::WorkerOutcome>> {
        auto first = co_await failed.value().join();
        auto second = co_await panicked.value().join();
        co_return std::pair { first, second };
    }());
    ASSERT_TRUE(outcomes.first.fatal);
    EXPECT_EQ(outcomes.first.fatal->to_string(), "broken");
    EXPECT_FALSE(outcomes.first.panic);
    EXPECT_EQ(outcomes.second.panic, "boom");
    EXPECT_TRUE(log.contains("Worker thread 'encode-worker-x' ended with an error: broken"));
}

}
}
