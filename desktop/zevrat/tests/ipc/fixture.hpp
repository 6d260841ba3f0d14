#pragma once

// Shared set-up of the IPC tests: a private HOME (so the per-user `ipc`
// folder is a temporary one), the built executable as the service program,
// the echo service switched on, a runtime per test and a log sink that keeps
// every record for the assertions.

#include "local_capture_child.hpp"
#include "service/handle.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/co_assert.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zevrat::testing {

class IpcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static test_support::TempHome home;
        auto env = home.environment({ { "ZEVRAT_ENABLE_ECHO_SERVICE", "1" } });
        for (auto const& [key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        service::set_service_executable(test_support::zevrat_binary());
        service::harness::clear_session_shared_memory_at_exit();
    }

    // Every record down to Debug, kept for the test's assertions.
    void SetUp() override { m_sink = std::make_unique<test_support::CapturedLog>(log::Level::Debug); }
    void TearDown() override { m_sink.reset(); }

    // Runs `body` to its end on a fresh multi-thread runtime, then drops the
    // runtime (and with it every task the test left behind).
    void run(std::function<asio::awaitable<void>()> body)
    {
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "ipc-test" });
        ASSERT_TRUE(runtime.has_value());
        runtime.value()->block_on(body());
    }

    // Polls `condition` on the runtime until it holds or `limit` passes.
    // Takes the condition by template, so any callable serves without a
    // std::function around it.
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

    std::unique_ptr<test_support::CapturedLog> m_sink;
};

}
