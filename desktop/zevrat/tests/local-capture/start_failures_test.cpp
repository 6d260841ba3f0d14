/*
 * Runs the handler against a fixture whose capture, encoders and outgoing queue the tests control,
 * and checks how a start that cannot begin is answered. Each test fills `m_listed`, then passes
 * `run` a coroutine that feeds packets or capture errors, sends a start message and waits for the
 * answer to appear in `m_out`. What was sent and which files are left in `m_dir` are the evidence.
 * Because `m_out->sent` keeps growing, it is cleared before each new step whose answers are
 * compared as a whole.
 */
#include "fixture.hpp"

#include <zevrat/shared_pool/producer.hpp>
#include <zevrat/test_support/environment.hpp>

#include <sys/stat.h>

#include <filesystem>

namespace zevrat::service::services::local_capture::testing {
namespace {

namespace out_msg = local_capture_service;

// A start that cannot begin is answered: an error (of the source it failed
// on, when it failed on one) and the status, the files it created removed
// and a file that was there before kept.
TEST_F(HandlerTest, AStartThatFailsIsAnsweredAndLeavesNoFiles)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    struct Case {
        char const* name;
        std::vector<std::string> sources;
        std::string mic_path; // under the test's folder unless absolute
        // Empty when the failure belongs to no listed source, as with `nope`.
        std::optional<std::string> source;
        std::string error;
    };
    // In the first two cases only `mic` fails while `screen` has a usable destination, so the
    // check on `screen.mp4` shows that one source's failure leaves nothing behind for the other.
    std::vector<Case> const cases {
        { "a worker that cannot start", { "screen", "mic" }, "worker.wav", "mic",
            "Failed to start recording session: cannot open worker.wav" },
        { "a destination refused", { "screen", "mic" }, "/dev/full", "mic",
            "Recording destination is not a regular file: /dev/full" },
        { "no destination", { "mic" }, "", "mic", "Failed to start recording session: No destination ID for source mic" },
        { "an unknown source", { "screen", "nope" }, "unused.wav", std::nullopt,
            "Failed to start recording session, unable to find recording sources: Source not found: nope" },
    };
    m_encoders->fail_create = "worker.wav";
    // Written beforehand so that cleaning up after the failed worker can be told apart from
    // deleting a file the start did not create.
    test_support::write_file(m_dir / "worker.wav", "an earlier take");
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        // Both sources deliver a packet first. Without it a start would wait for readiness, and
        // the cases would end in a timeout instead of the errors they are about.
        packet(m_capture->high, mic, chunk_at(0.5));
        packet(m_capture->low, display, frame_at(0.5));
        co_await settle();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // An error left from the previous case would end the wait below at once and spoil the
            // comparison.
            m_out->sent.clear();
            std::map<std::string, std::string> ids { { "screen", "m-screen" } };
            std::map<std::string, std::filesystem::path> paths { { "m-screen", m_dir / "screen.mp4" } };
            // An empty path leaves `mic` out of both maps, which is what produces "No destination
            // ID for source mic".
            if (!c.mic_path.empty()) {
                ids["mic"] = "m-mic";
                // Joining with an absolute path discards the left side, so `/dev/full` stays as it
                // is while `worker.wav` lands in the test's folder.
                paths["m-mic"] = m_dir / c.mic_path;
            }
            auto start = start_message(c.sources, ids, paths, { { "m-screen", m_dir / "screen.cursor" } });
            (void)co_await driver.main.send(std::move(start));
            // Worker threads answer in their own time.
            bool answered = co_await eventually([&] { return !m_out->all<out_msg::ErrorPacket>().empty(); });
            // The checks in here are `EXPECT_*` because `ASSERT_*` contains a plain `return`,
            // which a coroutine may not have.
            EXPECT_TRUE(answered);
            // Leaves time for a second error to show up, so that comparing the whole list proves
            // there was exactly one.
            co_await settle();
            EXPECT_EQ(m_out->all<out_msg::ErrorPacket>(),
                (std::vector<out_msg::ErrorPacket> { { c.source, capture_error::StartRefused { "take", c.error } } }));
            EXPECT_FALSE(m_out->all<out_msg::StatusUpdate>().empty());
            EXPECT_FALSE(recording());
            EXPECT_FALSE(std::filesystem::exists(m_dir / "screen.mp4"));
            EXPECT_FALSE(std::filesystem::exists(m_dir / "screen.cursor"));
        }
    });
    // A refused start must not make the run itself fail.
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(test_support::read_file(m_dir / "worker.wav"), "an earlier take");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "unused.wav"));
}

