// The module actor against a model server on 127.0.0.1: one download for
// many waiters, damaged and partial files replaced, error pages and failed
// transfers leaving no file and answering every waiter, progress lines, and
// digests that are missing failing before any file is touched.

#include "process/main/runtime/actors/module/module_actor.hpp"

#include <zevrat/async_archive/file_digest.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace module_actor_tests {

using namespace zevrat;
using namespace zevrat::process::main::runtime::actors::module;
namespace fs = std::filesystem;

constexpr char const* tiny_path = "/whisper-model-ggml-tiny-q5_1.bin";

std::string model_bytes(std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += char((i * 7 + i / 256) % 251);
    return bytes;
}

// Serves the tiny model's path as the test sets it; a gated server holds
// every answer until `release`, so a test can queue requests behind the
// first download.
struct ModelServer {
    test_support::LocalHttpServer http;
    std::mutex mutex;
    std::condition_variable changed;
    std::string body;
    int status = 200;
    // Stall: ten bytes of the announced body, then nothing until the end.
    enum class Mode { Whole, Chunked, Cut, Stall } mode = Mode::Whole;
    bool gated = false;
    bool released = false;
    bool stopping = false;
    int requests = 0;

    explicit ModelServer(std::string content)
        : body(std::move(content))
    {
        http.server().Get(tiny_path, [this](httplib::Request const&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            ++requests;
            changed.notify_all();
            changed.wait(lock, [this] { return !gated || released || stopping; });
            response.status = status;
            auto text = body;
            if (mode == Mode::Chunked) {
                response.set_chunked_content_provider(
                    "application/octet-stream", [text](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= text.size()) {
                            sink.done();
                            return true;
                        }
                        return sink.write(text.data() + offset, std::min<std::size_t>(1000, text.size() - offset));
                    });
            } else if (mode == Mode::Stall) {
                auto* fixture = &http;
                response.set_content_provider(text.size(), "application/octet-stream",
                    [text, fixture](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0)
                            return sink.write(text.data(), 10);
                        fixture->wait_until_stopping();
                        return false;
                    });
            } else if (mode == Mode::Cut) {
                response.set_content_provider(text.size(), "application/octet-stream",
                    [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return offset == 0 && sink.write(text.data(), 10);
                    });
            } else {
                response.set_content(text, "application/octet-stream");
            }
        });
        http.start();
    }
    ~ModelServer()
    {
        std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
    }
    // Changes the answers under the handler's lock.
    template<typename F> void configure(F change)
    {
        std::lock_guard lock(mutex);
        change(*this);
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    int request_count()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    void wait_for_request()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return requests > 0; });
    }
};

// What the failed-download hook was told: "<kind>: <message>".
struct Told {
    std::mutex mutex;
    std::vector<std::string> lines;
};

asio::awaitable<void> tell(Told* told, ModuleKind kind, Error error)
{
    std::lock_guard lock(told->mutex);
    told->lines.push_back(std::string(to_string(kind)) + ": " + error.to_string());
    co_return;
}

using Answer = rt::OneshotReceiver<Result<fs::path>>;

// Two requests for the tiny model sent in this order, and their answers.
asio::awaitable<std::pair<Answer, Answer>> two_waiters(ModuleActorHandle handle)
{
    auto [first_reply, first] = rt::oneshot<Result<fs::path>>();
    auto [second_reply, second] = rt::oneshot<Result<fs::path>>();
    ModuleActorRequest a = request::GetModulePath { ModuleKind::WhisperModelGgmlTinyQ5, std::move(first_reply) };
    ModuleActorRequest b = request::GetModulePath { ModuleKind::WhisperModelGgmlTinyQ5, std::move(second_reply) };
    EXPECT_TRUE(co_await handle.send(std::move(a)));
    EXPECT_TRUE(co_await handle.send(std::move(b)));
    co_return std::pair { std::move(first), std::move(second) };
}

class ModuleActorTest : public ::testing::Test {
protected:
    std::unique_ptr<rt::Runtime> runtime = test_support::multi_thread(2);
    test_support::TempDir dir { "zevrat-modules" };
    std::string payload = model_bytes(300000);
    ModelServer server { payload };
    std::string digest;
    std::atomic<int> folder_calls = 0;
    Told told;
    test_support::CapturedLog log;

