#pragma once

// Turning payloads into JSON values and back, for every service kind. The
// IPC layer carries payloads as untyped values; the pumps on both sides use
// these to reach the typed messages.

#include "service/types/playback.hpp"
#include "service/types/source_detect.hpp"
#include "service/types/source_detect_main.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>

#include <string>
#include <string_view>

namespace zevrat::service {

// How every payload is read from its envelope's value: a null met where
// something else is required is a "unit value" to the error texts.
inline constexpr json::ReadOptions payload_read_options { .null_as_unit = true };

// The debug form of a conversion error, as the pumps log it:
// Error("<message>", line: 0, column: 0).
std::string json_error_debug(Error const& error);

// Fails with "path contains invalid UTF-8 characters" when a string of
// `value` is not UTF-8 (a file path that cannot be written as text), so no
// peer ever receives a frame it cannot read.
Result<void> check_text(json::Value const& value);

template<typename T> struct PayloadCodec {
    static Result<T> decode(json::Value value) { return json::from_value<T>(std::move(value), payload_read_options); }
    // Fails with the first error of a value that cannot be written (a field
    // whose codec refuses it), else as `check_text` does.
    static Result<json::Value> encode(T const& message)
    {
        json::ValueSink sink(true);
        json::Codec<T>::write(sink, message);
        if (!sink.error().empty())
            return Error(sink.error());
        json::Value value = sink.take();
        ZV_TRY_VOID(check_text(value));
        return value;
    }
};

// A payload that passes unread (the echo service and tests).
template<> struct PayloadCodec<json::Value> {
    static Result<json::Value> decode(json::Value value) { return value; }
    static Result<json::Value> encode(json::Value const& value)
    {
        ZV_TRY_VOID(check_text(value));
        return value;
    }
};

// No value of this type exists: every payload fails with the error its form
// earns.
template<> struct PayloadCodec<SourceDetectMainMessage> {
    static Result<SourceDetectMainMessage> decode(json::Value value);
};

// Carries the whole store snapshot and patch records: compiled once, in its
// own translation unit, so no other unit instantiates the store tree's codecs.
template<> struct PayloadCodec<PlaybackMainMessage> {
    static Result<PlaybackMainMessage> decode(json::Value value);
    static Result<json::Value> encode(PlaybackMainMessage const& message);
};

}
