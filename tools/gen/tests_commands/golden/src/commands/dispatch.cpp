// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#include "commands/kind_runtime.hpp"
#include "commands/shards.hpp"

#include <cstring>

namespace zevrat::store::commands {

namespace json = ::zevrat::json;

std::array<std::string_view, command_kind_count> const COMMAND_KIND_NAMES { "exit", "player.update", "request.context_menu.show", "request.account.authorize" };
std::array<std::string_view, command_kind_count> const COMMAND_KIND_VARIANT_NAMES { "Exit", "PlayerUpdate", "RequestContextMenuShow", "RequestAccountAuthorize" };

std::optional<std::uint8_t> find_command_kind(std::string_view name)
{
    char const* p = name.data();
    switch (name.size()) {
    case 4:
        if (std::memcmp(p, "exit", 4) == 0)
            return 0;
        return std::nullopt;
    case 13:
        if (std::memcmp(p, "player.update", 13) == 0)
            return 1;
        return std::nullopt;
    case 25:
        if (std::memcmp(p, "request.context_menu.show", 25) == 0)
            return 2;
        if (std::memcmp(p, "request.account.authorize", 25) == 0)
            return 3;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

namespace {

void* copy_payload(std::size_t index, void const* p)
{
    switch (index) {
    case 1:
        return new CommandKind::PlayerUpdate(*static_cast<CommandKind::PlayerUpdate const*>(p));
    case 2:
        return new CommandKind::RequestContextMenuShow(*static_cast<CommandKind::RequestContextMenuShow const*>(p));
    case 3:
        return new CommandKind::RequestAccountAuthorize(*static_cast<CommandKind::RequestAccountAuthorize const*>(p));
    default:
        return nullptr;
    }
}

void destroy_payload(std::size_t index, void* p)
{
    switch (index) {
    case 1:
        delete static_cast<CommandKind::PlayerUpdate*>(p);
        return;
    case 2:
        delete static_cast<CommandKind::RequestContextMenuShow*>(p);
        return;
    case 3:
        delete static_cast<CommandKind::RequestAccountAuthorize*>(p);
        return;
    default:
        return;
    }
}

bool equal_payloads(std::size_t index, void const* a, void const* b)
{
    switch (index) {
    case 1:
        return *static_cast<CommandKind::PlayerUpdate const*>(a) == *static_cast<CommandKind::PlayerUpdate const*>(b);
    case 2:
        return *static_cast<CommandKind::RequestContextMenuShow const*>(a) == *static_cast<CommandKind::RequestContextMenuShow const*>(b);
    case 3:
        return *static_cast<CommandKind::RequestAccountAuthorize const*>(a) == *static_cast<CommandKind::RequestAccountAuthorize const*>(b);
    default:
        return true;
    }
}

}

CommandKind::CommandKind()
    : CommandKind(CommandKind::Exit {})
{
}

CommandKind::CommandKind(CommandKind const& other)
    : m_index(other.m_index)
    , m_payload(other.m_payload ? copy_payload(other.m_index, other.m_payload) : nullptr)
{
}

CommandKind::CommandKind(CommandKind&& other) noexcept
    : m_index(other.m_index)
    , m_payload(std::exchange(other.m_payload, nullptr))
{
    // A moved-from command is left as a kind without fields, so it stays valid.
    other.m_index = 0;
}

CommandKind& CommandKind::operator=(CommandKind const& other)
{
    if (this != &other) {
        CommandKind copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CommandKind& CommandKind::operator=(CommandKind&& other) noexcept
{
    if (this != &other) {
        if (m_payload)
            destroy_payload(m_index, m_payload);
        m_index = other.m_index;
        m_payload = std::exchange(other.m_payload, nullptr);
        other.m_index = 0;
    }
    return *this;
}

CommandKind::~CommandKind()
{
    if (m_payload)
        destroy_payload(m_index, m_payload);
}

std::string_view CommandKind::name() const { return COMMAND_KIND_NAMES[m_index]; }
std::string_view CommandKind::variant_name() const { return COMMAND_KIND_VARIANT_NAMES[m_index]; }

bool CommandKind::operator==(CommandKind const& other) const
{
    if (m_index != other.m_index)
        return false;
    if (!m_payload)
        return true;
    return equal_payloads(m_index, m_payload, other.m_payload);
}

namespace generated {

bool read_body(std::size_t index, json::ValueSource& body, CommandKind& out)
{
    switch (index / kinds_per_shard) {
    case 0:
        return read_body_0(index, body, out);
    case 1:
        return read_body_1(index, body, out);
    case 2:
        return read_body_2(index, body, out);
    case 3:
        return read_body_3(index, body, out);
    case 4:
        return read_body_4(index, body, out);
    case 5:
        return read_body_5(index, body, out);
    default:
        return false;
    }
}

void write_kind(json::TextSink& sink, CommandKind const& kind)
{
    switch (kind.index() / kinds_per_shard) {
    case 0:
        return write_0(sink, kind);
    case 1:
        return write_1(sink, kind);
    case 2:
        return write_2(sink, kind);
    case 3:
        return write_3(sink, kind);
    case 4:
        return write_4(sink, kind);
    case 5:
        return write_5(sink, kind);
    default:
        return;
    }
}

void write_kind(json::ValueSink& sink, CommandKind const& kind)
{
    switch (kind.index() / kinds_per_shard) {
    case 0:
        return write_0(sink, kind);
    case 1:
        return write_1(sink, kind);
    case 2:
        return write_2(sink, kind);
    case 3:
        return write_3(sink, kind);
    case 4:
        return write_4(sink, kind);
    case 5:
        return write_5(sink, kind);
    default:
        return;
    }
}

void debug_kind(json::DebugWriter& sink, CommandKind const& kind)
{
    switch (kind.index() / kinds_per_shard) {
    case 0:
        return debug_0(sink, kind);
    case 1:
        return debug_1(sink, kind);
    case 2:
        return debug_2(sink, kind);
    case 3:
        return debug_3(sink, kind);
    case 4:
        return debug_4(sink, kind);
    case 5:
        return debug_5(sink, kind);
    default:
        return;
    }
}

}

IPCMessage::IPCMessage(IPC v)
    : value(std::in_place_type<IPC>, std::move(v))
{
}
IPCMessage::IPCMessage(IPCMessage const&) = default;
IPCMessage::IPCMessage(IPCMessage&&) noexcept(std::is_nothrow_move_constructible_v<Value>) = default;
IPCMessage& IPCMessage::operator=(IPCMessage const&) = default;
IPCMessage& IPCMessage::operator=(IPCMessage&&) noexcept(std::is_nothrow_move_assignable_v<Value>) = default;
IPCMessage::~IPCMessage() = default;
bool IPCMessage::operator==(IPCMessage const& other) const { return value == other.value; }

}