    std::vector<std::string> told_lines()
    {
        std::lock_guard lock(told.mutex);
        return std::exchange(told.lines, {});
    }

    void SetUp() override
    {
        test_support::write_file(dir / "reference", payload);
        digest = async_archive::module_file_digest(dir / "reference").value();
        fs::create_directories(dir / "modules");
    }

    fs::path model() const { return dir / "modules" / "whisper-model-ggml-tiny-q5_1.bin"; }
    fs::path partial() const { return dir / "modules" / "whisper-model-ggml-tiny-q5_1.bin.partial"; }

    // Only the tiny model is set up; the small one has no digest.
    ModuleOptions options(std::string base_url = {})
    {
        ModuleOptions options;
        options.settings = { base_url.empty() ? server.http.base_url() : base_url, digest, "" };
        options.modules_dir = [this] {
            ++folder_calls;
            return Result<fs::path>(dir / "modules");
        };
        options.settings.whisper_tiny_size = payload.size();
        options.progress_period = std::chrono::hours(1);
        options.download_failed = [this](ModuleKind kind, Error error) { return tell(&told, kind, std::move(error)); };
        return options;
    }

    // Runs `body` with a started actor and stops the actor afterwards.
    template<typename Body> void with_actor(ModuleOptions options, Body body)
    {
        runtime->block_on([](ModuleOptions options, Body body) -> asio::awaitable<void> {
            auto shutdown = options.shutdown;
            auto handle = ModuleActor::init(co_await asio::this_coro::executor, std::move(options));
            co_await body(handle);
            shutdown.cancel();
            co_await handle.stopped().cancelled();
        }(std::move(options), std::move(body)));
    }
};

// Two requests queued behind one download share it: the second one's work
// is skipped, both are answered by the one ready report, and a later request
// is answered from the ready path without looking at the file again.
TEST_F(ModuleActorTest, TwoWaitersShareOneDownload)
{
    server.configure([](ModelServer& s) { s.gated = true; });
    with_actor(options(), [this](ModuleActorHandle handle) -> asio::awaitable<void> {
        auto [first, second] = co_await two_waiters(handle);
        // Answered after both, in queue order, while the download is held.
        auto unset = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlSmallQ5);
        EXPECT_FALSE(unset);
        server.release();
        auto one = co_await first.recv();
        auto two = co_await second.recv();
        EXPECT_TRUE(one && *one);
        EXPECT_TRUE(two && *two);
        if (!one || !*one || !two || !*two)
            co_return;
        EXPECT_EQ(one->value(), model());
        EXPECT_EQ(two->value(), model());
        EXPECT_EQ(test_support::read_file(model()), payload);

        fs::remove(model());
        auto again = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
        EXPECT_TRUE(again);
        if (again) {
            EXPECT_EQ(again.value(), model());
        }
    });
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_EQ(folder_calls, 1);
    EXPECT_EQ(log.count("initializing module: WhisperModelGgmlTinyQ5"), 2u);
    EXPECT_EQ(log.count("module initialization already in progress: WhisperModelGgmlTinyQ5, skipping"), 1u);
    EXPECT_EQ(log.count("downloading module: WhisperModelGgmlTinyQ5 to " + model().string()), 1u);
    EXPECT_EQ(log.count("Verifying module WhisperModelGgmlTinyQ5 in path: " + partial().string()), 1u);
    EXPECT_EQ(log.count("module ready: WhisperModelGgmlTinyQ5 -> " + model().string()), 1u);
}

