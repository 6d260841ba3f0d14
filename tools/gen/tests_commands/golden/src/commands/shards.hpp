// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

#include <zevrat/json/codec.hpp>
#include <zevrat/store/generated/commands.hpp>

namespace zevrat::store::commands::generated {

inline constexpr std::size_t kinds_per_shard = 1;
bool read_body_0(std::size_t index, ::zevrat::json::ValueSource& body, CommandKind& out);
void write_0(::zevrat::json::TextSink& sink, CommandKind const& kind);
void write_0(::zevrat::json::ValueSink& sink, CommandKind const& kind);
void debug_0(::zevrat::json::DebugWriter& debug, CommandKind const& kind);
bool read_body_1(std::size_t index, ::zevrat::json::ValueSource& body, CommandKind& out);
void write_1(::zevrat::json::TextSink& sink, CommandKind const& kind);
void write_1(::zevrat::json::ValueSink& sink, CommandKind const& kind);
void debug_1(::zevrat::json::DebugWriter& debug, CommandKind const& kind);
bool read_body_2(std::size_t index, ::zevrat::json::ValueSource& body, CommandKind& out);
void write_2(::zevrat::json::TextSink& sink, CommandKind const& kind);
void write_2(::zevrat::json::ValueSink& sink, CommandKind const& kind);
void debug_2(::zevrat::json::DebugWriter& debug, CommandKind const& kind);
bool read_body_3(std::size_t index, ::zevrat::json::ValueSource& body, CommandKind& out);
void write_3(::zevrat::json::TextSink& sink, CommandKind const& kind);
void write_3(::zevrat::json::ValueSink& sink, CommandKind const& kind);
void debug_3(::zevrat::json::DebugWriter& debug, CommandKind const& kind);
bool read_body_4(std::size_t index, ::zevrat::json::ValueSource& body, CommandKind& out);
void write_4(::zevrat::json::TextSink& sink, CommandKind const& kind);
void write_4(::zevrat::json::ValueSink& sink, CommandKind const& kind);
void debug_4(::zevrat::json::DebugWriter& debug, CommandKind const& kind);
bool read_body_5(std::size_t index, ::zevrat::json::ValueSource& body, CommandKind& out);
void write_5(::zevrat::json::TextSink& sink, CommandKind const& kind);
void write_5(::zevrat::json::ValueSink& sink, CommandKind const& kind);
void debug_5(::zevrat::json::DebugWriter& debug, CommandKind const& kind);

}
