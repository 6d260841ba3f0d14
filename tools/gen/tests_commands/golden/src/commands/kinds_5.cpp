// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#include "commands/kind_runtime.hpp"
#include "commands/shards.hpp"

#include <zevrat/store/generated/json.hpp>

namespace zevrat::store::commands::generated {

namespace json = ::zevrat::json;
using json::field;

bool read_body_5(std::size_t index, json::ValueSource& body, CommandKind& out)
{
    switch (index) {
    default:
        return false;
    }
}

void write_5(json::TextSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    default:
        return;
    }
}

void write_5(json::ValueSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    default:
        return;
    }
}

void debug_5(json::DebugWriter& d, CommandKind const& kind)
{
    switch (kind.index()) {
    default:
        return;
    }
}

}
