/*
 * Reads and checks payloads as plain JSON values, outside the header's templates. The encode
 * functions in payload.hpp and store_payloads.cpp build a whole value first and run check_text on
 * it last, so a bad string turns the result into an error. The source_detect decoder has no
 * success path and only picks which error to return.
 */
#include "service/types/payload.hpp"

#include <zevrat/json/format.hpp>
#include <zevrat/json/texts.hpp>

namespace zevrat::service {

std::string json_error_debug(Error const& error)
{
    std::string out = "Error(";
    json::debug_string(out, error.to_string());
    out += ", line: 0, column: 0)";
    return out;
}

// Recursion follows the nesting of the value and stops at the first bad string. Object keys are
// checked as well as values, each key before its own value.
Result<void> check_text(json::Value const& value)
{
    switch (value.kind()) {
    case json::Kind::String:
        if (!json::is_valid_utf8(value.as_string()))
            return Error(std::string(json::texts::path_not_utf8));
        return {};
    case json::Kind::Array:
        for (auto const& element : value.as_array())
            ZV_TRY_VOID(check_text(element));
        return {};
    case json::Kind::Object:
        for (auto const& member : value.as_object()) {
            if (!json::is_valid_utf8(member.key))
                return Error(std::string(json::texts::path_not_utf8));
            ZV_TRY_VOID(check_text(member.value));
        }
        return {};
    default:
        return {};
    }
}

Result<SourceDetectMainMessage> PayloadCodec<SourceDetectMainMessage>::decode(json::Value value)
{
    // A bare string is how a variant without fields is written, so "Play" is reported as an
    // unknown variant of that name; nullptr and 0 pass an empty list of known names.
    if (value.kind() == json::Kind::String)
        return Error(json::texts::unknown_variant_message(value.as_string(), nullptr, 0));
    if (value.kind() != json::Kind::Object)
        return Error(json::texts::invalid_type_message(
            value.kind() == json::Kind::Null ? json::texts::u_unit : json::describe(value), json::texts::e_string_or_map));
    // This also guards front() below, which must not be called on an empty object.
    if (value.as_object().size() != 1)
        return Error(json::texts::invalid_value_message(json::texts::u_map, json::texts::e_single_key_map));
    return Error(json::texts::unknown_variant_message(value.as_object().front().key, nullptr, 0));
}

}
