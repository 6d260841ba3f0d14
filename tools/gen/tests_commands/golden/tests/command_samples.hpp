// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

#include <array>
#include <string_view>

namespace zevrat::store::commands::testing {

// One command per kind with every field given: its object form (as the writer
// writes it) and its array form.
struct KindSample {
    std::string_view object;
    std::string_view array;
};

inline constexpr std::array<KindSample, 4> kind_samples { {
    { "{\"kind\":\"exit\"}", "[\"exit\"]" },
    { "{\"kind\":\"player.update\",\"time\":1.5,\"status\":{\"kind\":\"Idle\"}}", "[\"player.update\",1.5,{\"kind\":\"Idle\"}]" },
    { "{\"kind\":\"request.context_menu.show\",\"menu\":{\"items\":[{\"kind\":\"Item\",\"label\":\"s\",\"command\":{\"kind\":{\"kind\":\"notification.close\"},\"scope\":null,\"transaction\":null,\"interaction\":null,\"source_window\":null}}]}}", "[\"request.context_menu.show\",{\"items\":[{\"kind\":\"Item\",\"label\":\"s\",\"command\":{\"kind\":{\"kind\":\"notification.close\"},\"scope\":null,\"transaction\":null,\"interaction\":null,\"source_window\":null}}]}]" },
    { "{\"kind\":\"request.account.authorize\",\"token\":\"s\"}", "[\"request.account.authorize\",\"s\"]" },
} };

}
