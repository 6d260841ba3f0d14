#pragma once

// Shared set-up of the IPC tests: a private HOME (so the per-user `ipc`
// folder is a temporary one), the built executable as the service program,
// the echo service switched on, a runtime per test and a log sink that keeps
// every record for the assertions.

#include "child_process.hpp"

#include "service/handle.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// ASSERT_TRUE for coroutine bodies, which cannot `return`.
#define ZV_CO_ASSERT_TRUE(condition)                                                                                   \
    if (!(condition)) {                                                                                                \
        ADD_FAILURE() << "expected: " #condition;                                                                      \
        co_return;                                                                                                     \
    }

namespace zevrat::testing {

class CapturingSink : public log::Sink {
public:
    bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Debug; }
    void write(log::Record const& record) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::string(record.target) + " " + std::string(record.message));
    }
    void flush() override { }

    // Whether some record contains `text`.
    bool contains(std::string_view text) const
    {
        std::lock_guard lock(m_mutex);
        for (auto const& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::size_t count(std::string_view text) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (auto const& line : m_lines)
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class IpcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static TempHome home;
        auto env = home.environment({ { "ZEVRAT_ENABLE_ECHO_SERVICE", "1" } });
        for (auto const& [key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        service::set_service_executable(zevrat_binary());
    }

    void SetUp() override
    {
        m_sink = std::make_shared<CapturingSink>();
        log::set_sink(m_sink);
    }
    void TearDown() override { log::set_sink(log::make_stderr_sink(log::Level::Warn)); }

    // Runs `body` to its end on a fresh multi-thread runtime, then drops the
    // runtime (and with it every task the test left behind).
    void run(std::function<asio::awaitable<void>()> body)
    {
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "ipc-test" });
        ASSERT_TRUE(runtime.has_value());
        runtime.value()->block_on(body());
    }

    // Polls `condition` on the runtime until it holds or `limit` passes.
    // Takes the condition by template so no object with a destructor is
    // built inside the caller's co_await expression (g++ 12 destroys such
    // temporaries twice).
    template<typename Condition>
    static asio::awaitable<bool> eventually(
        Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                co_return false;
            co_await rt::sleep(std::chrono::milliseconds(5));
        }
        co_return true;
    }

    std::shared_ptr<CapturingSink> m_sink;
};

}
