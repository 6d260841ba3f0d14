// The logs dialog's resources served by the real resource manager: the JSON
// of the session list, the statuses of the failures, and a session still
// being written answered after its collection time, which holds back the
// requests queued behind it.

#include "process/main/runtime/actors/log/log_resource_handler.hpp"

#include <zevrat/log/file_output.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zevrat::process::main::runtime::actors::log {
namespace {

    using test_support::TempDir;
    using namespace zevrat::window;

    // A started manager with the log handler on `dir`; keeps its answers in
    // the order they arrive.
    class LogResources {
    public:
        explicit LogResources(std::filesystem::path dir)
        {
            auto started = ResourceManager::start({}).value();
            m_manager.emplace(std::move(started.manager));
            m_thread = std::move(started.thread);
            auto handler = std::make_shared<LogResourceHandler>(
                [dir] { return Result<std::filesystem::path>(dir); }, zevrat::log::service::RequestOptions());
            auto runtime = test_support::current_thread();
            EXPECT_FALSE(runtime->block_on(m_manager->handle().register_handler(std::move(handler))).is_error());
        }
        ~LogResources()
        {
            m_manager.reset();
            m_thread.join();
        }

        void enqueue(std::string path)
        {
            m_manager->enqueue(HttpRequest { "GET", "zevrat://resource/" + path, {}, {} },
                SchemeResponder([this, path](HttpResponse response) {
                    std::lock_guard lock(m_mutex);
                    m_answers.emplace_back(path, std::move(response));
                    m_changed.notify_all();
                }),
                nullptr);
        }
        // The answers once `count` have arrived, in their order.
        std::vector<std::pair<std::string, HttpResponse>> wait(std::size_t count)
        {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_answers.size() >= count; }))
                throw std::runtime_error("the resource manager did not answer");
            return m_answers;
        }
        HttpResponse get(std::string path)
        {
            auto before = wait(0).size();
            enqueue(std::move(path));
            return wait(before + 1).back().second;
        }

    private:
        std::optional<ResourceManager> m_manager;
        std::thread m_thread;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::vector<std::pair<std::string, HttpResponse>> m_answers;
    };

    TEST(LogResources, AnswersTheSessionListAndTheFailures)
    {
        TempDir logs;
        LogResources resources(logs.path());
        EXPECT_EQ(resources.get("list_log_sessions").body, "[]");
        for (auto name : { "300", "+200", "100" })
            std::filesystem::create_directory(logs / name);
        std::filesystem::create_directory(logs / "123");
        test_support::write_file(logs / "124" / "1-0.log", "");

        auto dir = logs.path().string();
        struct Case {
            std::string_view name;
            std::string path;
            std::uint16_t status;
            std::string body;
        };
        Case const cases[] = {
            { "the list, oldest first", "list_log_sessions/ignored", 200,
                "[{\"id\":\"100\",\"timestamp\":100,\"path\":\"" + dir + "/100\"},{\"id\":\"123\",\"timestamp\":123,\"path\":\""
                    + dir + "/123\"},{\"id\":\"124\",\"timestamp\":124,\"path\":\"" + dir
                    + "/124\"},{\"id\":\"+200\",\"timestamp\":200,\"path\":\"" + dir
                    + "/+200\"},{\"id\":\"300\",\"timestamp\":300,\"path\":\"" + dir + "/300\"}]" },
            { "an unknown session", "get_logs/125", 404, "Session not found: 125" },
            { "ids compare as text", "get_logs/0123", 404, "Session not found: 0123" },
            { "no session id", "get_logs", 400, "Missing session id" },
            { "a file without a header", "get_logs/124", 500, "Failed to read header" },
            { "an empty session", "get_logs/123", 200, "[]" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto answer = resources.get(c.path);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.body, c.body);
            if (c.status == 200)
                EXPECT_EQ(answer.header("Content-Type"), "application/json");
        }
        // "get_log" goes to no handler; asked directly, the handler refuses it.
        LogResourceHandler handler([dir] { return Result<std::filesystem::path>(dir); }, {});
        EXPECT_FALSE(handler.matches({ "get_log", {} }));
        EXPECT_TRUE(handler.matches({ "list_log_sessions", {} }));
        auto runtime = test_support::current_thread();
        auto answer = runtime->block_on(handler.handle({ "get_log", {} }));
        ASSERT_TRUE(std::holds_alternative<ResourceError>(answer));
        EXPECT_EQ(std::get<ResourceError>(answer).status(), 400);
        EXPECT_EQ(std::get<ResourceError>(answer).message(), "Unhandled service request: \"get_log\"");
    }

    // A session still being written never ends: its answer comes once nothing
    // has been at hand after a second, and the manager, serving one request
    // at a time, answers the list queued behind it only then.
    TEST(LogResources, ALiveSessionIsAnsweredAfterASecondAndHoldsBackTheNext)
    {
        TempDir logs;
        std::filesystem::create_directory(logs / "5");
        auto writer = zevrat::log::FileOutput::create(zevrat::log::Level::Info, "main", logs / "5").value();
        writer->write_record(1700000000123, zevrat::log::Level::Info, "so far");
        LogResources resources(logs.path());

        auto start = std::chrono::steady_clock::now();
        resources.enqueue("get_logs/5");
        resources.enqueue("list_log_sessions");
        auto answers = resources.wait(2);
        auto elapsed = std::chrono::steady_clock::now() - start;

        ASSERT_EQ(answers.front().first, "get_logs/5");
        EXPECT_EQ(answers.front().second.status, 200);
        EXPECT_NE(answers.front().second.body.find(
                      "\"time\":1700000000123,\"level\":3,\"args\":\"so far\"}"),
            std::string::npos)
            << answers.front().second.body;
        EXPECT_EQ(answers.back().first, "list_log_sessions");
        EXPECT_GT(elapsed, std::chrono::seconds(1));
    }

}
}
