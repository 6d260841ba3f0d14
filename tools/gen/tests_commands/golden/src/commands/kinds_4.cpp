// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#include "commands/kind_runtime.hpp"
#include "commands/shards.hpp"

#include <zevrat/store/generated/json.hpp>

namespace zevrat::store::commands::generated {

namespace json = ::zevrat::json;
using json::field;

bool read_body_4(std::size_t index, json::ValueSource& body, CommandKind& out)
{
    switch (index) {
    default:
        return false;
    }
}

void write_4(json::TextSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    default:
        return;
    }
}

void write_4(json::ValueSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    default:
        return;
    }
}

void debug_4(json::DebugWriter& d, CommandKind const& kind)
{
    switch (kind.index()) {
    default:
        return;
    }
}

}