// A file already in the folder is used when its digest matches; one that
// differs in one byte, or stops short (an interrupted download), is deleted
// and downloaded again.
TEST_F(ModuleActorTest, ExistingFilesAreVerifiedAndReplacedWhenDamaged)
{
    std::string changed = payload;
    changed[1234] = char(changed[1234] ^ 1);
    struct Case {
        char const* name;
        std::string existing;
        int downloads;
    };
    Case const cases[] = {
        { "a valid file", payload, 0 },
        { "one byte changed", changed, 1 },
        { "a partial file", payload.substr(0, 1000), 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        int before = server.request_count();
        test_support::write_file(model(), c.existing);
        // What an earlier run left mid-download goes at the next attempt.
        test_support::write_file(partial(), "left over");
        with_actor(options(), [](ModuleActorHandle handle) -> asio::awaitable<void> {
            auto path = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
            EXPECT_TRUE(path) << (path ? "" : path.error().to_string());
        });
        EXPECT_EQ(server.request_count() - before, c.downloads);
        EXPECT_EQ(test_support::read_file(model()), payload);
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_EQ(log.count("unable to verify existing module: invalid module checksum. expected"), std::size_t(c.downloads));
        EXPECT_EQ(log.count(", removing it"), std::size_t(c.downloads));
    }
}

// An error page fails the download for its status and is deleted; every
// waiter of the attempt gets the error, and the next request tries again.
TEST_F(ModuleActorTest, AFailedDownloadAnswersEveryWaiterAndTheNextRequestRetries)
{
    server.configure([](ModelServer& s) {
        s.gated = true;
        s.status = 404;
        s.body = "<html>not found</html>";
    });
    with_actor(options(), [this](ModuleActorHandle handle) -> asio::awaitable<void> {
        auto [first, second] = co_await two_waiters(handle);
        (void)co_await handle.get_module_path(ModuleKind::WhisperModelGgmlSmallQ5);
        server.release();
        for (auto* answer : { &first, &second }) {
            auto outcome = co_await answer->recv();
            EXPECT_TRUE(outcome && !*outcome);
            if (!outcome || *outcome)
                co_return;
            EXPECT_EQ(outcome->error().to_string(), "unable to download module: the model server answered with HTTP status 404");
        }
        EXPECT_FALSE(fs::exists(model()));

        server.configure([this](ModelServer& s) {
            s.status = 200;
            s.body = payload;
        });
        auto retried = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
        EXPECT_TRUE(retried) << (retried ? "" : retried.error().to_string());
        EXPECT_EQ(test_support::read_file(model()), payload);
    });
    EXPECT_EQ(server.request_count(), 2);
    EXPECT_EQ(log.count("ERROR zevrat::process::main::runtime::actors::module: unable to download module: the model server "
                        "answered with HTTP status 404"),
        1u);
    EXPECT_FALSE(fs::exists(partial()));
}

// Transfers that fail leave no file behind and fail the request.
TEST_F(ModuleActorTest, FailedTransfersLeaveNoFile)
{
    int closed_port = 0;
    {
        test_support::LocalHttpServer gone;
        gone.start();
        closed_port = gone.port();
    }
    struct Case {
        char const* name;
        ModelServer::Mode mode;
        std::string base_url;
    };
    Case const cases[] = {
        { "a body cut short", ModelServer::Mode::Cut, "" },
        { "a refused connection", ModelServer::Mode::Whole, "http://127.0.0.1:" + std::to_string(closed_port) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.configure([&](ModelServer& s) { s.mode = c.mode; });
        with_actor(options(c.base_url), [](ModuleActorHandle handle) -> asio::awaitable<void> {
            auto path = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
            EXPECT_FALSE(path);
            if (path)
                co_return;
            EXPECT_TRUE(path.error().to_string().starts_with("unable to download module: ")) << path.error().to_string();
        });
        EXPECT_FALSE(fs::exists(model()));
        EXPECT_FALSE(fs::exists(partial()));
        auto lines = told_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("WhisperModelGgmlTinyQ5: unable to download module: ")) << lines[0];
    }
}

// A body past the model's known size and margin is cut off, whether the
// server announces its length or not: nothing stays under either name.
TEST_F(ModuleActorTest, DownloadsPastTheKnownSizeAreCutOff)
{
    auto bound = payload.size() + size_margin(payload.size());
    struct Case {
        char const* name;
        ModelServer::Mode mode;
        std::string expected;
    };
    Case const cases[] = {
        { "announced", ModelServer::Mode::Whole,
            fmt::format("unable to download module: Response body of 2000000 bytes announced, above the bound of {} bytes", bound) },
        { "sent without a length", ModelServer::Mode::Chunked,
            fmt::format("unable to download module: Response body exceeds {} bytes", bound) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.configure([&](ModelServer& s) {
            s.mode = c.mode;
            s.body = model_bytes(2000000);
        });
        with_actor(options(), [&c](ModuleActorHandle handle) -> asio::awaitable<void> {
            auto path = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
            EXPECT_FALSE(path);
            if (!path) {
                EXPECT_EQ(path.error().to_string(), c.expected);
            }
        });
        EXPECT_FALSE(fs::exists(model()));
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_EQ(told_lines(), std::vector<std::string> { "WhisperModelGgmlTinyQ5: " + c.expected });
    }
}

// A server that sends ten bytes and then holds the connection is left once
// a pace window has passed; the pace is measured on a clock that moves 20 s
// at each look, so a window of a minute passes within a few progress calls.
TEST_F(ModuleActorTest, ATricklingServerIsAbandonedByThePace)
{
    server.configure([](ModelServer& s) { s.mode = ModelServer::Mode::Stall; });
    auto settings = options();
    settings.now = [ticks = std::make_shared<std::atomic<std::int64_t>>(0)] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks->fetch_add(20)));
    };
    with_actor(settings, [](ModuleActorHandle handle) -> asio::awaitable<void> {
        auto path = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
        EXPECT_FALSE(path);
        if (!path) {
            // However much of the ten bytes had come when the window ended.
            auto text = path.error().to_string();
            EXPECT_TRUE(text.starts_with("unable to download module: the download brought ")) << text;
            EXPECT_TRUE(text.ends_with(" bytes in 60 s, below 4096 bytes/s")) << text;
        }
    });
    EXPECT_FALSE(fs::exists(model()));
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(told_lines().size(), 1u);
}

