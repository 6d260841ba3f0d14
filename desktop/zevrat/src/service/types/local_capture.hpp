/*
 * Defines the values exchanged with a capture process and, in the second half, how each is
 * described for JSON. The arguments choose the sources and the queueing, main messages then start,
 * stop, pause and resume a recording, and service messages carry back readiness, status, media
 * updates, preview packets and errors. Choices are structs derived from std::variant, so each is a
 * named type of its own that a Describe specialisation can be written for. The types hold data and
 * check nothing, so a change to a struct or a variant has to be matched in its description below.
 */
#pragma once

// The messages of the `local_capture` service. The store's
// `VideoEncoderKind` keeps the store's own JSON form.

#include <zevrat/sample/sample.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/json.hpp>
#include <zevrat/store/store.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::service {

// A rectangle in whole units. The origin is signed, so negative positions can be expressed, and a
// default region is all zeros.
struct ScreenCaptureRegion {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(ScreenCaptureRegion const&) const = default;
};

namespace source_configuration {
    struct Camera {
        // The pair does not name its halves, so both processes must agree on their order. It
        // starts as 0, 0.
        std::pair<std::int32_t, std::int32_t> resolution;
        float framerate { 0 };
        bool operator==(Camera const&) const = default;
    };
    struct Screen {
        // No region and a region of zeros are different values: an empty optional does not equal
        // one holding {0, 0, 0, 0}.
        std::optional<ScreenCaptureRegion> region;
        bool operator==(Screen const&) const = default;
    };
}

// The inherited constructors let a Camera or a Screen convert straight to this type. A
// default-made value holds the first alternative, a Camera with zero resolution and framerate, so
// the order of the alternatives matters.
struct LocalCaptureSourceConfiguration : std::variant<source_configuration::Camera, source_configuration::Screen> {
    using variant::variant;
};

struct LocalCaptureSourceSpecRequest {
    std::string source;
    // None is distinct from a Screen without a region. Nothing in the type ties the kind of
    // configuration to the source named above, so the sender has to pair them correctly.
    std::optional<LocalCaptureSourceConfiguration> configuration;
    bool operator==(LocalCaptureSourceSpecRequest const&) const = default;
};

namespace queue_configuration {
    struct HighQuality {
        // Declared even though the struct is empty: comparing two variants compares the values
        // they hold, which needs equality on every alternative. The other empty alternatives in
        // these messages declare it for the same reason.
        bool operator==(HighQuality const&) const = default;
    };
    struct Balanced {
        bool operator==(Balanced const&) const = default;
    };
    struct LowMemory {
        bool operator==(LowMemory const&) const = default;
    };
}

// HighQuality stands first and is therefore what a default-made LocalCaptureArgs asks for.
// Reordering the alternatives would change that default without any error.
struct LocalCaptureQueueConfiguration
    : std::variant<queue_configuration::HighQuality, queue_configuration::Balanced, queue_configuration::LowMemory> {
    using variant::variant;
};

// What the service is started with. By default it has no sources and both flags are off. Equality
// follows the order of `sources`, so the same sources listed differently compare unequal.
struct LocalCaptureArgs {
    std::vector<LocalCaptureSourceSpecRequest> sources;
    LocalCaptureQueueConfiguration queue_configuration;
    bool preserve_original_cursor { false };
    bool show_screen_capture_overlay { false };
    bool operator==(LocalCaptureArgs const&) const = default;
};

// Names the take a recording belongs to. The same type travels out in the recording options and
// back in MediaUpdates, so the receiver can match an update to its take by comparing the two.
struct LocalCaptureRecordingContext {
    std::string project_id;
    std::string scene_id;
    std::string take_id;
    bool operator==(LocalCaptureRecordingContext const&) const = default;
};

struct LocalCaptureRecordingOptions {
    LocalCaptureRecordingContext context;
    // Nothing in the types keeps the three maps in step: an id present in one may be missing from
    // another, so a reader has to look each one up on its own.
    json::IdMap<std::string> destination_ids;
    json::IdMap<std::filesystem::path> destination_paths;
    json::IdMap<std::filesystem::path> destination_cursor_tracking_paths;
    // The braces give a definite starting value, so default-made options can be compared and
    // written without reading an indeterminate one.
    store::VideoEncoderKind preferred_video_encoder {};
    bool operator==(LocalCaptureRecordingOptions const&) const = default;
};

// Offset and duration are separately optional, and none is not the same as 0: an update with a
// duration of 0.0 is unequal to one without a duration.
struct MediaUpdate {
    std::string source_id;
    std::string media_id;
    std::optional<double> offset;
    std::optional<double> duration;
    bool operator==(MediaUpdate const&) const = default;
};

namespace local_capture_main {
    // The one main message that carries data. Its sources are plain names, without the
    // configuration that the start-up arguments can give them.
    struct StartRecording {
        std::vector<std::string> sources;
        LocalCaptureRecordingOptions options;
        bool operator==(StartRecording const&) const = default;
    };
    // Like pause and resume, this names no recording or source, so the receiver can apply it only
    // to what it is recording itself.
    struct StopRecording {
        bool operator==(StopRecording const&) const = default;
    };
    struct PauseRecording {
        bool operator==(PauseRecording const&) const = default;
    };
    struct ResumeRecording {
        bool operator==(ResumeRecording const&) const = default;
    };
}

