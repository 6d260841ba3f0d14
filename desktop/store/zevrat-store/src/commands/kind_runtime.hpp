#pragma once

// The hand-written pieces that the generated per-kind code calls: reading a
// kind's body (the command without its tag), writing a kind and its debug
// text. Generated code only lists each kind's fields.

#include <zevrat/json/json.hpp>
#include <zevrat/store/command.hpp>

#include <string_view>

namespace zevrat::store::commands::generated {

namespace json = ::zevrat::json;

// Defined in the generated dispatch: one switch over the kind index.
bool read_body(std::size_t index, json::ValueSource& body, CommandKind& out);
void write_kind(json::TextSink& sink, CommandKind const& kind);
void write_kind(json::ValueSink& sink, CommandKind const& kind);
void debug_kind(json::DebugWriter& debug, CommandKind const& kind);

// A kind without fields: the JSON runtime's rule for a variant without fields.
template<typename V> bool read_unit_body(json::ValueSource& body, CommandKind& out, V value)
{
    if (std::string error = json::detail::unit_rest_error(body.current()); !error.empty())
        return body.fail(std::move(error));
    out = CommandKind(std::move(value));
    return true;
}

template<typename Fields, typename V>
bool read_struct_body(json::ValueSource& body, CommandKind& out, std::string_view variant)
{
    V value {};
    json::detail::FieldsOwner owner { json::detail::FieldsOwner::Form::StructVariant, "CommandKind", variant };
    if (!json::detail::read_fields<Fields>(body, value, owner))
        return false;
    out = CommandKind(std::move(value));
    return true;
}

template<typename Sink> void write_unit(Sink& k, std::string_view wire)
{
    k.begin_object();
    k.key("kind");
    k.string(wire);
    k.end_object();
}

template<typename Fields, typename Sink, typename V> void write_struct(Sink& k, std::string_view wire, V const& value)
{
    k.begin_object();
    json::detail::write_members<Fields>(k, value, "kind", wire);
    k.end_object();
}

inline void begin_debug(json::DebugWriter& d, std::string_view name)
{
    d.out.append(name);
    d.open(" { ", " {");
}

template<typename M> void debug_field(json::DebugWriter& d, std::string_view name, M const& value)
{
    d.item();
    d.out.append(name);
    d.out.append(": ");
    json::Codec<M>::debug(d, value);
    d.end_item();
}

// A secret (a login token) reaches the logs through debug text; only this
// stands in its place.
inline void debug_redacted(json::DebugWriter& d, std::string_view name)
{
    d.item();
    d.out.append(name);
    d.out.append(": \"<redacted>\"");
    d.end_item();
}

inline void end_debug(json::DebugWriter& d)
{
    d.close(" }", "}");
}

}
