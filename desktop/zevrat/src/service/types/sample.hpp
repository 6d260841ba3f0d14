/*
 * Declares media samples as plain values that can be compared and turned into JSON. A video or
 * audio packet pairs a description of the sample with a data variant: Owned carries the bytes or
 * samples inside the message, Shared carries only a reference to a buffer held elsewhere. A reader
 * has to look at that variant before touching the data. The Describe specialisations follow in the
 * same order as the types and build on each other, from Time and SharedBufferRef up to the whole
 * packets.
 */
#pragma once

// The sample packets and the small capture types that travel inside service
// messages: media time, shared-buffer references, video and audio packets.

#include <zevrat/json/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::service {

// Equality is member by member, without reducing the fraction: 1 with timescale 2 is not equal to
// 2 with timescale 4. The default timescale is 0, so set it before dividing by it.
struct Time {
    std::int64_t value { 0 };
    std::int32_t timescale { 0 };
    bool operator==(Time const&) const = default;
};

// This only names a buffer and keeps nothing alive: copying or destroying the reference has no
// effect on the memory it describes. Two references that differ in version alone are unequal.
struct SharedBufferRef {
    std::string scope;
    json::Usize size;
    json::Usize index;
    std::uint32_t version { 0 };
    bool operator==(SharedBufferRef const&) const = default;
};

namespace video_format {
    struct BGRA {
        bool operator==(BGRA const&) const = default;
    };
    struct RGBA {
        bool operator==(RGBA const&) const = default;
    };
    struct NV12 {
        bool operator==(NV12 const&) const = default;
    };
}

// A default-constructed format is BGRA, the first alternative, so a format that was never set
// looks like a real one.
struct VideoSampleFormat : std::variant<video_format::BGRA, video_format::RGBA, video_format::NV12> {
    using variant::variant;
};

// Owns its bytes, so copying a packet copies each plane. With 4 bytes per pixel, a BGRA row 1920
// pixels wide holds 1920 * 4 = 7680 bytes; bytes_per_row can be larger when rows are padded, so
// step by it and not by the width.
struct VideoSamplePacketOwnedDataPlane {
    std::vector<std::uint8_t> data;
    std::uint32_t bytes_per_row { 0 };
    bool operator==(VideoSamplePacketOwnedDataPlane const&) const = default;
};

// Holds numbers only; the bytes are reached through the shared_ref of the enclosing Shared. Both
// offset and size are 32-bit, so neither can express 4 GiB or more.
struct VideoSamplePacketSharedDataPlane {
    std::uint32_t offset { 0 };
    std::uint32_t size { 0 };
    std::uint32_t bytes_per_row { 0 };
    bool operator==(VideoSamplePacketSharedDataPlane const&) const = default;
};

namespace video_data {
    struct Owned {
        VideoSampleFormat format;
        // A list, because formats differ in plane count: BGRA and RGBA are a single plane, while
        // NV12 has a luma plane and a second one with interleaved chroma.
        std::vector<VideoSamplePacketOwnedDataPlane> planes;
        bool operator==(Owned const&) const = default;
    };
    // One buffer reference serves all planes, and each plane says which part of it to use.
    struct Shared {
        VideoSampleFormat format;
        SharedBufferRef shared_ref;
        std::vector<VideoSamplePacketSharedDataPlane> planes;
        bool operator==(Shared const&) const = default;
    };
}

// Equality depends on the alternative too: an Owned and a Shared packet with the same picture are
// unequal.
struct VideoSamplePacketData : std::variant<video_data::Owned, video_data::Shared> {
    using variant::variant;
};

struct VideoSamplePacket {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    Time time;
    VideoSamplePacketData data;
    bool operator==(VideoSamplePacket const&) const = default;
};

namespace channel_layout {
    struct Mono {
        bool operator==(Mono const&) const = default;
    };
    struct Stereo {
        bool operator==(Stereo const&) const = default;
    };
    // The only layout that states its channel count; for Mono and Stereo the alternative itself
    // implies 1 and 2.
    struct Custom {
        std::uint32_t channels { 0 };
        bool operator==(Custom const&) const = default;
    };
}

struct AudioSampleChannelLayout : std::variant<channel_layout::Mono, channel_layout::Stereo, channel_layout::Custom> {
    using variant::variant;
};

struct PackedF32 {
    bool operator==(PackedF32 const&) const = default;
};

// The variant has one alternative, yet the format is still written as a tagged value, so a second
// format can be added without changing the form of the first.
struct AudioSampleFormat : std::variant<PackedF32> {
    using variant::variant;
};

