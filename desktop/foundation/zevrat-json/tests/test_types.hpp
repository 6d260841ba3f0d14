/*
 * Pairs plain C++ structs with Describe specialisations that state their JSON form. Each
 * specialisation holds a constexpr def, built from a name and, where there are members to map,
 * pointers to them. Sum types derive from std::variant, and their def lists one entry per
 * alternative. Types nested in others, such as Clip inside Holder, are described once on their
 * own. Equality is memberwise or comes from std::variant, so whole values can be compared after a
 * round trip.
 */
#pragma once

// Small hand-written types that exercise every declaration form.

#include <zevrat/json/json.hpp>

namespace test_types {

using namespace zevrat::json;

struct Time {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    // The defaulted comparison is also needed by types that contain this one: Holder's own
    // defaulted operator== would be deleted if Time or Clip had none.
    bool operator==(Time const&) const = default;
};

struct Clip {
    std::string id;
    std::string media;
    double start_offset = 0;
    // An optional member whose field entry carries no Presence flag, in contrast to the members of
    // TakePatch.
    std::optional<double> duration;
    bool operator==(Clip const&) const = default;
};

// A record without members. Any two values are equal, so a comparison tells nothing beyond the
// fact that reading succeeded.
struct WizardDialog {
    bool operator==(WizardDialog const&) const = default;
};

struct Recording {
    bool operator==(Recording const&) const = default;
};
struct Ready {
    bool operator==(Ready const&) const = default;
};
struct Recovering {
    double progress = 0;
    bool operator==(Recovering const&) const = default;
};
struct Failed {
    std::string error;
    bool operator==(Failed const&) const = default;
};
// Deriving, instead of using an alias, gives a distinct type on which Describe can be specialised.
// The inherited constructors let an alternative convert directly, as in MediaStatus(Failed { "x"
// }), and a default-constructed value holds Recording. Comparison looks at the active alternative
// first, so the empty Recording and Ready still differ.
struct MediaStatus : std::variant<Recording, Ready, Recovering, Failed> {
    using variant::variant;
};

struct RootScope {
    bool operator==(RootScope const&) const = default;
};
struct ClipScope {
    std::string clip_id;
    std::string project_id;
    bool operator==(ClipScope const&) const = default;
};
// Unlike the alternatives of MediaStatus, both of these have a Describe of their own, which the
// wraps entries build on.
struct Scope : std::variant<RootScope, ClipScope> {
    using variant::variant;
};

// A struct variant with required and optional fields, for the map and
// sequence forms after a tag.
struct Camera {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double framerate = 0;
    bool operator==(Camera const&) const = default;
};
struct ScreenConfig {
    std::optional<std::int32_t> region;
    bool operator==(ScreenConfig const&) const = default;
};
struct SourceConfiguration : std::variant<Camera, ScreenConfig> {
    using variant::variant;
};

struct SharedBufferRef {
    std::string scope;
    std::uint64_t size = 0;
    std::uint32_t index = 0;
    std::uint64_t version = 0;
    bool operator==(SharedBufferRef const&) const = default;
};

struct RequestOpenProject {
    std::string project_path;
    bool operator==(RequestOpenProject const&) const = default;
};
struct RequestOpenDeepLink {
    std::string deep_link;
    bool operator==(RequestOpenDeepLink const&) const = default;
};
struct IpcExternalMessage : std::variant<RequestOpenProject, RequestOpenDeepLink> {
    using variant::variant;
};

struct Owned {
    std::vector<float> samples;
    bool operator==(Owned const&) const = default;
};
// Holds a described record where Owned holds a plain list, so one sum type covers both kinds of
// content.
struct Shared {
    SharedBufferRef buffer;
    bool operator==(Shared const&) const = default;
};
struct AudioData : std::variant<Owned, Shared> {
    using variant::variant;
};

struct Register {
    std::uint32_t id = 0;
    bool operator==(Register const&) const = default;
};
struct ReadyMessage {
    bool operator==(ReadyMessage const&) const = default;
};
// Carries arbitrary JSON. Its equality ends in Value::operator==, so a payload of 1 does not equal
// one of 1.0.
struct Payload {
    Value value;
    bool operator==(Payload const&) const = default;
};
struct StartRecording {
    std::vector<std::string> ids;
    std::uint32_t count = 0;
    bool operator==(StartRecording const&) const = default;
};
struct ServiceMessage : std::variant<Register, ReadyMessage, Payload, StartRecording> {
    using variant::variant;
};

// Empty struct, not a std::variant, because a variant without alternatives cannot be instantiated.
// It has no operator== either, so values of it cannot be compared.
struct NoVariants { };

// A container of the collection kinds: list, id map, pair, option of a record.
struct Holder {
    std::vector<std::string> sources;
    IdMap<Clip> clips;
    // The default constructor of std::pair zeroes both halves, so no initialiser is needed here.
    std::pair<std::uint32_t, std::uint32_t> resolution;
    std::optional<Time> time;
    bool operator==(Holder const&) const = default;
};

// A patch record: every key defaulted.
struct TakePatch {
    std::optional<std::string> name;
    Nullable<double> ended_at;
    // Nests three levels: a list of pairs whose second half is a described record.
    std::vector<std::pair<std::uint32_t, Clip>> clips_linsert;
    std::vector<std::uint32_t> clips_lremove;
    bool operator==(TakePatch const&) const = default;
};

// A command-like envelope: a required tagged value and optional u32s.
struct Envelope {
    MediaStatus kind;
    std::optional<std::uint32_t> transaction;
    std::optional<std::uint32_t> interaction;
    bool operator==(Envelope const&) const = default;
};

// A vector may be declared with the still incomplete Node as its element; a direct Node member
// could not. An empty children list ends the recursion.
struct Node {
    std::vector<Node> children;
    bool operator==(Node const&) const = default;
};

// A recursive tagged type: each level is read from a remainder of its own.
struct Tree;
struct Leaf {
    bool operator==(Leaf const&) const = default;
};
struct Branch {
    // Tree is only declared at this point, which a vector member permits. Its full definition must
    // follow before the vector's members are used.
    std::vector<Tree> children;
    bool operator==(Branch const&) const = default;
};
struct Tree : std::variant<Leaf, Branch> {
    using variant::variant;
};

struct LSeq {
    std::string value;
    bool operator==(LSeq const&) const = default;
};

}

