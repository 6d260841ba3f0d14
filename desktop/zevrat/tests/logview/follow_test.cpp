// The viewer's printing loop and watch mode, run in-process with short pauses;
// the tests wait for the watch mode's passes, never for a guessed time.

#include "process/log/log_process.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/test_support/child_process.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace viewer = zevrat::process::log;
using namespace std::chrono_literals;

using zevrat::test_support::read_file;
using zevrat::test_support::write_file;

std::string session_file(std::string_view name, std::string_view message)
{
    return fmt::format(
        "{{\"name\":\"{}\",\"pid\":7}}\n{{\"time\":1700000000000,\"level\":3,\"args\":\"{}\"}}\n", name, message);
}

// Keeps the error records the watch mode logs.
class ErrorCapture : public zevrat::log::Sink {
public:
    bool enabled(zevrat::log::Level, std::string_view) const override { return true; }
    void write(zevrat::log::Record const& record) override
    {
        std::lock_guard lock(mutex);
        messages.emplace_back(record.message);
    }
    void flush() override { }

    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        return messages;
    }

    std::mutex mutex;
    std::vector<std::string> messages;
};

// Waits for `predicate`; the limit only catches a hang.
template<typename Predicate> bool eventually(Predicate predicate)
{
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return predicate();
}

// Counts the watch mode's passes as they begin.
class Passes {
public:
    std::function<void()> hook()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_begun;
            m_changed.notify_all();
        };
    }
    // Returns once `count` more passes have begun after this call: all but
    // the last of them ran whole after it. False only on a hang.
    bool wait_more(std::uint64_t count)
    {
        std::unique_lock lock(m_mutex);
        auto until = m_begun + count;
        return m_changed.wait_for(lock, 60s, [&] { return m_begun >= until; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_begun { 0 };
};

class Follow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_options.on_watch_pass = m_passes.hook();
        m_out_fd = ::open(out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(m_out_fd, 0);
        m_options.idle_pause = 2ms;
        m_options.watch_interval = 10ms;
        m_options.reader.poll_interval = 5ms;
        m_options.out_fd = m_out_fd;
    }
    void TearDown() override { ::close(m_out_fd); }

    fs::path logs() const { return m_dir.path() / "logs"; }
    fs::path out_path() const { return m_dir.path() / "out.txt"; }
    std::string out() const { return read_file(out_path()); }

    zevrat::test_support::TempHome m_dir;
    int m_out_fd { -1 };
    Passes m_passes;
    viewer::ViewerOptions m_options;
};

// With watch on, a finished session is printed, then the viewer waits; a newer
// session is announced once its first file is there (the writer creates its
// folder first) and its records follow.
TEST_F(Follow, SwitchesToANewSession)
{
    write_file(logs() / "1000" / "7-0.log", session_file("first", "from the first"));
    std::stop_source stop;
    m_options.stop = stop.get_token();
    std::thread viewer_thread([&] { viewer::open_session(logs(), std::nullopt, true, m_options); });

    EXPECT_TRUE(eventually([&] { return out().find("from the first") != std::string::npos; }));
    EXPECT_TRUE(m_passes.wait_more(3)); // watch passes with nothing new
    EXPECT_EQ(out().find("DETECTED"), std::string::npos);

    fs::create_directories(logs() / "2000");
    EXPECT_TRUE(m_passes.wait_more(3)); // watch passes over the bare folder
    EXPECT_EQ(out().find("DETECTED"), std::string::npos);
    write_file(logs() / "2000" / "7-0.log", session_file("second", "from the second"));
    EXPECT_TRUE(eventually([&] { return out().find("from the second") != std::string::npos; })) << out();
    stop.request_stop();
    viewer_thread.join();

    auto text = out();
    auto first = text.find("[first:7] from the first\n");
    auto announcement = text.find("\n\nDETECTED NEW SESSION: 2000, SWITCHING TO IT\n\n\n");
    auto second = text.find("[second:7] from the second\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(announcement, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, announcement);
    EXPECT_LT(announcement, second);
}

// A new session whose file has no line yet is not given up: the watch mode
// logs the failure, tries again at the next pass and switches once the
// header is there.
TEST_F(Follow, RetriesASessionWhoseFileIsNotWrittenYet)
{
    write_file(logs() / "1000" / "7-0.log", session_file("first", "old"));
    auto sessions = zevrat::log::reader::session::list_sessions(logs()).value();
    auto cell = std::make_shared<viewer::ReaderCell>();
    cell->reader = viewer::SessionReader::open(sessions.back()).value();
    write_file(logs() / "2000" / "7-0.log", "");

    auto capture = std::make_shared<ErrorCapture>();
    auto previous = zevrat::log::sink();
    zevrat::log::set_sink(capture);
    std::stop_source stop;
    m_options.stop = stop.get_token();
    std::thread watch([&] { viewer::follow_sessions(logs(), sessions, cell, m_options); });

    EXPECT_TRUE(eventually([&] { return capture->taken().size() >= 2; }));
    EXPECT_EQ(capture->taken()[0], "Failed to open session: Failed to read header");
    EXPECT_EQ(out(), "");

    write_file(logs() / "2000" / "7-0.log", session_file("second", "new"));
    EXPECT_TRUE(eventually([&] { return !out().empty(); }));
    EXPECT_TRUE(m_passes.wait_more(3)); // passes that must not switch again
    stop.request_stop();
    watch.join();
    zevrat::log::set_sink(previous);

    EXPECT_EQ(out(), "\n\nDETECTED NEW SESSION: 2000, SWITCHING TO IT\n\n\n");
    cell->mutex.lock();
    EXPECT_EQ(cell->reader->session().id, "2000");
    cell->mutex.unlock();
}

}