struct LocalCaptureMainMessage : std::variant<local_capture_main::StartRecording, local_capture_main::StopRecording,
                                     local_capture_main::PauseRecording, local_capture_main::ResumeRecording> {
    using variant::variant;
};

namespace capture_status {
    struct Initializing {
        bool operator==(Initializing const&) const = default;
    };
    struct Ready {
        bool operator==(Ready const&) const = default;
    };
    // Recording and Paused have the same field but stay separate alternatives: Recording at 5.0 is
    // unequal to Paused at 5.0, because the variant compares which alternative is held before the
    // value.
    struct Recording {
        double time { 0 };
        bool operator==(Recording const&) const = default;
    };
    struct Paused {
        double time { 0 };
        bool operator==(Paused const&) const = default;
    };
}

// A default-made status is Initializing, the first alternative. Only Recording and Paused carry a
// time, so a reader must check which alternative is held before asking for it.
struct LocalCaptureStatus : std::variant<capture_status::Initializing, capture_status::Ready, capture_status::Recording,
                                capture_status::Paused> {
    using variant::variant;
};

namespace capture_error {
    struct SourceNotFound {
        bool operator==(SourceNotFound const&) const = default;
    };
    struct InitializationSourceTimeout {
        bool operator==(InitializationSourceTimeout const&) const = default;
    };
    struct ReadySourcePacketTimeout {
        bool operator==(ReadySourcePacketTimeout const&) const = default;
    };
    struct MacSCKTimeout {
        bool operator==(MacSCKTimeout const&) const = default;
    };
    // Carries free text for a failure that none of the named alternatives covers. Those are
    // matched by type alone and have no text.
    struct Other {
        std::string message;
        bool operator==(Other const&) const = default;
    };
}

// A default-made error is SourceNotFound, not an empty state, so an ErrorPacket must have its
// error set explicitly.
struct LocalCaptureError
    : std::variant<capture_error::SourceNotFound, capture_error::InitializationSourceTimeout,
          capture_error::ReadySourcePacketTimeout, capture_error::MacSCKTimeout, capture_error::Other> {
    using variant::variant;
};

namespace local_capture_service {
    struct SourceReady {
        std::string source;
        bool operator==(SourceReady const&) const = default;
    };
    // One context covers the whole batch, so updates for two takes need two messages.
    struct MediaUpdates {
        LocalCaptureRecordingContext context;
        std::vector<MediaUpdate> updates;
        bool operator==(MediaUpdates const&) const = default;
    };
    struct StatusUpdate {
        LocalCaptureStatus status;
        bool operator==(StatusUpdate const&) const = default;
    };
    // Each packet names its source because the previews of all sources share one message type.
    // Equality compares the packet as well as the name.
    struct PreviewVideoPacket {
        std::string source;
        sample::VideoSamplePacket packet;
        bool operator==(PreviewVideoPacket const&) const = default;
    };
    struct PreviewAudioPacket {
        std::string source;
        sample::AudioSamplePacket packet;
        bool operator==(PreviewAudioPacket const&) const = default;
    };
    struct ErrorPacket {
        // Optional so that an error which belongs to no single source can still be sent.
        std::optional<std::string> source; // none reads as empty
        LocalCaptureError error;
        bool operator==(ErrorPacket const&) const = default;
    };
}

// The alternatives here and the cases in this type's description below form one list kept in two
// places: a new message needs an entry in both.
struct LocalCaptureServiceMessage
    : std::variant<local_capture_service::SourceReady, local_capture_service::MediaUpdates,
          local_capture_service::StatusUpdate, local_capture_service::PreviewVideoPacket,
          local_capture_service::PreviewAudioPacket, local_capture_service::ErrorPacket> {
    using variant::variant;
};

}

