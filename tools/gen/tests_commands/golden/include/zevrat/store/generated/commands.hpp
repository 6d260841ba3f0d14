// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

#include <zevrat/json/describe.hpp>
#include <zevrat/json/value.hpp>
#include <zevrat/store/generated/types.hpp>
#include <zevrat/store_core/box.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::store::commands {

class CommandKind;
struct GenericCommand;
struct IPCMessage;

inline constexpr std::size_t command_kind_count = 4;

// One record per command kind, in the order of the command list. `kind_index`
// is the kind's position; a kind without fields holds no payload.
namespace variants::CommandKind {

struct Exit {
    using Owner = ::zevrat::store::commands::CommandKind;
    static constexpr std::uint8_t kind_index = 0;
    static constexpr bool has_fields = false;
    bool operator==(Exit const&) const = default;
};
struct PlayerUpdate {
    double time {};
    ::zevrat::store::PlayerStatus status {};
    using Owner = ::zevrat::store::commands::CommandKind;
    static constexpr std::uint8_t kind_index = 1;
    static constexpr bool has_fields = true;
    bool operator==(PlayerUpdate const&) const = default;
};
struct RequestContextMenuShow {
    ::zevrat::store::Menu menu {};
    using Owner = ::zevrat::store::commands::CommandKind;
    static constexpr std::uint8_t kind_index = 2;
    static constexpr bool has_fields = true;
    bool operator==(RequestContextMenuShow const&) const = default;
};
struct RequestAccountAuthorize {
    std::string token {};
    using Owner = ::zevrat::store::commands::CommandKind;
    static constexpr std::uint8_t kind_index = 3;
    static constexpr bool has_fields = true;
    bool operator==(RequestAccountAuthorize const&) const = default;
};

}

// The command itself: one of the command kinds above, held by its index and a
// payload of the kind's record. Copying, comparing and destroying go through one
// switch over the index in a single source file, so that users of commands do
// not each instantiate a visit over every kind. Plain value semantics: a copy
// is deep, equality compares kind and fields.
class CommandKind {
public:
    using Exit = variants::CommandKind::Exit;
    using PlayerUpdate = variants::CommandKind::PlayerUpdate;
    using RequestContextMenuShow = variants::CommandKind::RequestContextMenuShow;
    using RequestAccountAuthorize = variants::CommandKind::RequestAccountAuthorize;

    static constexpr std::size_t count = command_kind_count;

    // The first kind with default fields, like a default std::variant.
    CommandKind();
    template<typename V>
    requires std::is_same_v<typename V::Owner, CommandKind> CommandKind(V value)
        : m_index(V::kind_index)
    {
        if constexpr (V::has_fields)
            m_payload = new V(std::move(value));
    }
    CommandKind(CommandKind const&);
    CommandKind(CommandKind&&) noexcept;
    CommandKind& operator=(CommandKind const&);
    CommandKind& operator=(CommandKind&&) noexcept;
    ~CommandKind();

    // The kind's position in the command list (its CommandKindIndex).
    std::size_t index() const { return m_index; }
    // The dotted name, the `kind` tag of the JSON form ("project.timeline.cut_range").
    std::string_view name() const;
    // The variant name ("ProjectTimelineCutRange").
    std::string_view variant_name() const;

    template<typename V>
    bool is() const { return m_index == V::kind_index; }
    template<typename V>
    V const* get_if() const
    {
        if (m_index != V::kind_index)
            return nullptr;
        if constexpr (V::has_fields)
            return static_cast<V const*>(m_payload);
        else
            return &unit_value<V>;
    }
    template<typename V>
    V* get_if()
    {
        if (m_index != V::kind_index)
            return nullptr;
        if constexpr (V::has_fields)
            return static_cast<V*>(m_payload);
        else
            return &unit_value<V>;
    }

    bool operator==(CommandKind const&) const;

    // The payload of a kind with fields (null for a kind without), for the
    // generated per-kind code.
    void const* payload() const { return m_payload; }

private:
    // Kinds without fields carry nothing; one shared, empty value stands for them.
    template<typename V>
    static inline V unit_value {};

    std::uint8_t m_index = 0;
    void* m_payload = nullptr;
};

struct GenericCommand {
    ::zevrat::store::commands::CommandKind kind {};
    std::optional<::zevrat::store::Scope> scope {};
    bool operator==(GenericCommand const&) const = default;
};

namespace variants::IPCMessage {
struct IPC {
    ::zevrat::json::Value message {};
    bool operator==(IPC const&) const = default;
};
}

struct IPCMessage {
    using IPC = variants::IPCMessage::IPC;

    using Value = std::variant<IPC>;
    Value value;

    IPCMessage() = default;
    IPCMessage(IPC v);
    // Defined in the generated sources (variant_wrapper_members), so that
    // code using the type does not compile the variant's constructors,
    // copies, moves and comparison again.
    IPCMessage(IPCMessage const&);
    IPCMessage(IPCMessage&&) noexcept(std::is_nothrow_move_constructible_v<Value>);
    IPCMessage& operator=(IPCMessage const&);
    IPCMessage& operator=(IPCMessage&&) noexcept(std::is_nothrow_move_assignable_v<Value>);
    ~IPCMessage();

    template<typename V>
    bool is() const { return std::holds_alternative<V>(value); }
    template<typename V>
    V const* get_if() const { return std::get_if<V>(&value); }
    template<typename V>
    V* get_if() { return std::get_if<V>(&value); }
    std::size_t index() const { return value.index(); }
    bool operator==(IPCMessage const&) const;
};

}

// The state tree holds commands (menus, notification actions) under the
// store's own names.
namespace zevrat::store {

using commands::CommandKind;
using commands::GenericCommand;

}

namespace zevrat::json {

// The command codecs are defined once, in zevrat-store's command sources, for
// the JSON runtime's sources (TextReader, ValueSource) and sinks (TextSink,
// ValueSink): the store's codecs and other types that hold commands call them
// without compiling the command kinds again.
template<> struct Codec<store::commands::CommandKind> {
    template<typename Src> static bool read(Src& s, store::commands::CommandKind& out);
    template<typename Sink> static void write(Sink& k, store::commands::CommandKind const& v);
    static void debug(DebugWriter& d, store::commands::CommandKind const& v);
};

template<> struct Codec<store::commands::GenericCommand> {
    template<typename Src> static bool read(Src& s, store::commands::GenericCommand& out);
    template<typename Sink> static void write(Sink& k, store::commands::GenericCommand const& v);
    static void debug(DebugWriter& d, store::commands::GenericCommand const& v);
};

}