// A start that waited for readiness too long is answered too.
TEST_F(HandlerTest, AStartThatTimesOutIsAnswered)
{
    m_listed = { { microphone("mic") } };
    auto ended = run(args_for({ "mic" }), [&](Driver& driver) -> asio::awaitable<void> {
        // No packet is ever fed for `mic`, so it does not become ready and the start can only run
        // out of time.
        auto start = start_message({ "mic" }, { { "mic", "m1" } }, { { "m1", m_dir / "m1.wav" } });
        (void)co_await driver.main.send(std::move(start));
        bool answered = co_await eventually([&] { return !m_out->all<out_msg::ErrorPacket>().empty(); });
        EXPECT_TRUE(answered);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    // Only the first error is compared, so others that follow it do not matter.
    auto const errors = m_out->all<out_msg::ErrorPacket>();
    ASSERT_FALSE(errors.empty());
    // No source is named, although `mic` was the only one requested: running out of time is an
    // error of the start as a whole.
    EXPECT_EQ(errors.front(), (out_msg::ErrorPacket { std::nullopt, capture_error::StartRefused { "take", start_timed_out } }));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "m1.wav"));
}

// A source whose capture cannot make its shared buffers (here its lock
// folder is a file) is reported once with why, and a start with it is
// refused at once for that source, not after waiting for its first frame.
TEST_F(HandlerTest, AStartWithASourceThatCannotMakeItsBuffersIsRefused)
{
    auto const runtime = m_dir / "runtime";
    std::filesystem::create_directory(runtime);
    // The mode that `create_directory` gives depends on the umask. Owner-only access is what a
    // runtime directory should have, so the failure below comes from the lock folder and not from
    // permissions.
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    test_support::write_file(runtime / "zevrat-named-locks", "not a folder");
    test_support::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    shared_pool::ProducerPoolOptions options;
    options.scope = "unmade";
    auto pool = shared_pool::ProducerPool::create(std::move(options));
    // Creating the pool still succeeds; the blocked lock folder shows only when a buffer is
    // allocated.
    ASSERT_TRUE(pool);
    auto made = pool->allocate(64);
    ASSERT_FALSE(made) << "a buffer was made without its lock";
    // The expected messages below are built from this real error, so they stay in step with its
    // wording.
    auto const reason = made.error().to_string();
    EXPECT_NE(reason.find("named lock"), std::string::npos) << reason;
    // On Linux, POSIX shared memory objects show up as files here; the search is for the scope set
    // above.
    for (auto const& entry : std::filesystem::directory_iterator("/dev/shm"))
        EXPECT_EQ(entry.path().filename().string().find("unmade"), std::string::npos)
            << "the buffer's object outlived the failure: " << entry.path();

    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        // Only the microphone gets a packet. The screen gets the allocation error in place of a
        // first frame, so it has never been ready when the start arrives.
        packet(m_capture->high, mic, chunk_at(0.5));
        (void)m_capture->errors.send(capture::CaptureErrorPacket { std::make_shared<Error const>(made.error()), display });
        co_await settle();
        EXPECT_EQ(m_out->all<out_msg::ErrorPacket>(),
            (std::vector<out_msg::ErrorPacket> {
                { "screen", capture_error::Other { std::string(capture_ended) + ": " + reason } } }));
        m_out->sent.clear();
        // The microphone could record on its own, yet the start is refused as a whole and
        // `mic.wav` must not remain either.
        auto start = start_message({ "mic", "screen" }, { { "mic", "m-mic" }, { "screen", "m-screen" } },
            { { "m-mic", m_dir / "mic.wav" }, { "m-screen", m_dir / "screen.mp4" } }, {});
        (void)co_await driver.main.send(std::move(start));
        bool answered = co_await eventually([&] { return !m_out->all<out_msg::ErrorPacket>().empty(); });
        EXPECT_TRUE(answered);
        co_await settle();
        EXPECT_EQ(m_out->all<out_msg::ErrorPacket>(),
            (std::vector<out_msg::ErrorPacket> {
                { "screen", capture_error::StartRefused { "take", std::string(start_failed) + ": " + reason } } }));
        EXPECT_FALSE(m_out->all<out_msg::StatusUpdate>().empty());
        EXPECT_FALSE(recording());
        EXPECT_FALSE(std::filesystem::exists(m_dir / "screen.mp4"));
        EXPECT_FALSE(std::filesystem::exists(m_dir / "mic.wav"));

        // Past the silence limits only the microphone, which went quiet, is
        // reported: the screen has said why it sends nothing.
        m_out->sent.clear();
        // The status tests see a ready source reported after 3.5 s of silence and one that never
        // sent anything after 10.5 s. 15 s is beyond both, so the screen would be reported here if
        // it were still being watched.
        co_await rt::sleep(std::chrono::seconds(15));
        bool silent = co_await eventually([&] { return !m_out->all<out_msg::ErrorPacket>().empty(); });
        EXPECT_TRUE(silent);
        // Silence is reported again on later checks, so there may be several errors; each must be
        // the microphone's.
        for (auto const& error : m_out->all<out_msg::ErrorPacket>())
            EXPECT_EQ(error.source, std::optional<std::string>("mic")) << error.error.index();
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    // Shows that the refusal did not come from the wait for readiness running out.
    EXPECT_FALSE(m_log.contains(start_timed_out));
}

}
}
