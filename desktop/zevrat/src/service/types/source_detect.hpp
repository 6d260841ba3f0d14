/*
 * Declares what a source_detect service reports: a list of capture sources with their kind, status
 * and supported configurations. Data flows one way, from the service, since the type for the
 * opposite direction has no values. The list travels whole inside SourcesUpdated, and each entry
 * is built from small variants that have their own Describe specialisation. Those variants mix
 * bare names and single-key objects, so a reader must accept both forms.
 */
#pragma once

// The messages of the `source_detect` service.

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::service {

namespace source_kind {
    struct Camera {
        bool operator==(Camera const&) const = default;
    };
    struct Microphone {
        bool operator==(Microphone const&) const = default;
    };
    // Windows and whole screens share this alternative and differ only by the flag, so testing the
    // alternative alone does not tell them apart.
    struct Screen {
        bool is_window { false };
        bool operator==(Screen const&) const = default;
    };
}

// The capture back-end's kind of a source (externally tagged, unlike the
// store's type of the same name).
struct SourceKind : std::variant<source_kind::Camera, source_kind::Microphone, source_kind::Screen> {
    using variant::variant;
};

namespace source_status {
    struct Connected {
        bool operator==(Connected const&) const = default;
    };
    struct Disconnected {
        bool operator==(Disconnected const&) const = default;
    };
}

// The default is Connected, the first alternative; code that fills in a SourceMetadata has to set
// Disconnected itself.
struct SourceStatus : std::variant<source_status::Connected, source_status::Disconnected> {
    using variant::variant;
};

namespace supported_configuration {
    // The resolution is signed here but unsigned in PlaybackArgs, so a conversion between the two
    // needs a range check for negative values.
    struct Camera {
        std::pair<std::int32_t, std::int32_t> resolution;
        float framerate { 0 };
        bool operator==(Camera const&) const = default;
    };
}

struct SupportedSourceConfiguration : std::variant<supported_configuration::Camera> {
    using variant::variant;
};

// Equality covers the name, status and authorization as well as the id, so comparing whole entries
// detects a changed source; to find the same source again, compare ids.
struct SourceMetadata {
    std::string id;
    std::string name;
    SourceKind kind;
    SourceStatus status;
    bool authorized { false };
    // May be empty, and comparison depends on order: the same configurations listed differently
    // make the entries unequal.
    std::vector<SupportedSourceConfiguration> supported_configurations;
    bool operator==(SourceMetadata const&) const = default;
};

struct SourceDetectArgs {
    bool operator==(SourceDetectArgs const&) const = default;
};

// An enumeration without variants: no value exists, so nothing is ever sent
// to a `source_detect` service and every payload it receives fails to read.
struct SourceDetectMainMessage {
    SourceDetectMainMessage() = delete;
};

namespace source_detect_message {
    // An empty list is a valid message and differs from sending no message at all.
    struct SourcesUpdated {
        std::vector<SourceMetadata> sources;
        bool operator==(SourcesUpdated const&) const = default;
    };
}

struct SourceDetectServiceMessage : std::variant<source_detect_message::SourcesUpdated> {
    using variant::variant;
};

}

namespace zevrat::json {

template<> struct Describe<service::SourceKind> {
    // A camera is the string "Camera", while a window is {"Screen":{"is_window":true}}.
    static constexpr auto def = external("SourceKind", unit<service::source_kind::Camera>("Camera"),
        unit<service::source_kind::Microphone>("Microphone"),
        with_fields<service::source_kind::Screen>(
            "Screen", "", field("is_window", &service::source_kind::Screen::is_window)));
};

template<> struct Describe<service::SourceStatus> {
    static constexpr auto def = external("SourceStatus", unit<service::source_status::Connected>("Connected"),
        unit<service::source_status::Disconnected>("Disconnected"));
};

template<> struct Describe<service::SupportedSourceConfiguration> {
    using Camera = service::supported_configuration::Camera;
    // The tag is written even though there is one alternative, so the fields sit one level down,
    // under "Camera".
    static constexpr auto def = external("SupportedSourceConfiguration",
        with_fields<Camera>(
            "Camera", "", field("resolution", &Camera::resolution), field("framerate", &Camera::framerate)));
};

template<> struct Describe<service::SourceMetadata> {
    using T = service::SourceMetadata;
    static constexpr auto def = record("SourceMetadata", field("id", &T::id), field("name", &T::name),
        field("kind", &T::kind), field("status", &T::status), field("authorized", &T::authorized),
        field("supported_configurations", &T::supported_configurations));
};

template<> struct Describe<service::SourceDetectArgs> {
    static constexpr auto def = record("SourceDetectArgs");
};

template<> struct Describe<service::SourceDetectServiceMessage> {
    // With holds, the array follows the tag directly: an update without sources is
    // {"SourcesUpdated":[]}.
    static constexpr auto def = external("SourceDetectServiceMessage",
        holds("SourcesUpdated", &service::source_detect_message::SourcesUpdated::sources));
};

}
