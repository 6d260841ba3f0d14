/*
 * Pushes the files of a running take to the disk at a fixed interval, then checks and syncs them
 * one last time at its end. `watch` opens the files and starts a thread on `Shared::run`; both
 * `finish` and the destructor end that loop through `Shared::stop`. What the loop finds is only
 * logged, so the failures `finish` returns come from its own last pass.
 */
#include "service/services/local_capture/record/take_files.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/written_file.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

namespace zevrat::service::services::local_capture::record {

namespace {
    constexpr char const* files_target = "zevrat::service::services::local_capture::record";

    struct Watched {
        std::string source;
        platform::WrittenFile file;
    };
}

struct TakeFiles::Shared {
    std::vector<Watched> files; // set before the thread starts, then only read
    std::chrono::milliseconds interval {};
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by `mutex`; once set it stays set, so a second `stop` (from the destructor after
    // `finish`) changes nothing.
    bool stopping = false;
    std::set<std::string> failed_told; // paths whose failed sync was logged; thread only

    void stop()
    {
        std::lock_guard lock(mutex);
        stopping = true;
        wake.notify_all();
    }

    // Syncs every file until told to stop; a failure is logged once per file.
    void run()
    {
        std::unique_lock lock(mutex);
        // The wait gives false when the interval runs out, which starts a pass, and true once
        // stopping. The flag is tested before waiting, so a stop that came before the thread got
        // here is not missed.
        while (!wake.wait_for(lock, interval, [&] { return stopping; })) {
            // Syncing can take long on a slow disk; holding the lock meanwhile would block `stop`.
            // A stop during a pass takes effect when the pass is over.
            lock.unlock();
            for (auto const& watched : files) {
                auto synced = watched.file.sync();
                if (!synced && failed_told.insert(watched.file.path().string()).second)
                    ZV_ERROR(files_target, "Failed to sync the recording of source {}: {}", watched.source,
                        synced.error().to_string());
            }
            lock.lock();
        }
    }
};

std::string disk_gone_text(std::filesystem::path const& path)
{
    return "The recording's disk went away: " + path.string() + " is no longer there";
}

TakeFiles::TakeFiles(std::shared_ptr<Shared> shared, std::optional<WorkerThread> thread)
    : m_shared(std::move(shared))
    , m_thread(std::move(thread))
{
}

TakeFiles::~TakeFiles()
{
    if (m_shared)
        m_shared->stop();
}

std::unique_ptr<TakeFiles> TakeFiles::watch(std::vector<File> files, std::chrono::milliseconds interval)
{
    auto shared = std::make_shared<Shared>();
    shared->interval = interval;
    for (auto& file : files) {
        auto opened = platform::WrittenFile::open(file.path);
        if (!opened) {
            // Costs only this file its syncing; the others are still watched.
            ZV_WARN(files_target, "Recording of source {} is not synced: {}", file.source, opened.error().to_string());
            continue;
        }
        shared->files.push_back({ std::move(file.source), std::move(opened).value() });
    }
    std::optional<WorkerThread> thread;
    if (!shared->files.empty()) {
        // The thread keeps what it syncs: a take dropped unfinished lets it
        // end by itself.
        auto started = WorkerThread::start("recording-sync", [shared]() -> Result<void> {
            shared->run();
            return {};
        });
        if (started)
            thread.emplace(std::move(started).value());
        else
            ZV_ERROR(files_target, "Recording files are not synced: {}", started.error().to_string());
    }
    return std::unique_ptr<TakeFiles>(new TakeFiles(std::move(shared), std::move(thread)));
}

asio::awaitable<std::vector<std::pair<std::string, Error>>> TakeFiles::finish()
{
    auto shared = m_shared;
    shared->stop();
    // The join keeps the thread's last pass from overlapping the one below. Without a thread that
    // pass still runs, over whatever files were opened.
    if (m_thread)
        (void)co_await m_thread->join();
    std::vector<std::pair<std::string, Error>> failures;
    auto last = [&] {
        for (auto const& watched : shared->files) {
            // Checked before syncing, and a missing file skips the sync, so each file adds at most
            // one failure.
            if (!watched.file.still_at_path()) {
                failures.emplace_back(watched.source, Error(disk_gone_text(watched.file.path())));
                continue;
            }
            auto synced = watched.file.sync();
            if (!synced)
                failures.emplace_back(watched.source, std::move(synced).error());
        }
    };
    // Run on the blocking pool so that a slow disk does not hold up the executor. The references
    // `last` captures stay valid because this coroutine is suspended until it is done.
    co_await rt::spawn_blocking(std::move(last));
    co_return failures;
}

}
