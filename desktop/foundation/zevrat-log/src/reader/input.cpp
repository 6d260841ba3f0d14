#include "lines.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/log/reader.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::log::reader::input {

class Channel {
public:
    explicit Channel(std::size_t capacity)
        : m_capacity(capacity)
    {
    }

    // Waits for room; false when the receiving end is gone.
    bool send(LogEntry entry)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_receiver_gone || m_queue.size() < m_capacity; });
        if (m_receiver_gone)
            return false;
        m_queue.push_back(std::move(entry));
        m_at_end = false;
        return true;
    }

    Input::Receive try_receive(LogEntry& out)
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            out = std::move(m_queue.front());
            m_queue.pop_front();
            m_changed.notify_all();
            return Input::Receive::Entry;
        }
        if (m_sender_done)
            return Input::Receive::Closed;
        return m_at_end ? Input::Receive::Nothing : Input::Receive::Pending;
    }

    // The reading thread has read everything the file holds for now.
    void mark_at_end()
    {
        std::lock_guard lock(m_mutex);
        m_at_end = true;
    }

    // The pause at the end of a growing file; cut short when the receiver goes.
    // True when the receiver is gone.
    bool wait_receiver_gone(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_receiver_gone; });
    }

    void close_sender()
    {
        std::lock_guard lock(m_mutex);
        m_sender_done = true;
    }

    void close_receiver()
    {
        std::lock_guard lock(m_mutex);
        m_receiver_gone = true;
        m_queue.clear();
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<LogEntry> m_queue;
    std::size_t m_capacity;
    bool m_sender_done { false };
    bool m_receiver_gone { false };
    bool m_at_end { false };
};

namespace {

    constexpr char const* target = "zevrat_log::reader::input";

    // Splits a file into lines. Bytes after the last line feed stay buffered
    // until more arrive, so a record met half-written is read whole later. A
    // line longer than `max_record_line` is not kept: its bytes are dropped as
    // they come until its line feed, and it is reported as one `TooLong` line,
    // so memory stays bounded whatever the file holds.
    class LineReader {
    public:
        explicit LineReader(int fd)
            : m_fd(fd)
        {
        }
        ~LineReader() { ::close(m_fd); }
        LineReader(LineReader const&) = delete;
        LineReader& operator=(LineReader const&) = delete;

        enum class Status {
            Line,
            TooLong, // a whole line past the cap was skipped
            End, // no complete line now; an unfinished one may be buffered
            Failed,
        };

        Status next_line(std::string& line, std::string& error)
        {
            for (;;) {
                auto feed = m_buffer.find('\n', m_scanned);
                if (feed != std::string::npos) {
                    ++m_line_number;
                    if (m_skipping || feed > max_record_line) {
                        m_skipping = false;
                        drop(feed + 1);
                        return Status::TooLong;
                    }
                    std::size_t end = feed;
                    if (end > 0 && m_buffer[end - 1] == '\r')
                        --end;
                    line.assign(m_buffer, 0, end);
                    drop(feed + 1);
                    return Status::Line;
                }
                if (m_skipping || m_buffer.size() > max_record_line) {
                    m_skipping = true;
                    m_buffer.clear();
                }
                m_scanned = m_buffer.size();
                char chunk[8192];
                ssize_t n = ::read(m_fd, chunk, sizeof chunk);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    error = Error::from_errno("Failed to read log file", errno).to_string();
                    return Status::Failed;
                }
                if (n == 0)
                    return Status::End;
                m_buffer.append(chunk, static_cast<std::size_t>(n));
            }
        }

        bool has_unfinished_line() const { return m_skipping || !m_buffer.empty(); }

        // The bytes after the last line feed, as the file's last line; TooLong
        // when that line was past the cap.
        Status take_unfinished_line(std::string& line)
        {
            ++m_line_number;
            if (m_skipping || m_buffer.size() > max_record_line) {
                m_skipping = false;
                m_buffer.clear();
                m_scanned = 0;
                return Status::TooLong;
            }
            line = std::move(m_buffer);
            m_buffer.clear();
            m_scanned = 0;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Status::Line;
        }

        // The 1-based number of the line last handed out.
        std::uint64_t line_number() const { return m_line_number; }

    private:
        void drop(std::size_t count)
        {
            m_buffer.erase(0, count);
            m_scanned = 0;
        }

