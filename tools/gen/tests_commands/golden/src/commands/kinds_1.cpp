// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#include "commands/kind_runtime.hpp"
#include "commands/shards.hpp"

#include <zevrat/store/generated/json.hpp>

namespace zevrat::store::commands::generated {

namespace json = ::zevrat::json;
using json::field;

inline constexpr auto fields_1 = std::make_tuple(field("time", &CommandKind::PlayerUpdate::time), field("status", &CommandKind::PlayerUpdate::status));
struct Fields1 {
    static constexpr auto const& get() { return fields_1; }
};

bool read_body_1(std::size_t index, json::ValueSource& body, CommandKind& out)
{
    switch (index) {
    case 1:
        return read_struct_body<Fields1, CommandKind::PlayerUpdate>(body, out, "PlayerUpdate");
    default:
        return false;
    }
}

void write_1(json::TextSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 1:
        write_struct<Fields1>(sink, "player.update", *kind.get_if<CommandKind::PlayerUpdate>());
        return;
    default:
        return;
    }
}

void write_1(json::ValueSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 1:
        write_struct<Fields1>(sink, "player.update", *kind.get_if<CommandKind::PlayerUpdate>());
        return;
    default:
        return;
    }
}

void debug_1(json::DebugWriter& d, CommandKind const& kind)
{
    switch (kind.index()) {
    case 1: {
        auto const& alt = *kind.get_if<CommandKind::PlayerUpdate>();
        begin_debug(d, "PlayerUpdate");
        debug_field(d, "time", alt.time);
        debug_field(d, "status", alt.status);
        end_debug(d);
        return;
    }
    default:
        return;
    }
}

}
