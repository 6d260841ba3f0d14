// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/commands.hpp>

namespace zevrat::store::commands {

inline IPCMessage::Value& as_variant(IPCMessage& v) { return v.value; }
inline IPCMessage::Value const& as_variant(IPCMessage const& v) { return v.value; }

}

namespace zevrat::json {

template<> struct Describe<::zevrat::store::commands::IPCMessage> {
    static constexpr auto def = tagged("IPCMessage", "type",
        with_fields<::zevrat::store::commands::variants::IPCMessage::IPC>("ipc", "IPC", field("message", &::zevrat::store::commands::variants::IPCMessage::IPC::message)));
};

}
