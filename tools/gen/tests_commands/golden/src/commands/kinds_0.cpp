// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#include "commands/kind_runtime.hpp"
#include "commands/shards.hpp"

#include <zevrat/store/generated/json.hpp>

namespace zevrat::store::commands::generated {

namespace json = ::zevrat::json;
using json::field;

bool read_body_0(std::size_t index, json::ValueSource& body, CommandKind& out)
{
    switch (index) {
    case 0:
        return read_unit_body(body, out, CommandKind::Exit {});
    default:
        return false;
    }
}

void write_0(json::TextSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 0:
        write_unit(sink, "exit");
        return;
    default:
        return;
    }
}

void write_0(json::ValueSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 0:
        write_unit(sink, "exit");
        return;
    default:
        return;
    }
}

void debug_0(json::DebugWriter& d, CommandKind const& kind)
{
    switch (kind.index()) {
    case 0: {
        d.out.append("Exit");
        return;
    }
    default:
        return;
    }
}

}
