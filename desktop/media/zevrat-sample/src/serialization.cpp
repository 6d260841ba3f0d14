/*
 * Turns samples into packets and packets back into samples, carrying the data either as bytes
 * inside the packet or as a reference to a pooled shared buffer. On the way out, a sample that can
 * name a shared buffer is sent by reference, and otherwise its data is copied. On the way in, a
 * reference is opened through the consumer pool, and the resulting sample holds the view for as
 * long as it lives. Video planes are checked against the format and the payload before a sample is
 * built, because the accessors slice the payload without checking again.
 */
#include <zevrat/sample/serialization.hpp>

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <cstring>

namespace zevrat::sample {

namespace {

    Result<void> check_plane_count(VideoSampleFormat const& format, std::size_t planes)
    {
        // Readers pick planes by position, so an NV12 frame with one plane is refused here instead
        // of failing when the second is asked for.
        if (planes != plane_count(format))
            return Error(fmt::format("A {} frame has {} planes, not {}", format_name(format), plane_count(format), planes));
        return {};
    }

    Result<void> check_planes_fit(std::vector<VideoSamplePacketSharedDataPlane> const& planes, std::size_t payload)
    {
        // The sum is made in 64 bits because both parts are 32-bit numbers from the packet and
        // could wrap. A plane may end exactly at the payload's end: 8 bytes at offset 8 fit in 16,
        // while 9 do not.
        for (auto const& plane : planes)
            if (std::uint64_t(plane.offset) + plane.size > payload)
                return Error(fmt::format("A plane of {} bytes at offset {} passes the shared buffer of {} bytes",
                    plane.size, plane.offset, payload));
        return {};
    }

    // The view of a packet's buffer, or the refusal with whether the pool
    // has logged it.
    struct OpenedView {
        Result<std::unique_ptr<shared_pool::SharedBufferView>> view;
        bool logged { false };
    };
    // Folds three outcomes into two. An error from the pool is passed on as not logged, a missing
    // view becomes "Shared buffer not found" with the pool's own logged flag, and otherwise the
    // view is handed over.
    OpenedView open_view(SharedBufferRef const& reference, shared_pool::ConsumerPool const& pool)
    {
        auto opened = pool.open_logged(reference);
        if (opened.is_error())
            return { std::move(opened).error() };
        if (!opened->view)
            return { Error("Shared buffer not found"), opened->logged };
        return { std::move(opened->view) };
    }

    // A received frame. The view is null for an owned packet and set for a shared one, and the
    // accessors rely on that pairing, which video::receive sets up.
    class PacketVideoSample final : public VideoSample {
    public:
        PacketVideoSample(VideoSamplePacket packet, std::unique_ptr<shared_pool::SharedBufferView> view)
            : m_packet(std::move(packet))
            , m_view(std::move(view))
        {
        }
        std::uint32_t width() const override { return m_packet.width; }
        std::uint32_t height() const override { return m_packet.height; }
        Time time() const override { return m_packet.time; }
        VideoSampleView view() const override
        {
            if (auto const* owned = std::get_if<video_data::Owned>(&m_packet.data)) {
                VideoSampleView v { owned->format, {} };
                // These spans point into the packet's own vectors, so they last only as long as
                // the sample.
                for (auto const& plane : owned->planes)
                    v.planes.push_back({ std::as_bytes(std::span(plane.data)), plane.bytes_per_row });
                return v;
            }
            auto const& shared = std::get<video_data::Shared>(m_packet.data);
            VideoSampleView v { shared.format, {} };
            auto payload = m_view->data();
            // The offsets were checked against this payload before construction, which subspan
            // needs, since it does no range check of its own.
            for (auto const& plane : shared.planes)
                v.planes.push_back({ payload.subspan(plane.offset, plane.size), plane.bytes_per_row });
            return v;
        }
        std::optional<VideoSampleSharedData> shared() const override
        {
            // Owned data has no buffer to name, so to_packet will copy the bytes of such a sample.
            if (!m_view)
                return std::nullopt;
            auto const& shared = std::get<video_data::Shared>(m_packet.data);
            return VideoSampleSharedData { m_view->reference(), shared.planes, shared.format };
        }

    private:
        VideoSamplePacket m_packet;
        std::unique_ptr<shared_pool::SharedBufferView> m_view; // holds the consumer lock
    };

