/*
 * Declares the playback service's arguments and two message sets, one for each direction. Each set
 * is a std::variant over small structs, so a receiver finds out which message it has from the
 * alternative held. The Describe specialisations at the end tie each struct member to its JSON
 * name. Adding a message therefore takes three matching edits: the struct, the variant's
 * alternative list and the Describe entry. The nested namespaces keep these structs apart from the
 * equally named ones of the player service.
 */
#pragma once

// The messages of the `playback` service. The store values they carry keep
// the store's own JSON forms. Reading or writing `PlaybackMainMessage`
// instantiates the codecs of the whole store tree: only its `PayloadCodec`
// (compiled once, in store_payloads.cpp) may do that.

#include <zevrat/sample/sample.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/json.hpp>
#include <zevrat/store/store.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::service {

struct PlaybackArgs {
    std::string project_id;
    std::pair<std::uint32_t, std::uint32_t> resolution; // width, height
    store::PlaybackQuality quality {};
    bool operator==(PlaybackArgs const&) const = default;
};

namespace playback_main {
    struct Play {
        bool operator==(Play const&) const = default;
    };
    struct Pause {
        bool operator==(Pause const&) const = default;
    };
    // The defaulted comparison works on the double itself, so a message whose time is NaN is not
    // equal even to its own copy.
    struct Seek {
        double time { 0 };
        bool operator==(Seek const&) const = default;
    };
    struct SetParameter {
        std::string key;
        std::string value;
        bool operator==(SetParameter const&) const = default;
    };
    // The store is held by value: copying this message copies the whole snapshot, and the variant
    // below is at least this large even when it holds a Play.
    struct StoreSnapshot {
        store::Store snapshot {};
        bool operator==(StoreSnapshot const&) const = default;
    };
    // Records keep their order and duplicates, and two patches are equal only if their records
    // match one by one in the same order.
    struct StorePatch {
        std::vector<store::GenericPatchRecord> records;
        bool operator==(StorePatch const&) const = default;
    };
}

// A default-constructed message holds the first alternative, Play. Moving another struct to the
// front changes that default as well as the index of the alternatives.
struct PlaybackMainMessage : std::variant<playback_main::Play, playback_main::Pause, playback_main::Seek,
                                 playback_main::SetParameter, playback_main::StoreSnapshot, playback_main::StorePatch> {
    using variant::variant;
};

namespace playback_service {
    struct VideoPacket {
        sample::VideoSamplePacket packet;
        bool operator==(VideoPacket const&) const = default;
    };
    // There is no operator== here: a defaulted one would compare metadata by pointer address, not
    // by contents. As a result PlaybackServiceMessage cannot be compared with == either.
    struct UpdatePlayback {
        store::PlaybackStatus status {};
        double time { 0 };
        double duration { 0 };
        // Shared so one value can go into several messages without a copy.
        std::optional<std::shared_ptr<store::VideoMetadata const>> metadata;
    };
}

struct PlaybackServiceMessage : std::variant<playback_service::VideoPacket, playback_service::UpdatePlayback> {
    using variant::variant;
};

}

namespace zevrat::json {

template<> struct Describe<service::PlaybackArgs> {
    using T = service::PlaybackArgs;
    // The JSON names are separate strings, so renaming a C++ member leaves the wire form alone,
    // while changing a string breaks peers that still use the old one.
    static constexpr auto def = record("PlaybackArgs", field("project_id", &T::project_id),
        field("resolution", &T::resolution), field("quality", &T::quality));
};

template<> struct Describe<service::PlaybackMainMessage> {
    using Seek = service::playback_main::Seek;
    using Set = service::playback_main::SetParameter;
    using Snapshot = service::playback_main::StoreSnapshot;
    using Patch = service::playback_main::StorePatch;
    // Alternatives without fields travel as their bare name, "Pause", and the others as a
    // single-key object: a seek to 2.5 is {"Seek":{"time":2.5}}.
    static constexpr auto def = external("PlaybackMainMessage", unit<service::playback_main::Play>("Play"),
        unit<service::playback_main::Pause>("Pause"), with_fields<Seek>("Seek", "", field("time", &Seek::time)),
        with_fields<Set>("SetParameter", "", field("key", &Set::key), field("value", &Set::value)),
        with_fields<Snapshot>("StoreSnapshot", "", field("snapshot", &Snapshot::snapshot)),
        with_fields<Patch>("StorePatch", "", field("records", &Patch::records)));
};

template<> struct Describe<service::PlaybackServiceMessage> {
    using Video = service::playback_service::VideoPacket;
    using Update = service::playback_service::UpdatePlayback;
    // The metadata member has two layers: an empty optional is a different state from a set
    // optional that holds a null pointer.
    static constexpr auto def
        = external("PlaybackServiceMessage", with_fields<Video>("VideoPacket", "", field("packet", &Video::packet)),
            with_fields<Update>("UpdatePlayback", "", field("status", &Update::status), field("time", &Update::time),
                field("duration", &Update::duration), field("metadata", &Update::metadata)));
};

}