namespace zevrat::json {

// The specialisations stand in this namespace because Describe belongs to it, and inner types come
// before the types that contain them: a specialisation must be declared before anything uses it.
template<> struct Describe<service::ScreenCaptureRegion> {
    using T = service::ScreenCaptureRegion;
    // The strings are given apart from the member pointers, so renaming a member leaves its JSON
    // name alone, while changing a string affects both processes.
    static constexpr auto def = record("ScreenCaptureRegion", field("x", &T::x), field("y", &T::y),
        field("width", &T::width), field("height", &T::height));
};

template<> struct Describe<service::LocalCaptureSourceConfiguration> {
    using Camera = service::source_configuration::Camera;
    using Screen = service::source_configuration::Screen;
    static constexpr auto def = external("LocalCaptureSourceConfiguration",
        with_fields<Camera>(
            "Camera", "", field("resolution", &Camera::resolution), field("framerate", &Camera::framerate)),
        with_fields<Screen>("Screen", "", field("region", &Screen::region)));
};

template<> struct Describe<service::LocalCaptureSourceSpecRequest> {
    using T = service::LocalCaptureSourceSpecRequest;
    static constexpr auto def = record(
        "LocalCaptureSourceSpecRequest", field("source", &T::source), field("configuration", &T::configuration));
};

template<> struct Describe<service::LocalCaptureQueueConfiguration> {
    static constexpr auto def
        = external("LocalCaptureQueueConfiguration", unit<service::queue_configuration::HighQuality>("HighQuality"),
            unit<service::queue_configuration::Balanced>("Balanced"),
            unit<service::queue_configuration::LowMemory>("LowMemory"));
};

template<> struct Describe<service::LocalCaptureArgs> {
    using T = service::LocalCaptureArgs;
    static constexpr auto def = record("LocalCaptureArgs", field("sources", &T::sources),
        field("queue_configuration", &T::queue_configuration),
        field("preserve_original_cursor", &T::preserve_original_cursor),
        field("show_screen_capture_overlay", &T::show_screen_capture_overlay));
};

template<> struct Describe<service::LocalCaptureRecordingContext> {
    using T = service::LocalCaptureRecordingContext;
    static constexpr auto def = record("LocalCaptureRecordingContext", field("project_id", &T::project_id),
        field("scene_id", &T::scene_id), field("take_id", &T::take_id));
};

template<> struct Describe<service::LocalCaptureRecordingOptions> {
    using T = service::LocalCaptureRecordingOptions;
    static constexpr auto def = record("LocalCaptureRecordingOptions", field("context", &T::context),
        field("destination_ids", &T::destination_ids), field("destination_paths", &T::destination_paths),
        field("destination_cursor_tracking_paths", &T::destination_cursor_tracking_paths),
        field("preferred_video_encoder", &T::preferred_video_encoder));
};

template<> struct Describe<service::MediaUpdate> {
    using T = service::MediaUpdate;
    static constexpr auto def = record("MediaUpdate", field("source_id", &T::source_id),
        field("media_id", &T::media_id), field("offset", &T::offset), field("duration", &T::duration));
};

template<> struct Describe<service::LocalCaptureMainMessage> {
    using Start = service::local_capture_main::StartRecording;
    // The two parts of StartRecording go by position, 0 for the sources and 1 for the options, so
    // swapping these entries changes the message's form even though the struct stays the same.
    static constexpr auto def = external("LocalCaptureMainMessage",
        positional<Start>("StartRecording", "", field("0", &Start::sources), field("1", &Start::options)),
        unit<service::local_capture_main::StopRecording>("StopRecording"),
        unit<service::local_capture_main::PauseRecording>("PauseRecording"),
        unit<service::local_capture_main::ResumeRecording>("ResumeRecording"));
};

template<> struct Describe<service::LocalCaptureStatus> {
    using Recording = service::capture_status::Recording;
    using Paused = service::capture_status::Paused;
    static constexpr auto def = external("LocalCaptureStatus",
        unit<service::capture_status::Initializing>("Initializing"), unit<service::capture_status::Ready>("Ready"),
        with_fields<Recording>("Recording", "", field("time", &Recording::time)),
        with_fields<Paused>("Paused", "", field("time", &Paused::time)));
};

template<> struct Describe<service::LocalCaptureError> {
    // Other is described by its message member alone, without a field name for it, unlike the
    // cases elsewhere that list named fields.
    static constexpr auto def
        = external("LocalCaptureError", unit<service::capture_error::SourceNotFound>("SourceNotFound"),
            unit<service::capture_error::InitializationSourceTimeout>("InitializationSourceTimeout"),
            unit<service::capture_error::ReadySourcePacketTimeout>("ReadySourcePacketTimeout"),
            unit<service::capture_error::MacSCKTimeout>("MacSCKTimeout"),
            holds("Other", &service::capture_error::Other::message));
};

template<> struct Describe<service::LocalCaptureServiceMessage> {
    using SourceReady = service::local_capture_service::SourceReady;
    using MediaUpdates = service::local_capture_service::MediaUpdates;
    using StatusUpdate = service::local_capture_service::StatusUpdate;
    using Video = service::local_capture_service::PreviewVideoPacket;
    using Audio = service::local_capture_service::PreviewAudioPacket;
    using ErrorPacket = service::local_capture_service::ErrorPacket;
    // The case names are not always the C++ aliases: Video and Audio are short names local to this
    // specialisation, and the messages are called PreviewVideoPacket and PreviewAudioPacket.
    static constexpr auto def = external("LocalCaptureServiceMessage",
        with_fields<SourceReady>("SourceReady", "", field("source", &SourceReady::source)),
        with_fields<MediaUpdates>(
            "MediaUpdates", "", field("context", &MediaUpdates::context), field("updates", &MediaUpdates::updates)),
        with_fields<StatusUpdate>("StatusUpdate", "", field("status", &StatusUpdate::status)),
        with_fields<Video>("PreviewVideoPacket", "", field("source", &Video::source), field("packet", &Video::packet)),
        with_fields<Audio>("PreviewAudioPacket", "", field("source", &Audio::source), field("packet", &Audio::packet)),
        with_fields<ErrorPacket>(
            "ErrorPacket", "", field("source", &ErrorPacket::source), field("error", &ErrorPacket::error)));
};

}