// Specialisations have to stand in a namespace that encloses zevrat::json, so they come after
// test_types is closed. They must also be seen before anything uses Describe for the type. A
// static constexpr member is implicitly inline, so several test sources can include this header.
// The key strings are separate from the member names: renaming a member leaves its JSON key alone.
template<> struct zevrat::json::Describe<test_types::Time> {
    static constexpr auto def
        = record("Time", field("value", &test_types::Time::value), field("timescale", &test_types::Time::timescale));
};

template<> struct zevrat::json::Describe<test_types::Clip> {
    static constexpr auto def
        = record("Clip", field("id", &test_types::Clip::id), field("media", &test_types::Clip::media),
            field("start_offset", &test_types::Clip::start_offset), field("duration", &test_types::Clip::duration));
};

template<> struct zevrat::json::Describe<test_types::WizardDialog> {
    static constexpr auto def = record("WizardDialog");
};

// The tag need not match the C++ name: Failed goes by "Error". Recording and Ready have no member
// pointer from which a type could be deduced, so unit is given the type explicitly.
template<> struct zevrat::json::Describe<test_types::MediaStatus> {
    static constexpr auto def
        = tagged("MediaStatus", "kind", unit<test_types::Recording>("Recording"), unit<test_types::Ready>("Ready"),
            with_fields<test_types::Recovering>("Recovering", "", field("progress", &test_types::Recovering::progress)),
            with_fields<test_types::Failed>("Error", "", field("error", &test_types::Failed::error)));
};

template<> struct zevrat::json::Describe<test_types::RootScope> {
    static constexpr auto def = record("RootScope");
};

template<> struct zevrat::json::Describe<test_types::ClipScope> {
    static constexpr auto def = record("ClipScope", field("clip_id", &test_types::ClipScope::clip_id),
        field("project_id", &test_types::ClipScope::project_id));
};

// No fields are listed here. They come from the records of RootScope and ClipScope, so those two
// must be described as well.
template<> struct zevrat::json::Describe<test_types::Scope> {
    static constexpr auto def
        = tagged("Scope", "kind", wraps<test_types::RootScope>("Root"), wraps<test_types::ClipScope>("Clip"));
};

