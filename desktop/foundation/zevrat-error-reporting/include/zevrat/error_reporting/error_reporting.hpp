#pragma once

// Crash reporting. The process keeps the guard that `init` returns until its
// subcommand's runner returns; dropping it flushes pending reports.
// No crash-reporting client is wired up yet: the guard is always empty.

#include <zevrat/base/result.hpp>

#include <string>

namespace zevrat::error_reporting {

class Guard {
public:
    Guard() = default;
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = default;
    ~Guard();

    bool is_active() const { return m_active; }

private:
    bool m_active { false };
};

// Starts crash reporting for this process when `enabled` (every scope but dev).
Guard init(std::string release, std::string process_name, bool enabled);

// Hands an error that its caller has already logged to the crash-reporting
// client. Never fails towards the caller; does nothing while no client is
// wired up.
void capture_error(Error const&);

}
