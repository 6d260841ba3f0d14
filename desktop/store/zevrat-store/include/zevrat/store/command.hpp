#pragma once

// UI commands: the command envelope `GenericCommand`, the 207 command kinds
// (`CommandKind`, one record per kind, generated from
// desktop/store/schema/commands.schema), their JSON forms, names and debug
// text. The state tree holds the same type in its menus and notification
// actions; `zevrat::store::GenericCommand` and `zevrat::store::CommandKind`
// name it there.
//
// JSON. A command is the object {"kind": <command kind>, "scope", "transaction",
// "interaction", "source_window"}, or the array of those five. The command kind
// is itself tagged by `kind` with its dotted name ({"kind": "project.name.update",
// "name": "Intro"}, or ["project.name.update", "Intro"]); on the buffered road
// the tag may also be the kind's index. Readers return the command or the
// first error met, with the JSON runtime's message texts; nothing of a failed
// read is kept. Nesting (menus inside commands inside menus) is bounded by the
// JSON runtime's depth budget. Store values that hold commands read and write
// them through the same codecs.
//
// Every function here is free of shared state and may be called from any
// thread.

#include <zevrat/store/generated/commands.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/json/value.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::store::commands {

// The dotted names and the variant names of the command kinds, in index order.
extern std::array<std::string_view, command_kind_count> const COMMAND_KIND_NAMES;
extern std::array<std::string_view, command_kind_count> const COMMAND_KIND_VARIANT_NAMES;

// The position of a dotted name: exact bytes, case-sensitive, no trimming.
// Allocates nothing.
std::optional<std::uint8_t> find_command_kind(std::string_view name);

// A command kind's position, as the command reader identifies it.
struct CommandKindIndex {
    std::uint8_t value = 0;

    // Fails with the unknown-variant message listing every name in order.
    static Result<CommandKindIndex> from_name(std::string_view name);
    // Fails with the invalid-value message "variant index 0 <= i < 207".
    static Result<CommandKindIndex> from_index(std::uint64_t index);
};

// Reading roads. `read_command_text` takes the page's JSON text in one pass
// (errors end with the line and column); `read_command` a parsed JSON value
// (the road of a command the page posts inside its message); the buffered
// road also takes kind indexes.
Result<GenericCommand> read_command_text(std::string_view text);
Result<GenericCommand> read_command(json::Value value);
Result<GenericCommand> read_command_buffered(json::Value value);
Result<CommandKind> read_command_kind_text(std::string_view text);

// Writers: compact text with keys in declaration order, or a JSON value whose
// keys are sorted ("interaction", "kind", "scope", "source_window",
// "transaction"). Absent optional fields are written as null.
std::string write_command_text(GenericCommand const&);
json::Value write_command_value(GenericCommand const&);
std::string write_command_kind_text(CommandKind const&);

// One-line (or, alternate, multi-line) developer text for logs:
// GenericCommand { kind: ProjectNameUpdate { name: "Intro" }, scope: None, ... }.
// Secrets (the login token of "request.account.authorize") print as "<redacted>".
std::string debug_text(GenericCommand const&);
std::string debug_text(CommandKind const&);
std::string debug_text_alternate(GenericCommand const&);

// Assembles envelopes for host components. A slot of `scope` and the ids is
// unset, set to nothing or set to a value; `build` copies, so a builder may be
// built again. Building without a kind fails with "`kind` must be initialized".
class GenericCommandBuilder {
public:
    GenericCommandBuilder& kind(CommandKind kind)
    {
        m_kind = std::move(kind);
        return *this;
    }
    GenericCommandBuilder& scope(std::optional<Scope> scope)
    {
        m_scope = std::move(scope);
        return *this;
    }
    GenericCommandBuilder& transaction(std::optional<std::uint32_t> id)
    {
        m_transaction = id;
        return *this;
    }
    GenericCommandBuilder& interaction(std::optional<std::uint32_t> id)
    {
        m_interaction = id;
        return *this;
    }
    GenericCommandBuilder& source_window(std::optional<std::uint32_t> id)
    {
        m_source_window = id;
        return *this;
    }

    Result<GenericCommand> build() const;

private:
    std::optional<CommandKind> m_kind;
    std::optional<Scope> m_scope;
    std::optional<std::uint32_t> m_transaction;
    std::optional<std::uint32_t> m_interaction;
    std::optional<std::uint32_t> m_source_window;
};

}
