/*
 * Declares the player service's arguments and its message sets, in the same pattern as the
 * playback messages: structs, a std::variant over them, then the JSON description. Where playback
 * works from a project and store state, this service is given a list of media, and its video
 * packets name the medium they belong to. A change to a struct has to be repeated in its Describe
 * entry, or the new member never reaches the peer.
 */
#pragma once

// The messages of the `player` service. The store values they carry
// (`MediaKind`, `PlayerStatus`) keep the store's own JSON forms.

#include <zevrat/sample/sample.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/json.hpp>
#include <zevrat/store/store.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::service {

struct PlayerMedia {
    std::string id;
    store::MediaKind kind {};
    // Leaving the offset out is a state of its own, not the same as 0; MediaUpdate has a plain
    // double and cannot express it.
    std::optional<double> start_offset;
    bool operator==(PlayerMedia const&) const = default;
};

// An empty list is a legal value, and nothing in the type keeps two entries from having the same
// id.
struct PlayerArgs {
    std::vector<PlayerMedia> medias;
    bool operator==(PlayerArgs const&) const = default;
};

namespace player_main {
    struct MediaUpdate {
        std::string id;
        // On POSIX systems a path is raw bytes and need not be UTF-8. PayloadCodec's encode then
        // returns an error, so the update is not sent in a damaged form.
        std::filesystem::path location;
        double start_offset { 0 };
        double duration { 0 };
        bool operator==(MediaUpdate const&) const = default;
    };
    struct Play {
        bool operator==(Play const&) const = default;
    };
    struct Pause {
        bool operator==(Pause const&) const = default;
    };
    struct Seek {
        double time { 0 };
        bool operator==(Seek const&) const = default;
    };
}

// The default value is a MediaUpdate with an empty id and zero times, not a Play as in
// PlaybackMainMessage, so build the wanted alternative explicitly.
struct PlayerMainMessage
    : std::variant<player_main::MediaUpdate, player_main::Play, player_main::Pause, player_main::Seek> {
    using variant::variant;
};

namespace player_service {
    struct VideoPacket {
        std::string media_id;
        sample::VideoSamplePacket packet;
        bool operator==(VideoPacket const&) const = default;
    };
    struct UpdatePlayer {
        store::PlayerStatus status {};
        double time { 0 };
        double duration { 0 };
        bool operator==(UpdatePlayer const&) const = default;
    };
}

// Both alternatives define operator==, so whole messages can be compared: std::variant checks the
// held alternative first, then its contents.
struct PlayerServiceMessage : std::variant<player_service::VideoPacket, player_service::UpdatePlayer> {
    using variant::variant;
};

}

namespace zevrat::json {

template<> struct Describe<service::PlayerMedia> {
    using T = service::PlayerMedia;
    static constexpr auto def
        = record("PlayerMedia", field("id", &T::id), field("kind", &T::kind), field("start_offset", &T::start_offset));
};

template<> struct Describe<service::PlayerArgs> {
    static constexpr auto def = record("PlayerArgs", field("medias", &service::PlayerArgs::medias));
};

template<> struct Describe<service::PlayerMainMessage> {
    using Update = service::player_main::MediaUpdate;
    // The order of entries follows the variant's alternatives. A media update nests its members
    // under the tag, as in {"MediaUpdate":{"id":"a", ...}}, while Play stays a bare string.
    static constexpr auto def = external("PlayerMainMessage",
        with_fields<Update>("MediaUpdate", "", field("id", &Update::id), field("location", &Update::location),
            field("start_offset", &Update::start_offset), field("duration", &Update::duration)),
        unit<service::player_main::Play>("Play"), unit<service::player_main::Pause>("Pause"),
        with_fields<service::player_main::Seek>("Seek", "", field("time", &service::player_main::Seek::time)));
};

template<> struct Describe<service::PlayerServiceMessage> {
    using Video = service::player_service::VideoPacket;
    using Update = service::player_service::UpdatePlayer;
    // The media_id stands beside the packet under the tag, so the packet's own JSON form needs no
    // knowledge of the media list.
    static constexpr auto def = external("PlayerServiceMessage",
        with_fields<Video>("VideoPacket", "", field("media_id", &Video::media_id), field("packet", &Video::packet)),
        with_fields<Update>("UpdatePlayer", "", field("status", &Update::status), field("time", &Update::time),
            field("duration", &Update::duration)));
};

}