    // A received audio chunk, with the same pairing of view and packet data as the video one. The
    // sample count is the figure the packet states, while the length of the values comes from the
    // data itself.
    class PacketAudioSample final : public AudioSample {
    public:
        PacketAudioSample(AudioSamplePacket packet, std::unique_ptr<shared_pool::SharedBufferView> view)
            : m_packet(std::move(packet))
            , m_view(std::move(view))
        {
        }
        std::uint32_t sample_rate() const override { return m_packet.sample_rate; }
        AudioSampleChannelLayout channel_layout() const override { return m_packet.channel_layout; }
        Time time() const override { return m_packet.time; }
        std::uint64_t samples() const override { return m_packet.samples; }
        std::span<float const> values() const override
        {
            if (!m_view)
                return std::get<audio_data::Owned>(m_packet.data).samples;
            // The payload starts 4 bytes into a page-aligned mapping, so it is
            // aligned for floats.
            auto payload = m_view->data();
            // The division drops trailing bytes that do not make a whole float: a payload of 3842
            // bytes gives 960 values and leaves 2 bytes unread.
            return { reinterpret_cast<float const*>(payload.data()), payload.size() / sizeof(float) };
        }
        std::optional<SharedBufferRef> shared_ref() const override
        {
            if (!m_view)
                return std::nullopt;
            return m_view->reference();
        }

    private:
        AudioSamplePacket m_packet;
        std::unique_ptr<shared_pool::SharedBufferView> m_view;
    };

    // A frame on the producing side. It owns the buffer itself instead of a consumer's view, and
    // it always has a reference to give, so to_packet never copies its pixels.
    class SharedVideoSample final : public VideoSample {
    public:
        SharedVideoSample(std::uint32_t width, std::uint32_t height, Time time, VideoSampleFormat format,
            std::vector<VideoSamplePacketSharedDataPlane> planes, std::unique_ptr<shared_pool::SharedBuffer> buffer)
            : m_width(width)
            , m_height(height)
            , m_time(time)
            , m_format(format)
            , m_planes(std::move(planes))
            , m_buffer(std::move(buffer))
        {
        }
        std::uint32_t width() const override { return m_width; }
        std::uint32_t height() const override { return m_height; }
        Time time() const override { return m_time; }
        VideoSampleView view() const override
        {
            VideoSampleView v { m_format, {} };
            // The planes must already lie within the buffer: into_shared lays them out itself, and
            // over_shared_buffer checks them.
            for (auto const& plane : m_planes)
                v.planes.push_back({ m_buffer->data().subspan(plane.offset, plane.size), plane.bytes_per_row });
            return v;
        }
        std::optional<VideoSampleSharedData> shared() const override
        {
            return VideoSampleSharedData { m_buffer->reference(), m_planes, m_format };
        }

