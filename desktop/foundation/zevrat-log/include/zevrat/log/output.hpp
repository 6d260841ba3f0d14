#pragma once

// What every output of the logger offers. Outputs are owned by the logger,
// live until the process ends, and may be called from any thread at once;
// each guards its own stream.

#include <zevrat/base/log.hpp>

namespace zevrat::log {

// True when `level` is not more verbose than `max_level`.
inline bool level_enabled(Level level, Level max_level)
{
    return static_cast<int>(level) <= static_cast<int>(max_level);
}

class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual bool enabled(Level) const = 0;
    // Applies the output's own level test, then writes; failures are dropped.
    virtual void log(Record const&) = 0;
    virtual void flush() = 0;
};

}
