// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#include "commands/kind_runtime.hpp"
#include "commands/shards.hpp"

#include <zevrat/store/generated/json.hpp>

namespace zevrat::store::commands::generated {

namespace json = ::zevrat::json;
using json::field;

inline constexpr auto fields_3 = std::make_tuple(field("token", &CommandKind::RequestAccountAuthorize::token));
struct Fields3 {
    static constexpr auto const& get() { return fields_3; }
};

bool read_body_3(std::size_t index, json::ValueSource& body, CommandKind& out)
{
    switch (index) {
    case 3:
        return read_struct_body<Fields3, CommandKind::RequestAccountAuthorize>(body, out, "RequestAccountAuthorize");
    default:
        return false;
    }
}

void write_3(json::TextSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 3:
        write_struct<Fields3>(sink, "request.account.authorize", *kind.get_if<CommandKind::RequestAccountAuthorize>());
        return;
    default:
        return;
    }
}

void write_3(json::ValueSink& sink, CommandKind const& kind)
{
    switch (kind.index()) {
    case 3:
        write_struct<Fields3>(sink, "request.account.authorize", *kind.get_if<CommandKind::RequestAccountAuthorize>());
        return;
    default:
        return;
    }
}

void debug_3(json::DebugWriter& d, CommandKind const& kind)
{
    switch (kind.index()) {
    case 3: {
        begin_debug(d, "RequestAccountAuthorize");
        debug_redacted(d, "token");
        end_debug(d);
        return;
    }
    default:
        return;
    }
}

}
