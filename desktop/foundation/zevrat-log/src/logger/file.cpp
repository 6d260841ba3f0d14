#include "lines.hpp"

#include <zevrat/log/file_output.hpp>
#include <zevrat/platform/folder.hpp>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <unistd.h>

namespace zevrat::log {

namespace {

    Result<void> write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return Error::from_errno("Failed to write log file", errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

}

std::int64_t unix_millis_now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<std::unique_ptr<FileOutput>> FileOutput::create(
    Level max_level, std::string process_name, std::filesystem::path session_dir)
{
    // The log folder is the user's, and a link to it is followed; the session
    // folder in it and everything below are opened without following links,
    // so a link planted where a session folder, its lock or a log file goes
    // is refused and nothing is created where it points.
    auto log_dir = session_dir.parent_path();
    auto logs = platform::Folder::open(log_dir.empty() ? std::filesystem::path(".") : log_dir);
    if (logs.is_error() || logs.value().info(session_dir.filename().native()).is_error())
        return Error("Log directory does not exist");
    ZV_TRY(auto session, logs.value().open_folder(session_dir.filename().native()));

    // The shared lock comes before the file: a collector removing this folder
    // right now holds it exclusively, and we must not create a file in it.
    ZV_TRY(SessionLock lock, SessionLock::shared(session));

    auto pid = static_cast<std::uint32_t>(getpid());
    for (int n = 0; n < 100; ++n) {
        auto name = fmt::format("{}-{}.log", pid, n);
        auto path = session_dir / name;
        // Made here or taken: an entry of that name, a link included, is
        // never opened, and so never emptied or written through.
        auto made = session.create_new_file(name);
        if (made.is_error())
            return std::move(made).error().context("Failed to create log file " + path.string());
        if (!made.value())
            continue;
        int fd = made.value()->release();
        std::string header;
        lines::append_header_line(header, process_name, pid);
        if (auto written = write_all(fd, header); written.is_error()) {
            ::close(fd);
            return std::move(written).error();
        }
        return std::unique_ptr<FileOutput>(new FileOutput(max_level, std::move(lock), fd, std::move(path)));
    }
    return Error("Failed to find a unique log file name");
}

FileOutput::~FileOutput()
{
    ::close(m_fd);
}

void FileOutput::log(Record const& record)
{
    if (!enabled(record.level))
        return;
    write_record(unix_millis_now(), record.level, record.message);
}

void FileOutput::write_record(std::int64_t unix_ms, Level level, std::string_view message)
{
    // The line is built before the lock and written in one call, so lines of
    // different threads never interleave and a reader rarely meets half a line.
    thread_local std::string line;
    line.clear();
    lines::append_record_line(line, unix_ms, static_cast<std::uint64_t>(level), message);
    std::lock_guard lock(m_mutex);
    (void)write_all(m_fd, line); // A failed write loses the record; logging goes on.
}

void FileOutput::flush()
{
    std::lock_guard lock(m_mutex);
}

}