// The alternatives' fields are spelled out in place, so Camera and ScreenConfig need no Describe
// of their own.
template<> struct zevrat::json::Describe<test_types::SourceConfiguration> {
    static constexpr auto def = tagged("SourceConfiguration", "kind",
        with_fields<test_types::Camera>("Camera", "", field("width", &test_types::Camera::width),
            field("height", &test_types::Camera::height), field("framerate", &test_types::Camera::framerate)),
        with_fields<test_types::ScreenConfig>("Screen", "", field("region", &test_types::ScreenConfig::region)));
};

template<> struct zevrat::json::Describe<test_types::SharedBufferRef> {
    static constexpr auto def = record("SharedBufferRef", field("scope", &test_types::SharedBufferRef::scope),
        field("size", &test_types::SharedBufferRef::size), field("index", &test_types::SharedBufferRef::index),
        field("version", &test_types::SharedBufferRef::version));
};

template<> struct zevrat::json::Describe<test_types::IpcExternalMessage> {
    static constexpr auto def = external("IpcExternalMessage",
        with_fields<test_types::RequestOpenProject>(
            "RequestOpenProject", "", field("project_path", &test_types::RequestOpenProject::project_path)),
        with_fields<test_types::RequestOpenDeepLink>(
            "RequestOpenDeepLink", "", field("deep_link", &test_types::RequestOpenDeepLink::deep_link)));
};

// Each holds entry points at the single member that carries the content and gives no key for it.
// The described name, "AudioSamplePacketData", differs from the struct's name, which matters to
// text that quotes it.
template<> struct zevrat::json::Describe<test_types::AudioData> {
    static constexpr auto def = external("AudioSamplePacketData", holds("Owned", &test_types::Owned::samples),
        holds("Shared", &test_types::Shared::buffer));
};

// Mixes three forms in one type: holds for a single member, unit for no content, positional for
// several members in order. The fields of StartRecording are named "0" and "1" after their places,
// so their order here is part of the format.
template<> struct zevrat::json::Describe<test_types::ServiceMessage> {
    static constexpr auto def = external("ServiceIpcMessage", holds("Register", &test_types::Register::id),
        unit<test_types::ReadyMessage>("Ready"), holds("Payload", &test_types::Payload::value),
        positional<test_types::StartRecording>("StartRecording", "", field("0", &test_types::StartRecording::ids),
            field("1", &test_types::StartRecording::count)));
};

// No alternatives are listed, so there is no tag that a reader could match.
template<> struct zevrat::json::Describe<test_types::NoVariants> {
    static constexpr auto def = external("SourceDetectMainMessage");
};

template<> struct zevrat::json::Describe<test_types::Holder> {
    static constexpr auto def
        = record("Holder", field("sources", &test_types::Holder::sources), field("clips", &test_types::Holder::clips),
            field("resolution", &test_types::Holder::resolution), field("time", &test_types::Holder::time));
};

// All four keys carry Presence::Defaulted, the two lists included, so an empty object is a valid
// patch.
template<> struct zevrat::json::Describe<test_types::TakePatch> {
    static constexpr auto def = record("TakePatch", field("name", &test_types::TakePatch::name, Presence::Defaulted),
        field("ended_at", &test_types::TakePatch::ended_at, Presence::Defaulted),
        field("clips_linsert", &test_types::TakePatch::clips_linsert, Presence::Defaulted),
        field("clips_lremove", &test_types::TakePatch::clips_lremove, Presence::Defaulted));
};

// Names one member and no key, so the struct stands for its string alone.
template<> struct zevrat::json::Describe<test_types::LSeq> {
    static constexpr auto def = newtype("LSeq", &test_types::LSeq::value);
};

template<> struct zevrat::json::Describe<test_types::Envelope> {
    static constexpr auto def = record("Envelope", field("kind", &test_types::Envelope::kind),
        field("transaction", &test_types::Envelope::transaction),
        field("interaction", &test_types::Envelope::interaction));
};

// The children are Nodes again, so reading or writing one comes back to this same description at
// each level.
template<> struct zevrat::json::Describe<test_types::Node> {
    static constexpr auto def = record("Node", field("children", &test_types::Node::children));
};

template<> struct zevrat::json::Describe<test_types::Tree> {
    static constexpr auto def = tagged("Tree", "kind", unit<test_types::Leaf>("Leaf"),
        with_fields<test_types::Branch>("Branch", "", field("children", &test_types::Branch::children)));
};
