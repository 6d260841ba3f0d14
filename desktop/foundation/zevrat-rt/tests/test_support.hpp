/*
 * Gives tests a ready runtime of either flavor and a way to check what was logged. A capture swaps
 * the log sink for its own, whose mutex lets other threads write while a test reads.
 */
#pragma once

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zevrat::rt::testing {

inline std::unique_ptr<Runtime> current_thread(Clock clock = Clock::system())
{
    return Runtime::create({ .flavor = Flavor::CurrentThread, .clock = clock }).value();
}

inline std::unique_ptr<Runtime> multi_thread(unsigned threads = 4)
{
    return Runtime::create({ .flavor = Flavor::MultiThread, .worker_threads = threads }).value();
}

// Collects log records while installed; restores the previous sink on destruction.
class CapturedLog {
public:
    CapturedLog()
        : m_previous(log::sink())
        , m_sink(std::make_shared<Sink>())
    {
        log::set_sink(m_sink);
    }
    // Nested captures must end in reverse order of creation, since each puts back the sink it
    // found.
    ~CapturedLog() { log::set_sink(m_previous); }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_sink->mutex);
        // The copy is made before the guard unlocks, so later records do not change it.
        return m_sink->lines;
    }

private:
    struct Sink final : log::Sink {
        bool enabled(log::Level, std::string_view) const override { return true; }
        void write(log::Record const& record) override
        {
            std::lock_guard lock(mutex);
            // Target "rt" with message "stopped" becomes the level's name followed by " rt:
            // stopped".
            lines.push_back(fmt::format("{} {}: {}", log::level_name(record.level), record.target, record.message));
        }
        void flush() override { }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<log::Sink> m_previous;
    std::shared_ptr<Sink> m_sink;
};

}
