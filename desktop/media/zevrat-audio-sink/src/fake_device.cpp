/*
 * Keeps the fake stream's state in the device, so that a test can script it beforehand and still
 * read it after the stream is gone. Building a stream stores its callbacks in the device,
 * `run_callback` and `raise_stream_error` call them, and the stream's destructor clears them.
 */
#include <zevrat/audio_sink/fake_device.hpp>

#include <zevrat/base/check.hpp>

namespace zevrat::audio_sink {

class FakeStream final : public OutputStream {
public:
    explicit FakeStream(std::shared_ptr<FakeDevice> device)
        : m_device(std::move(device))
    {
    }
    ~FakeStream() override
    {
        // Waits for a callback running on another thread. The callbacks run under this same lock,
        // so they must not destroy the stream themselves.
        std::lock_guard lock(m_device->m_mutex);
        m_device->stream_alive = false;
        m_device->started = false;
        m_device->m_data = nullptr;
        m_device->m_error = nullptr;
    }
    Result<void> start() override
    {
        if (m_device->fail_start)
            return Error("fake stream refused to start");
        m_device->started = true;
        ++m_device->starts;
        return {};
    }
    Result<void> pause() override
    {
        if (m_device->started)
            ++m_device->pauses;
        m_device->started = false;
        return {};
    }
    std::optional<double> latency() override { return m_device->latency; }
    std::uint64_t underflows() override { return m_device->underflows; }

private:
    std::shared_ptr<FakeDevice> m_device;
};

Result<std::vector<ConfigRange>> FakeDevice::supported_output_configs()
{
    ++listings;
    // Failed listings count too, and as the count is at least 1 here, the default of 0 fails none.
    if (listings == fail_listing_at)
        return Error("fake listing failed");
    return ranges;
}

Result<std::unique_ptr<OutputStream>> FakeDevice::build_output_stream(
    StreamConfig const& config, SampleFormat format, DataCallback data, ErrorCallback error)
{
    if (fail_build)
        return Error("fake stream could not be built");
    std::lock_guard lock(m_mutex);
    ZV_CHECK(!stream_alive);
    built_config = config;
    built_format = format;
    m_data = std::move(data);
    m_error = std::move(error);
    stream_alive = true;
    // `shared_from_this` needs the device to be owned by a `shared_ptr`; the stream then keeps it
    // alive.
    return std::unique_ptr<OutputStream>(std::make_unique<FakeStream>(shared_from_this()));
}

void FakeDevice::run_callback(OutputBuffer const& buffer)
{
    std::lock_guard lock(m_mutex);
    ZV_CHECK(stream_alive && started);
    m_data(buffer);
}

void FakeDevice::raise_stream_error(std::string const& message)
{
    std::lock_guard lock(m_mutex);
    ZV_CHECK(stream_alive);
    m_error(message);
}

}
