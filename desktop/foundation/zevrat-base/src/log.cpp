#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/base/redact.hpp>
#include <zevrat/base/text.hpp>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace zevrat::log {

namespace {

    // The longest message a record passes on; a longer one keeps its two
    // ends. A stack trace fits many times over.
    constexpr std::size_t record_bound = 64 * 1024;

    class StderrSink final : public Sink {
    public:
        explicit StderrSink(Level max_level)
            : m_max_level(max_level)
        {
        }

        bool enabled(Level level, std::string_view) const override { return level <= m_max_level; }

        void write(Record const& record) override
        {
            std::string line = fmt::format("{} {}: {}\n", level_name(record.level), record.target, record.message);
            std::lock_guard lock(m_mutex);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }

        void flush() override { std::fflush(stderr); }

    private:
        Level m_max_level;
        std::mutex m_mutex;
    };

    // The sink is swapped rarely and read on every record: a shared_ptr guarded by
    // a mutex for swaps, with records taking a copy under the same mutex. Both
    // outlive static destruction, so a thread still logging while the process
    // exits finds them whole.
    std::mutex& sink_mutex()
    {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    std::shared_ptr<Sink>& sink_slot()
    {
        static auto* slot = new std::shared_ptr<Sink>(make_stderr_sink(Level::Info));
        return *slot;
    }

}

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "UNKNOWN";
}

void set_sink(std::shared_ptr<Sink> new_sink)
{
    std::shared_ptr<Sink> old;
    {
        std::lock_guard lock(sink_mutex());
        old = std::exchange(sink_slot(), std::move(new_sink));
    }
    if (old)
        old->flush();
}

std::shared_ptr<Sink> sink()
{
    std::lock_guard lock(sink_mutex());
    return sink_slot();
}

bool enabled(Level level, std::string_view target)
{
    auto s = sink();
    return s && s->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, char const* file, int line)
{
    auto s = sink();
    if (!s)
        return;
    auto redacted = redact_login_tokens(message);
    if (redacted)
        message = *redacted;
    // The code that logs an outside value bounds it (`log_value`); this
    // keeps a value it missed from swelling the log, the terminal and the
    // crash reports' breadcrumbs all the same. The tokens go first, so that
    // no end of one is left where the cut falls.
    if (message.size() > record_bound) {
        auto const cut = bounded_text(message, record_bound / 2);
        s->write(Record { level, target, cut, file, line });
        return;
    }
    s->write(Record { level, target, message, file, line });
}

void flush()
{
    if (auto s = sink())
        s->flush();
}

std::shared_ptr<Sink> make_stderr_sink(Level max_level)
{
    return std::make_shared<StderrSink>(max_level);
}

}

namespace zevrat {

void fatal(std::string_view message)
{
    log::flush();
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(101);
}

void check_failed(char const* expression, char const* file, int line)
{
    fatal(fmt::format("Check failed: {} at {}:{}", expression, file, line));
}

}
