#pragma once

// Samples to packets and back. A packet carries a sample's metadata with
// either its bytes ("owned", the slow path: one JSON number per byte) or the
// reference of the shared-memory buffer that holds them ("shared"). Received
// shared packets are read in place through the caller's consumer pool; the
// sample made from one holds the buffer's consumer lock while it lives, and
// goes out again as the same reference. Any thread may call these.

#include <zevrat/sample/samples.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/shared_pool/producer.hpp>

namespace zevrat::sample {

// A received packet's sample, or the error `from_packet` gives. `logged`
// when the consumer pool has already logged that error's cause (the packet's
// shared buffer is gone: logged at doubling counts per slot), so a caller
// that logs its failures leaves this one out.
template<typename Sample> struct Received {
    Result<Sample> sample;
    bool logged { false };
};

namespace video {
    // Shared when the sample's planes lie in one buffer (no pixel is
    // touched), else owned with a copy of every plane, padding included.
    VideoSamplePacket to_packet(VideoSample const&);

    // The sample of a packet. Shared data fails with the pool's error, with
    // "Shared buffer not found" when the buffer is gone or its slot has been
    // reused, and when a plane lies outside the buffer; any packet fails
    // whose plane count does not fit its format. Owned data is logged as a
    // warning ("Using inefficient owned data deserialization").
    Result<VideoSamplePtr> from_packet(VideoSamplePacket packet, shared_pool::ConsumerPool const& pool);
    Received<VideoSamplePtr> receive(VideoSamplePacket packet, shared_pool::ConsumerPool const& pool);

    // The sample itself when its planes already lie in one buffer; else a
    // copy of its planes, back to back, in one buffer of `pool`.
    Result<VideoSamplePtr> into_shared(VideoSamplePtr sample, shared_pool::ProducerPool const& pool);

    // The sample whose planes the caller has written into `buffer` (offsets
    // into its payload); the buffer goes back to its pool with the sample.
    // A plane outside the payload, or a plane count that does not fit the
    // format, is an error.
    Result<VideoSamplePtr> over_shared_buffer(std::uint32_t width, std::uint32_t height, Time time,
        VideoSampleFormat format, std::vector<VideoSamplePacketSharedDataPlane> planes,
        std::unique_ptr<shared_pool::SharedBuffer> buffer);
}

namespace audio {
    AudioSamplePacket to_packet(AudioSample const&);

    // Shared data reads the buffer's whole payload as floats (remainder bytes
    // ignored); errors as for video.
    Result<AudioSamplePtr> from_packet(AudioSamplePacket packet, shared_pool::ConsumerPool const& pool);
    Received<AudioSamplePtr> receive(AudioSamplePacket packet, shared_pool::ConsumerPool const& pool);
}

}