        int m_fd;
        std::string m_buffer;
        std::size_t m_scanned { 0 };
        bool m_skipping { false };
        std::uint64_t m_line_number { 0 };
    };

    struct Task {
        std::unique_ptr<LineReader> lines;
        std::filesystem::path path;
        std::shared_ptr<std::string const> name;
        std::uint32_t pid;
        Input::Options options;
        std::shared_ptr<Channel> channel;
    };

    // A damaged line is the file's content, not our fault: one warning, and the
    // lines after it are still read.
    void skip_damaged(Task const& task, std::string_view why)
    {
        ZV_WARN(target, "Skipping damaged record in log file {} at line {}: {}", task.path.string(),
            task.lines->line_number(), why);
    }

    // Hands one line or its damage report on; false when the receiver is gone.
    bool deliver(Task& task, LineReader::Status status, std::string const& line)
    {
        if (status == LineReader::Status::TooLong) {
            skip_damaged(task, fmt::format("line longer than {} bytes", max_record_line));
            return true;
        }
        auto record = lines::read_record(line);
        if (!record) {
            skip_damaged(task, record.error().to_string());
            return true;
        }
        return task.channel->send(
            LogEntry { task.name, task.pid, record->time, record->level.value, std::move(record->args) });
    }

    void read_records(Task task)
    {
        platform::set_current_thread_name("log-reader");
        // After the writer is seen gone, one more pass picks up what it wrote
        // between our last read and its end.
        bool final_pass_done = !task.options.live;
        std::string line;
        std::string error;
        for (;;) {
            auto status = task.lines->next_line(line, error);
            if (status == LineReader::Status::Failed) {
                ZV_ERROR(target, "Failed to read log file {}: {}", task.path.string(), error);
                break;
            }
            if (status != LineReader::Status::End) {
                if (!deliver(task, status, line))
                    break;
                continue;
            }
            task.channel->mark_at_end();
            if (task.options.live && is_process_alive(task.pid)) {
                final_pass_done = false;
                if (task.channel->wait_receiver_gone(task.options.poll_interval))
                    break;
                continue;
            }
            if (!final_pass_done) {
                final_pass_done = true;
                continue;
            }
            // The file has ended for good: what follows its last line feed is its
            // last line (a record cut short is skipped as damaged).
            if (task.lines->has_unfinished_line()) {
                auto last = task.lines->take_unfinished_line(line);
                (void)deliver(task, last, line);
            }
            break;
        }
        task.channel->close_sender();
    }

}

Result<std::vector<LogFile>> open(std::filesystem::path const& session_dir)
{
    struct stat info { };
    if (::stat(session_dir.c_str(), &info) != 0)
        return Error("Log path does not exist");
    std::vector<LogFile> files;
    std::error_code error;
    std::filesystem::directory_iterator it(session_dir, error);
    for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "log") != 0)
            continue;
        files.push_back({ it->path(), std::make_shared<std::string const>(std::move(name)) });
    }
    if (error)
        return Error(error.message()).context("Failed to list log session " + session_dir.string());
    return files;
}

bool is_process_alive(std::uint32_t pid)
{
    return platform::process_exists(pid);
}

Result<std::unique_ptr<Input>> Input::open(LogFile const& file, Options options)
{
    // Non-blocking, so a FIFO posing as a log file cannot hang the open.
    int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Error::from_errno("Failed to open log file " + file.path.string(), errno);
    auto lines = std::make_unique<LineReader>(fd);
    // Only a regular file ends: a device, a FIFO or a folder named like a log
    // file (a link to /dev/zero, say) would be read forever or not at all.
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return Error::from_errno("Failed to read log file " + file.path.string(), errno);
    if (!S_ISREG(info.st_mode))
        return Error("Log file is not a regular file: " + file.path.string());

    std::string header_line;
    std::string error;
    auto status = lines->next_line(header_line, error);
    if (status == LineReader::Status::End) {
        if (!lines->has_unfinished_line())
            return Error("Failed to read header");
        status = lines->take_unfinished_line(header_line);
    }
    if (status == LineReader::Status::Failed)
        return Error(error);
    if (status == LineReader::Status::TooLong)
        return Error(fmt::format("Failed to read header: line longer than {} bytes", max_record_line));
    ZV_TRY(auto header, lines::read_header(header_line));

    auto input = std::unique_ptr<Input>(new Input());
    input->m_name = file.name;
    input->m_channel = std::make_shared<Channel>(options.capacity);
    Task task { std::move(lines), file.path, std::make_shared<std::string const>(std::move(header.name)), header.pid, options,
        input->m_channel };
    try {
        input->m_thread = std::thread(read_records, std::move(task));
    } catch (std::system_error const& e) {
        return Error(std::string("Failed to start reading log file: ") + e.what());
    }
    return input;
}

Input::~Input()
{
    if (m_channel)
        m_channel->close_receiver();
    if (m_thread.joinable())
        m_thread.join();
}

Input::Receive Input::try_receive(LogEntry& out)
{
    return m_channel->try_receive(out);
}

}
