#pragma once

// A log sink that keeps every record it is given, installed as the process's
// sink for the life of the value; the previous sink comes back afterwards.
// Records may arrive from any thread.

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::test_support {

struct CapturedRecord {
    log::Level level;
    std::string target;
    std::string message;
};

class CapturedLog {
public:
    // Keeps records up to `most_detailed` (Trace: all of them).
    explicit CapturedLog(log::Level most_detailed = log::Level::Trace)
        : m_previous(log::sink())
        , m_sink(std::make_shared<Sink>(most_detailed))
    {
        log::set_sink(m_sink);
    }
    ~CapturedLog() { log::set_sink(m_previous); }
    CapturedLog(CapturedLog const&) = delete;
    CapturedLog& operator=(CapturedLog const&) = delete;

    std::vector<CapturedRecord> records() const
    {
        std::lock_guard lock(m_sink->mutex);
        return m_sink->records;
    }

    // Each record as "LEVEL target: message".
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (auto const& record : records())
            out.push_back(fmt::format("{} {}: {}", log::level_name(record.level), record.target, record.message));
        return out;
    }

    // How many lines contain `text`.
    std::size_t count(std::string_view text) const
    {
        std::size_t n = 0;
        for (auto const& line : lines())
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool contains(std::string_view text) const { return count(text) > 0; }

    void clear()
    {
        std::lock_guard lock(m_sink->mutex);
        m_sink->records.clear();
    }

private:
    struct Sink final : log::Sink {
        explicit Sink(log::Level most_detailed)
            : most_detailed(most_detailed)
        {
        }
        bool enabled(log::Level level, std::string_view) const override { return level <= most_detailed; }
        void write(log::Record const& record) override
        {
            std::lock_guard lock(mutex);
            records.push_back({ record.level, std::string(record.target), std::string(record.message) });
        }
        void flush() override { }

        log::Level most_detailed;
        mutable std::mutex mutex;
        std::vector<CapturedRecord> records;
    };
    std::shared_ptr<log::Sink> m_previous;
    std::shared_ptr<Sink> m_sink;
};

}
