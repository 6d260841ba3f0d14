/*
 * Gives the log tests a temporary folder, whole-file reading and writing, and a sink that records
 * what is logged. The folder and the capture are both tied to a scope: the destructor removes the
 * one and puts the previous sink back for the other.
 */
#pragma once

#include <zevrat/base/log.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zevrat::log::testing {

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // path is known only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "zevrat-log-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other value still uses
    // it.
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline void write_file(std::filesystem::path const& path, std::string const& contents)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// A path that can't be opened yields an empty string, just like an empty file.
inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Owns its strings, so a record can be examined after the logging call has returned.
struct Captured {
    Level level;
    std::string target;
    std::string message;
};

// Installs itself as the process's sink for the life of the value and keeps
// every record; the previous sink comes back afterwards.
class CapturingSink : public Sink {
public:
    static std::shared_ptr<CapturingSink> install()
    {
        auto sink = std::make_shared<CapturingSink>();
        // Must be read before set_sink; afterwards the sink would store itself as its predecessor
        // and the former one would be lost.
        sink->m_previous = zevrat::log::sink();
        set_sink(sink);
        return sink;
    }
    // Nested captures have to be undone in reverse order, since each puts back the sink it found.
    void uninstall() { set_sink(m_previous); }

    bool enabled(Level, std::string_view) const override { return true; }
    void write(Record const& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back({ record.level, std::string(record.target), std::string(record.message) });
    }
    void flush() override { }

    // Returns a copy made under the lock, so a test can walk it while other threads go on logging.
    std::vector<Captured> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Captured> m_records;
    std::shared_ptr<Sink> m_previous;
};

// Restores the previous sink when the test ends.
struct ScopedCapture {
    std::shared_ptr<CapturingSink> sink = CapturingSink::install();
    ~ScopedCapture() { sink->uninstall(); }
    CapturingSink* operator->() const { return sink.get(); }
};

}
