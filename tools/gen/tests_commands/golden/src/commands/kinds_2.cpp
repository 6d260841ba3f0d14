// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#include "commands/kind_runtime.hpp"
#include "commands/shards.hpp"

#include <zevrat/store/generated/json.hpp>

namespace zevrat::store::commands::generated {

namespace json = ::zevrat::json;
using json::field;

inline constexpr auto fields_2 = std::make_tuple(field("menu", &CommandKind::RequestContextMenuShow::menu));
struct Fields2 {
    static constexpr auto const& get() { return fields_2; }
};

bool read_body_2(std::size_t index, json::ValueSource& body, CommandKind& out)
{
    switch (index) {
    case 2:
        return read_struct_body<Fields2, CommandKind::RequestContextMenuShow>(body, out, "RequestContextMenuShow");
    default:
        return false;
    }
}

void write_2(json::TextSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 2:
        write_struct<Fields2>(sink, "request.context_menu.show", *kind.get_if<CommandKind::RequestContextMenuShow>());
        return;
    default:
        return;
    }
}

void write_2(json::ValueSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 2:
        write_struct<Fields2>(sink, "request.context_menu.show", *kind.get_if<CommandKind::RequestContextMenuShow>());
        return;
    default:
        return;
    }
}

void debug_2(json::DebugWriter& d, CommandKind const& kind)
{
    switch (kind.index()) {
    case 2: {
        auto const& alt = *kind.get_if<CommandKind::RequestContextMenuShow>();
        begin_debug(d, "RequestContextMenuShow");
        debug_field(d, "menu", alt.menu);
        end_debug(d);
        return;
    }
    default:
        return;
    }
}

}
