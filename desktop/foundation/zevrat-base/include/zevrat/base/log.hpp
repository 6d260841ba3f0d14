#pragma once

// The logging facade every library writes through. A record has a level, a
// target (the module path of the code that logs, such as
// "zevrat::process::main") and a formatted message. The process installs one
// sink at start-up; until then records go to standard error.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

namespace zevrat::log {

enum class Level : int {
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

std::string_view level_name(Level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    char const* file;
    int line;
};

// Implemented by the logger; may be called from any thread at once.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level, std::string_view target) const = 0;
    virtual void write(Record const&) = 0;
    virtual void flush() = 0;
};

// Replaces the process's sink; the previous one is flushed first.
void set_sink(std::shared_ptr<Sink>);
std::shared_ptr<Sink> sink();

bool enabled(Level, std::string_view target);
void write(Level, std::string_view target, std::string_view message, char const* file, int line);
void flush();

// The plain sink used before the logger is installed: "<LEVEL> <target>: <message>"
// on standard error, records above `max_level` dropped.
std::shared_ptr<Sink> make_stderr_sink(Level max_level);

}

#define ZV_LOG(level, target, ...)                                                                                     \
    do {                                                                                                               \
        if (::zevrat::log::enabled(level, target))                                                                     \
            ::zevrat::log::write(level, target, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__);                       \
    } while (0)

#define ZV_ERROR(target, ...) ZV_LOG(::zevrat::log::Level::Error, target, __VA_ARGS__)
#define ZV_WARN(target, ...) ZV_LOG(::zevrat::log::Level::Warn, target, __VA_ARGS__)
#define ZV_INFO(target, ...) ZV_LOG(::zevrat::log::Level::Info, target, __VA_ARGS__)
#define ZV_DEBUG(target, ...) ZV_LOG(::zevrat::log::Level::Debug, target, __VA_ARGS__)
#define ZV_TRACE(target, ...) ZV_LOG(::zevrat::log::Level::Trace, target, __VA_ARGS__)
