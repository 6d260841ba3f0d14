/*
 * Stands in for a sound device: a thread asks the data callback for audio at the pace of real
 * playback and throws it away. The thread is made by the first `start`, sleeps while paused, and
 * ends in the stream's destructor. `m_mutex` guards the two flags, and `m_wake` tells the thread
 * that they changed.
 */
#include <zevrat/audio_sink/device.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zevrat::audio_sink {

namespace {

    // Pulls from the callback in 10 ms blocks, each at the moment a real
    // device would have played the one before.
    class NullStream final : public OutputStream {
    public:
        NullStream(StreamConfig config, SampleFormat format, DataCallback data)
            : m_config(config)
            , m_format(format)
            , m_data(std::move(data))
        {
        }
        ~NullStream() override
        {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_wake.notify_all();
            // A stream that was never started has no thread to join. Otherwise the join makes sure
            // that no callback runs once the stream is gone.
            if (m_thread.joinable())
                m_thread.join();
        }

        Result<void> start() override
        {
            {
                std::lock_guard lock(m_mutex);
                m_paused = false;
            }
            m_wake.notify_all();
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
            return {};
        }

        Result<void> pause() override
        {
            std::lock_guard lock(m_mutex);
            m_paused = true;
            return {};
        }

    private:
        void run()
        {
            using namespace std::chrono;
            // At 48000 Hz in stereo F32 this gives 480 frames, 960 values and 3840 bytes a block.
            std::size_t const frames = m_config.rate / 100;
            std::size_t const count = frames * m_config.channels;
            std::vector<std::byte> buffer(count * bytes_per_sample(m_format));
            auto due = steady_clock::now();
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                if (m_paused) {
                    m_wake.wait(lock, [this] { return m_stop || !m_paused; });
                    // Without a new start time, the thread would make up for the whole pause with
                    // a burst of blocks.
                    due = steady_clock::now();
                    continue;
                }
                // The callback runs unlocked, so that `pause` and the destructor need not wait for
                // it to take the mutex.
                lock.unlock();
                m_data({ m_format, buffer.data(), count });
                lock.lock();
                // Counted from the last due time, not from now, so the time the callback takes
                // does not add up: after 3 ms of work the wait is 7 ms, and after 12 ms the next
                // block follows at once.
                due += milliseconds(10);
                m_wake.wait_until(lock, due, [this] { return m_stop; });
            }
        }

        StreamConfig m_config;
        SampleFormat m_format;
        DataCallback m_data;
        std::mutex m_mutex;
        std::condition_variable m_wake;
        bool m_stop { false };
        bool m_paused { false };
        std::thread m_thread;
    };

    class NullDevice final : public OutputDevice {
    public:
        std::string name() const override { return "null"; }
        Result<std::vector<ConfigRange>> supported_output_configs() override
        {
            return std::vector<ConfigRange> { { 2, 48000, 48000, SampleFormat::F32 } };
        }
        Result<std::unique_ptr<OutputStream>> build_output_stream(
            StreamConfig const& config, SampleFormat format, DataCallback data, ErrorCallback) override
        {
            // Below 100 Hz a 10 ms block would hold no whole frame.
            if (config.channels == 0 || config.rate < 100)
                return Error("The null device needs at least one channel and 100 Hz");
            return std::unique_ptr<OutputStream>(std::make_unique<NullStream>(config, format, std::move(data)));
        }
    };

    class NullHost final : public Host {
    public:
        std::shared_ptr<OutputDevice> default_output_device() override { return std::make_shared<NullDevice>(); }
    };

}

std::shared_ptr<Host> null_host()
{
    return std::make_shared<NullHost>();
}

}