    private:
        std::uint32_t m_width;
        std::uint32_t m_height;
        Time m_time;
        VideoSampleFormat m_format;
        std::vector<VideoSamplePacketSharedDataPlane> m_planes;
        std::unique_ptr<shared_pool::SharedBuffer> m_buffer; // given back to its pool with the sample
    };

}

VideoSamplePacket video::to_packet(VideoSample const& sample)
{
    VideoSamplePacket packet { sample.width(), sample.height(), sample.time(), {} };
    // Asked before the view, so that a shared frame is sent without its bytes being touched. A
    // received shared frame therefore goes out again under the same reference.
    if (auto shared = sample.shared()) {
        packet.data = video_data::Shared { shared->format, std::move(shared->shared_ref), std::move(shared->planes) };
        return packet;
    }
    auto v = sample.view();
    video_data::Owned owned { v.format, {} };
    for (auto const& plane : v.planes) {
        // The bytes are copied because the packet may outlive the sample that the view points
        // into.
        auto const* bytes = reinterpret_cast<std::uint8_t const*>(plane.data.data());
        owned.planes.push_back({ { bytes, bytes + plane.data.size() }, plane.bytes_per_row });
    }
    packet.data = std::move(owned);
    return packet;
}

AudioSamplePacket audio::to_packet(AudioSample const& sample)
{
    AudioSamplePacket packet { sample.sample_rate(), sample.channel_layout(), sample.format(), sample.time(),
        sample.samples(), {} };
    // By reference where there is one, as for video; otherwise the floats are copied into the
    // packet.
    if (auto reference = sample.shared_ref())
        packet.data = audio_data::Shared { std::move(*reference) };
    else {
        auto values = sample.values();
        packet.data = audio_data::Owned { { values.begin(), values.end() } };
    }
    return packet;
}

Result<VideoSamplePtr> video::from_packet(VideoSamplePacket packet, shared_pool::ConsumerPool const& pool)
{
    // Drops the flag that tells whether the pool has logged a failure. A caller that logs errors
    // itself should use receive, so as not to report one twice.
    return receive(std::move(packet), pool).sample;
}

Received<VideoSamplePtr> video::receive(VideoSamplePacket packet, shared_pool::ConsumerPool const& pool)
{
    // Points into the packet, so it must not be used once the packet has been moved into the
    // sample below.
    if (auto const* owned = std::get_if<video_data::Owned>(&packet.data)) {
        if (auto fits = check_plane_count(owned->format, owned->planes.size()); fits.is_error())
            return { std::move(fits).error() };
        ZV_WARN("zevrat_sample::video::serialization", "Using inefficient owned data deserialization");
        // The null view marks the sample as one that reads from the packet's own bytes.
        return { VideoSamplePtr(std::make_shared<PacketVideoSample>(std::move(packet), nullptr)) };
    }
    auto const& shared = std::get<video_data::Shared>(packet.data);
    // Checked before the buffer is opened, so a frame with the wrong number of planes never takes
    // hold of it.
    if (auto fits = check_plane_count(shared.format, shared.planes.size()); fits.is_error())
        return { std::move(fits).error() };
    auto opened = open_view(shared.shared_ref, pool);
    if (opened.view.is_error())
        return { std::move(opened.view).error(), opened.logged };
    auto view = std::move(opened.view).value();
    // Planes come from another process: one that passes the payload would
    // have us read outside the mapping.
    if (auto fits = check_planes_fit(shared.planes, view->data().size()); fits.is_error())
        return { std::move(fits).error() };
    // The packet moves only here, since the checks above still read the planes through a reference
    // into it.
    return { VideoSamplePtr(std::make_shared<PacketVideoSample>(std::move(packet), std::move(view))) };
}

Result<AudioSamplePtr> audio::from_packet(AudioSamplePacket packet, shared_pool::ConsumerPool const& pool)
{
    return receive(std::move(packet), pool).sample;
}

Received<AudioSamplePtr> audio::receive(AudioSamplePacket packet, shared_pool::ConsumerPool const& pool)
{
    // Owned audio needs no pool and no further check; its values are read from the packet itself.
    if (std::holds_alternative<audio_data::Owned>(packet.data)) {
        ZV_WARN("zevrat_sample::audio::serialization", "Using inefficient owned data deserialization");
        return { AudioSamplePtr(std::make_shared<PacketAudioSample>(std::move(packet), nullptr)) };
    }
    auto opened = open_view(std::get<audio_data::Shared>(packet.data).buffer, pool);
    if (opened.view.is_error())
        return { std::move(opened.view).error(), opened.logged };
    return { AudioSamplePtr(std::make_shared<PacketAudioSample>(std::move(packet), std::move(opened.view).value())) };
}

Result<VideoSamplePtr> video::into_shared(VideoSamplePtr sample, shared_pool::ProducerPool const& pool)
{
    // Returns the same pointer, so repeated calls cost no allocation or copy. This also holds for
    // a retimed wrapper around a shared frame.
    if (sample->shared())
        return sample;
    auto v = sample->view();
    // The planes are packed back to back in one buffer. Planes of 8 and 4 bytes need 12, with the
    // first at offset 0 and the second at 8. Each keeps its bytes_per_row, so row padding is
    // copied along with the pixels.
    std::uint64_t total = 0;
    for (auto const& plane : v.planes)
        total += plane.data.size();
    ZV_TRY(auto buffer, pool.allocate(total));
    std::vector<VideoSamplePacketSharedDataPlane> planes;
    std::uint64_t offset = 0;
    for (auto const& plane : v.planes) {
        std::memcpy(buffer->data_mut().data() + offset, plane.data.data(), plane.data.size());
        planes.push_back({ static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(plane.data.size()),
            plane.bytes_per_row });
        offset += plane.data.size();
    }
    return VideoSamplePtr(std::make_shared<SharedVideoSample>(
        sample->width(), sample->height(), sample->time(), v.format, std::move(planes), std::move(buffer)));
}

Result<VideoSamplePtr> video::over_shared_buffer(std::uint32_t width, std::uint32_t height, Time time,
    VideoSampleFormat format, std::vector<VideoSamplePacketSharedDataPlane> planes,
    std::unique_ptr<shared_pool::SharedBuffer> buffer)
{
    // Wraps a buffer that the caller has already filled, keeping the given offsets and copying
    // nothing. The buffer is taken by value, so a refusal by either check destroys it as well and
    // the caller cannot try again with it.
    ZV_TRY_VOID(check_plane_count(format, planes.size()));
    ZV_TRY_VOID(check_planes_fit(planes, buffer->data().size()));
    return VideoSamplePtr(
        std::make_shared<SharedVideoSample>(width, height, time, format, std::move(planes), std::move(buffer)));
}

}