namespace audio_data {
    struct Owned {
        // Compared float by float, so a single NaN sample makes two otherwise identical packets
        // unequal.
        std::vector<float> samples;
        bool operator==(Owned const&) const = default;
    };
    // Unlike the video form, this has no offset or plane list: the buffer reference is all that a
    // reader gets.
    struct Shared {
        SharedBufferRef buffer;
        bool operator==(Shared const&) const = default;
    };
}

struct AudioSamplePacketData : std::variant<audio_data::Owned, audio_data::Shared> {
    using variant::variant;
};

struct AudioSamplePacket {
    std::uint32_t sample_rate { 0 };
    AudioSampleChannelLayout channel_layout;
    AudioSampleFormat format;
    Time time;
    // Stated apart from the data because a Shared packet carries no sample vector whose length
    // could be taken.
    json::Usize samples;
    AudioSamplePacketData data;
    bool operator==(AudioSamplePacket const&) const = default;
};

}

namespace zevrat::json {

template<> struct Describe<service::Time> {
    static constexpr auto def
        = record("Time", field("value", &service::Time::value), field("timescale", &service::Time::timescale));
};

template<> struct Describe<service::SharedBufferRef> {
    using T = service::SharedBufferRef;
    static constexpr auto def = record("SharedBufferRef", field("scope", &T::scope), field("size", &T::size),
        field("index", &T::index), field("version", &T::version));
};

template<> struct Describe<service::VideoSampleFormat> {
    static constexpr auto def = external("VideoSampleFormat", unit<service::video_format::BGRA>("BGRA"),
        unit<service::video_format::RGBA>("RGBA"), unit<service::video_format::NV12>("NV12"));
};

template<> struct Describe<service::VideoSamplePacketOwnedDataPlane> {
    using T = service::VideoSamplePacketOwnedDataPlane;
    static constexpr auto def
        = record("VideoSamplePacketOwnedDataPlane", field("data", &T::data), field("bytes_per_row", &T::bytes_per_row));
};

template<> struct Describe<service::VideoSamplePacketSharedDataPlane> {
    using T = service::VideoSamplePacketSharedDataPlane;
    static constexpr auto def = record("VideoSamplePacketSharedDataPlane", field("offset", &T::offset),
        field("size", &T::size), field("bytes_per_row", &T::bytes_per_row));
};

template<> struct Describe<service::VideoSamplePacketData> {
    using Owned = service::video_data::Owned;
    using Shared = service::video_data::Shared;
    // Both alternatives repeat the format inside their own object, so a reader learns it only
    // after choosing between Owned and Shared.
    static constexpr auto def = external("VideoSamplePacketData",
        with_fields<Owned>("Owned", "", field("format", &Owned::format), field("planes", &Owned::planes)),
        with_fields<Shared>("Shared", "", field("format", &Shared::format), field("shared_ref", &Shared::shared_ref),
            field("planes", &Shared::planes)));
};

template<> struct Describe<service::VideoSamplePacket> {
    using T = service::VideoSamplePacket;
    static constexpr auto def = record("VideoSamplePacket", field("width", &T::width), field("height", &T::height),
        field("time", &T::time), field("data", &T::data));
};

template<> struct Describe<service::AudioSampleChannelLayout> {
    // Here holds puts the member straight under the tag, without its name: six channels are
    // {"Custom":6}, not {"Custom":{"channels":6}}.
    static constexpr auto def = external("AudioSampleChannelLayout", unit<service::channel_layout::Mono>("Mono"),
        unit<service::channel_layout::Stereo>("Stereo"), holds("Custom", &service::channel_layout::Custom::channels));
};

template<> struct Describe<service::AudioSampleFormat> {
    static constexpr auto def = external("AudioSampleFormat", unit<service::PackedF32>("PackedF32"));
};

template<> struct Describe<service::AudioSamplePacketData> {
    // The member names samples and buffer do not appear in the JSON: the float list or the buffer
    // reference follows the tag directly.
    static constexpr auto def = external("AudioSamplePacketData", holds("Owned", &service::audio_data::Owned::samples),
        holds("Shared", &service::audio_data::Shared::buffer));
};

template<> struct Describe<service::AudioSamplePacket> {
    using T = service::AudioSamplePacket;
    static constexpr auto def = record("AudioSamplePacket", field("sample_rate", &T::sample_rate),
        field("channel_layout", &T::channel_layout), field("format", &T::format), field("time", &T::time),
        field("samples", &T::samples), field("data", &T::data));
};

}