// An actor ended mid-download leaves nothing under the model's name and tells
// nobody; the next run removes the partial file and downloads again.
TEST_F(ModuleActorTest, AnEndMidDownloadLeavesNoModel)
{
    server.configure([](ModelServer& s) { s.mode = ModelServer::Mode::Stall; });
    with_actor(options(), [this](ModuleActorHandle handle) -> asio::awaitable<void> {
        EXPECT_TRUE(co_await handle.start_module(ModuleKind::WhisperModelGgmlTinyQ5));
        auto wait = [this] {
            server.wait_for_request();
            return 0;
        };
        (void)co_await rt::spawn_blocking(std::move(wait));
    });
    EXPECT_FALSE(fs::exists(model()));
    // The abandoned transfer ends on a thread of its own, which then removes
    // its partial file; the next run starts once it has, or once it plainly
    // never will.
    auto const let_go = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(partial()) && std::chrono::steady_clock::now() < let_go)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.configure([](ModelServer& s) { s.mode = ModelServer::Mode::Whole; });
    with_actor(options(), [](ModuleActorHandle handle) -> asio::awaitable<void> {
        auto path = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
        EXPECT_TRUE(path) << (path ? "" : path.error().to_string());
    });
    EXPECT_EQ(test_support::read_file(model()), payload);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_TRUE(told_lines().empty());
}

