/*
 * Turns commands into JSON and debug text and back. The free functions are thin entry points into
 * the JSON runtime, which comes back to the Codec specialisations at the end. A command's outer
 * fields are described once, in envelope_fields, and its kind is read in two steps: the tag is
 * split off and looked up as an index, then the generated code for that index reads the remainder.
 * CommandKindIndex makes the same lookup available by name or number and refuses unknown ones.
 */
#include "commands/kind_runtime.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/store/generated/json.hpp>

namespace zevrat::store::commands {

namespace {

    namespace json = ::zevrat::json;

    // The tag table takes a plain function returning a position, with no room for an empty result,
    // so an unknown name becomes command_kind_count, one past the last valid index.
    std::size_t find_kind_position(std::string_view name)
    {
        auto index = find_command_kind(name);
        return index ? *index : command_kind_count;
    }

    // The kinds' tag as the JSON runtime's tag reader takes it, with the
    // generated name lookup.
    json::detail::TagTable const& kind_tag_table()
    {
        // Built on the first call and kept until the program ends, so the returned reference stays
        // valid.
        static json::detail::TagTable const table { "CommandKind", "kind", COMMAND_KIND_NAMES.data(),
            command_kind_count, &find_kind_position };
        return table;
    }

    // Pairs each JSON name with its member. Reading, writing and debug text all go through this
    // list, so a field added here appears in all three.
    constexpr auto envelope_fields = std::make_tuple(json::field("kind", &GenericCommand::kind),
        json::field("scope", &GenericCommand::scope), json::field("transaction", &GenericCommand::transaction),
        json::field("interaction", &GenericCommand::interaction),
        json::field("source_window", &GenericCommand::source_window));

    // The runtime's field templates take a type as their argument, so the list is handed over
    // through this wrapper.
    struct EnvelopeFields {
        static constexpr auto const& get() { return envelope_fields; }
    };

}

Result<CommandKindIndex> CommandKindIndex::from_name(std::string_view name)
{
    if (auto index = find_command_kind(name))
        return CommandKindIndex { *index };
    return Error(json::texts::unknown_variant_message(name, COMMAND_KIND_NAMES.data(), command_kind_count));
}

// The index arrives as 64 bits and is compared before it is narrowed to 8. Narrowed first, 256
// would turn into 0 and pass for a valid kind.
Result<CommandKindIndex> CommandKindIndex::from_index(std::uint64_t index)
{
    if (index < command_kind_count)
        return CommandKindIndex { static_cast<std::uint8_t>(index) };
    return Error(json::texts::invalid_value_message(
        json::texts::describe_u64(index), json::texts::variant_index_expectation(command_kind_count)));
}

Result<GenericCommand> read_command_text(std::string_view text)
{
    return json::from_text<GenericCommand>(text);
}

Result<GenericCommand> read_command(json::Value value)
{
    return json::from_value<GenericCommand>(std::move(value));
}

Result<GenericCommand> read_command_buffered(json::Value value)
{
    return json::from_buffered<GenericCommand>(std::move(value));
}

Result<CommandKind> read_command_kind_text(std::string_view text)
{
    return json::from_text<CommandKind>(text);
}

std::string write_command_text(GenericCommand const& command)
{
    return json::to_text(command);
}

json::Value write_command_value(GenericCommand const& command)
{
    return json::to_value(command);
}

std::string write_command_kind_text(CommandKind const& kind)
{
    return json::to_text(kind);
}

std::string debug_text(GenericCommand const& command)
{
    return json::debug_text(command);
}

std::string debug_text(CommandKind const& kind)
{
    return json::debug_text(kind);
}

std::string debug_text_alternate(GenericCommand const& command)
{
    return json::debug_text_alternate(command);
}

// The kind is the one field that must have been set; the rest are passed on as they stand. The
// builder is not changed, so it can build again.
Result<GenericCommand> GenericCommandBuilder::build() const
{
    if (!m_kind)
        return Error("`kind` must be initialized");
    return GenericCommand { *m_kind, m_scope, m_transaction, m_interaction, m_source_window };
}

}

namespace zevrat::json {

using store::commands::CommandKind;
using store::commands::GenericCommand;

template<typename Src> bool Codec<CommandKind>::read(Src& s, CommandKind& out)
{
    std::size_t index = 0;
    Value remainder;
    // Fills `index` and `remainder`, which the next step depends on; on failure neither is used.
    if (!detail::split_tag(s, store::commands::kind_tag_table(), index, remainder))
        return false;
    return detail::read_remainder(
        s, remainder, [&](ValueSource& body) { return store::commands::generated::read_body(index, body, out); });
}

// The generated write_kind has one overload for TextSink and one for ValueSink, so this template
// compiles for those two sinks.
template<typename Sink> void Codec<CommandKind>::write(Sink& k, CommandKind const& v)
{
    store::commands::generated::write_kind(k, v);
}

void Codec<CommandKind>::debug(DebugWriter& d, CommandKind const& v)
{
    store::commands::generated::debug_kind(d, v);
}

template<typename Src> bool Codec<GenericCommand>::read(Src& s, GenericCommand& out)
{
    // Tells the field reader that the fields belong to a plain record. Struct kinds pass the
    // StructVariant form together with their variant's name instead.
    detail::FieldsOwner owner { detail::FieldsOwner::Form::Record, "GenericCommand", {} };
    return detail::read_fields<store::commands::EnvelopeFields>(s, out, owner);
}

template<typename Sink> void Codec<GenericCommand>::write(Sink& k, GenericCommand const& v)
{
    // write_members writes the members without the braces, so the object is opened and closed
    // around it.
    k.begin_object();
    detail::write_members<store::commands::EnvelopeFields>(k, v);
    k.end_object();
}

void Codec<GenericCommand>::debug(DebugWriter& d, GenericCommand const& v)
{
    detail::debug_fields<store::commands::EnvelopeFields>(d, "GenericCommand", v);
}

// The template bodies stand in this source file, so other source files can link only to the
// combinations instantiated here. A further reader or sink type needs its own line.
template bool Codec<CommandKind>::read(TextReader&, CommandKind&);
template bool Codec<CommandKind>::read(ValueSource&, CommandKind&);
template void Codec<CommandKind>::write(TextSink&, CommandKind const&);
template void Codec<CommandKind>::write(ValueSink&, CommandKind const&);
template bool Codec<GenericCommand>::read(TextReader&, GenericCommand&);
template bool Codec<GenericCommand>::read(ValueSource&, GenericCommand&);
template void Codec<GenericCommand>::write(TextSink&, GenericCommand const&);
template void Codec<GenericCommand>::write(ValueSink&, GenericCommand const&);

}
