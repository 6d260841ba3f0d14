#pragma once

// The writer of this process's log file in a session folder. The file is
// named "<pid>-<n>.log" with the smallest n from 0 to 99 that is still free,
// starts with a header line naming the process, and gets one JSON line per
// record. Records go straight to the file (one write each, no buffer in the
// process), so a reader following the file sees a record as soon as the
// logging call returns.

#include <zevrat/base/result.hpp>
#include <zevrat/log/output.hpp>
#include <zevrat/log/session_lock.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace zevrat::log {

class FileOutput final : public LogOutput {
public:
    // Fails with "Log directory does not exist" when `session_dir` is missing,
    // "Failed to find a unique log file name" when all 100 names are taken, or
    // the file system's error. Holds a shared lock on the session until the
    // output is destroyed.
    static Result<std::unique_ptr<FileOutput>> create(
        Level max_level, std::string process_name, std::filesystem::path session_dir);

    ~FileOutput() override;

    bool enabled(Level level) const override { return level_enabled(level, m_max_level); }
    void log(Record const&) override;
    void flush() override;

    // Appends one record line with the given time (Unix milliseconds).
    void write_record(std::int64_t unix_ms, Level, std::string_view message);

    std::filesystem::path const& path() const { return m_path; }

private:
    FileOutput(Level max_level, SessionLock lock, int fd, std::filesystem::path path)
        : m_max_level(max_level)
        , m_lock(std::move(lock))
        , m_fd(fd)
        , m_path(std::move(path))
    {
    }

    Level m_max_level;
    SessionLock m_lock;
    std::mutex m_mutex;
    int m_fd;
    std::filesystem::path m_path;
};

// The current UTC time in Unix milliseconds (sub-milliseconds truncated).
std::int64_t unix_millis_now();

}
