// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

// JSON descriptions of the store values that commands carry, for the command
// readers and writers of this library only.

#include "store_value_codecs.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/store/store.hpp>

namespace zevrat::store {

// The tagged readers of the JSON runtime reach an enumeration's alternatives
// through these (found by argument-dependent lookup).

inline Scope::Value& as_variant(Scope& v) { return v.value; }
inline Scope::Value const& as_variant(Scope const& v) { return v.value; }
inline MenuItem::Value& as_variant(MenuItem& v) { return v.value; }
inline MenuItem::Value const& as_variant(MenuItem const& v) { return v.value; }
inline CommandKind::Value& as_variant(CommandKind& v) { return v.value; }
inline CommandKind::Value const& as_variant(CommandKind const& v) { return v.value; }

}

namespace zevrat::json {

template<> struct Describe<::zevrat::store_core::LSeq> {
    static constexpr auto def = newtype("LSeq", &::zevrat::store_core::LSeq::value);
};

template<> struct UnitEnumInfo<::zevrat::store::PlayerStatus> {
    static constexpr std::string_view name = "PlayerStatus";
    static constexpr std::array<std::string_view, 2> names { "Idle", "Playing" };
};

template<> struct Describe<::zevrat::store::RootScope> {
    static constexpr auto def = record("RootScope");
};

template<> struct Describe<::zevrat::store::PlayerScope> {
    static constexpr auto def = record("PlayerScope");
};

template<> struct Describe<::zevrat::store::Scope> {
    static constexpr auto def = tagged("Scope", "kind",
        wraps<::zevrat::store::RootScope>("Root"),
        wraps<::zevrat::store::PlayerScope>("Player"));
};

template<> struct Describe<::zevrat::store::Root> {
    static constexpr auto def = record("Root",
        field("player", &::zevrat::store::Root::player));
};

template<> struct Describe<::zevrat::store::Player> {
    static constexpr auto def = record("Player",
        field("time", &::zevrat::store::Player::time),
        field("status", &::zevrat::store::Player::status));
};

template<> struct Describe<::zevrat::store::Menu> {
    static constexpr auto def = record("Menu",
        field("items", &::zevrat::store::Menu::items));
};

template<> struct Describe<::zevrat::store::MenuItem> {
    static constexpr auto def = tagged("MenuItem", "kind",
        with_fields<::zevrat::store::variants::MenuItem::Item>("Item", "Item", field("label", &::zevrat::store::variants::MenuItem::Item::label), field("command", &::zevrat::store::variants::MenuItem::Item::command)),
        unit<::zevrat::store::variants::MenuItem::Separator>("Separator", "Separator"));
};

template<> struct Describe<::zevrat::store::GenericCommand> {
    static constexpr auto def = record("GenericCommand",
        field("kind", &::zevrat::store::GenericCommand::kind),
        field("scope", &::zevrat::store::GenericCommand::scope));
};

template<> struct Describe<::zevrat::store::CommandKind> {
    static constexpr auto def = tagged("CommandKind", "kind",
        with_fields<::zevrat::store::variants::CommandKind::PlayerUpdate>("player.update", "PlayerUpdate", field("time", &::zevrat::store::variants::CommandKind::PlayerUpdate::time), field("status", &::zevrat::store::variants::CommandKind::PlayerUpdate::status)));
};

}