TEST(ModuleProgress, LinesShowWholePercentsAndMegabytes)
{
    struct Case {
        std::uint64_t downloaded, total;
        char const* expected;
    };
    Case const cases[] = {
        { 12500000, 100000000, "Downloading module WhisperModelGgmlSmallQ5 - progress: 12% (12.50 MB / 100.00 MB)" },
        { 99999999, 100000000, "Downloading module WhisperModelGgmlSmallQ5 - progress: 99% (100.00 MB / 100.00 MB)" },
        { 100000000, 100000000, "Downloading module WhisperModelGgmlSmallQ5 - progress: 100% (100.00 MB / 100.00 MB)" },
        { 0, 0, "Downloading module WhisperModelGgmlSmallQ5 - progress: 0% (0.00 MB / 0.00 MB)" },
        { 3000000, 0, "Downloading module WhisperModelGgmlSmallQ5 - progress: 0% (3.00 MB / 0.00 MB)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(progress_line(ModuleKind::WhisperModelGgmlSmallQ5, c.downloaded, c.total), c.expected);
}

// A server that announces no length gives lines of 0% out of 0.00 MB.
TEST_F(ModuleActorTest, ProgressWithoutALengthShowsNoTotal)
{
    auto body = payload.substr(0, 4000);
    server.configure([&](ModelServer& s) {
        s.mode = ModelServer::Mode::Chunked;
        s.body = body;
    });
    test_support::write_file(dir / "reference", body);
    digest = async_archive::module_file_digest(dir / "reference").value();
    auto settings = options();
    settings.progress_period = std::chrono::milliseconds(0);
    with_actor(settings, [](ModuleActorHandle handle) -> asio::awaitable<void> {
        auto path = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
        EXPECT_TRUE(path) << (path ? "" : path.error().to_string());
    });
    auto lines = log.count("Downloading module WhisperModelGgmlTinyQ5 - progress: ");
    EXPECT_GE(lines, 1u);
    EXPECT_EQ(log.count("Downloading module WhisperModelGgmlTinyQ5 - progress: 0% (0.00 MB / 0.00 MB)"), lines);
}

// Without a usable digest a request fails at once, naming the setting; the
// folder is not even looked up and the file there stays.
TEST_F(ModuleActorTest, MissingSettingsFailBeforeAnyFileIsTouched)
{
    struct Case {
        char const* name;
        ModuleSettings settings;
        ModuleKind kind;
        std::string expected;
    };
    std::string upper = digest;
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    Case const cases[] = {
        { "no small digest", { "http://127.0.0.1:1", digest, "" }, ModuleKind::WhisperModelGgmlSmallQ5,
            "unable to initialize module: no digest is set for WhisperModelGgmlSmallQ5 (ZEVRAT_WHISPER_SMALL_SHA256)" },
        { "no tiny digest", { "http://127.0.0.1:1", "", digest }, ModuleKind::WhisperModelGgmlTinyQ5,
            "unable to initialize module: no digest is set for WhisperModelGgmlTinyQ5 (ZEVRAT_WHISPER_TINY_SHA256)" },
        { "an upper-case digest", { "http://127.0.0.1:1", upper, digest }, ModuleKind::WhisperModelGgmlTinyQ5,
            "unable to initialize module: the digest set for WhisperModelGgmlTinyQ5 is not 64 lowercase hexadecimal "
            "digits (ZEVRAT_WHISPER_TINY_SHA256)" },
    };
    test_support::write_file(model(), "damaged");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = options();
        settings.settings = c.settings;
        with_actor(settings, [kind = c.kind, expected = c.expected](ModuleActorHandle handle) -> asio::awaitable<void> {
            auto path = co_await handle.get_module_path(kind);
            EXPECT_FALSE(path);
            if (!path) {
                EXPECT_EQ(path.error().to_string(), expected);
            }
        });
    }
    EXPECT_EQ(folder_calls, 0);
    EXPECT_EQ(server.request_count(), 0);
    EXPECT_EQ(test_support::read_file(model()), "damaged");
}

// A modules folder that cannot be made ends the actor: its queue closes.
TEST_F(ModuleActorTest, AnUnusableFolderEndsTheActor)
{
    auto settings = options();
    settings.modules_dir = [] { return Result<fs::path>(Error("no runtime folder")); };
    runtime->block_on([](ModuleOptions options) -> asio::awaitable<void> {
        auto handle = ModuleActor::init(co_await asio::this_coro::executor, std::move(options));
        auto path = co_await handle.get_module_path(ModuleKind::WhisperModelGgmlTinyQ5);
        EXPECT_FALSE(path);
        if (!path) {
            EXPECT_EQ(path.error().to_string(), "channel closed");
        }
        co_await handle.stopped().cancelled();
        EXPECT_FALSE(co_await handle.start_module(ModuleKind::WhisperModelGgmlTinyQ5));
    }(std::move(settings)));
    EXPECT_TRUE(log.contains("unable to initialize module actor: no runtime folder"));
}

}
