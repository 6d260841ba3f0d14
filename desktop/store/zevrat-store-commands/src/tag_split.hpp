#pragma once

// Splitting an internally tagged value into its variant's position and the
// rest of the value, shared by the command reader and the readers of the
// store's field-less enumerations. The rules are the JSON runtime's for tagged
// values; only the name lookup is the caller's (the command list has a fast
// one of its own).

#include <zevrat/json/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zevrat::store::commands::detail {

struct TagNames {
    std::string_view enumeration; // "CommandKind", for "internally tagged enum CommandKind"
    std::string_view tag; // the tag key, "kind"
    std::string_view const* names; // the wire names in declaration order
    std::size_t count;
    // Exact lookup; null means a linear search over `names`.
    std::optional<std::uint8_t> (*find)(std::string_view) = nullptr;
};

inline std::size_t find_tag_name(TagNames const& t, std::string_view name)
{
    if (t.find) {
        auto found = t.find(name);
        return found ? *found : t.count;
    }
    for (std::size_t i = 0; i < t.count; ++i) {
        if (t.names[i] == name)
            return i;
    }
    return t.count;
}

// The tag's value: a name on every road, or a position on the buffered road.
template<typename Src> bool read_tag_value(Src& s, TagNames const& t, std::size_t& index)
{
    if constexpr (std::is_same_v<Src, json::ValueSource>) {
        json::Value& tag = s.current();
        if (tag.kind() == json::Kind::U64 && s.road == json::Road::Buffered) {
            if (tag.as_u64() >= t.count)
                return s.fail(json::texts::invalid_value_message(
                    json::texts::describe_u64(tag.as_u64()), json::texts::variant_index_expectation(t.count)));
            index = static_cast<std::size_t>(tag.as_u64());
            return true;
        }
    }
    if (s.shape() != json::Shape::String)
        return s.fail_invalid_type(json::texts::e_variant_identifier);
    std::string_view name;
    if (!s.read_string_view(name, json::texts::e_variant_identifier))
        return false;
    index = find_tag_name(t, name);
    if (index == t.count)
        return s.fail(json::texts::unknown_variant_message(name, t.names, t.count));
    return true;
}

// Takes the tag out of an object (any position) or an array (element 0) and
// keeps the rest, in order, as a buffered value.
template<typename Src> bool split_tag(Src& s, TagNames const& t, std::size_t& index, json::Value& remainder)
{
    json::Shape shape = s.shape();
    if (shape == json::Shape::Object) {
        if (!s.enter_object())
            return false;
        json::Object rest;
        bool found = false;
        for (;;) {
            std::string_view key;
            int more = s.next_key(key);
            if (more < 0)
                return false;
            if (more == 0)
                break;
            if (key == t.tag) {
                if (found)
                    return s.fail(json::texts::duplicate_field_message(t.tag));
                found = true;
                if (!s.enter_member_value() || !read_tag_value(s, t, index))
                    return false;
                continue;
            }
            rest.push_back(json::Member { std::string(key), json::Value() });
            if (!s.enter_member_value() || !s.read_value(rest.back().value))
                return false;
        }
        if (!found)
            return s.fail(json::texts::missing_field_message(t.tag));
        remainder = json::Value(std::move(rest));
        return true;
    }
    if (shape == json::Shape::Array) {
        if (!s.enter_array())
            return false;
        int more = s.next_element();
        if (more < 0)
            return false;
        if (more == 0)
            return s.fail(json::texts::missing_field_message(t.tag));
        if (!read_tag_value(s, t, index))
            return false;
        json::Array rest;
        for (;;) {
            more = s.next_element();
            if (more < 0)
                return false;
            if (more == 0)
                break;
            rest.emplace_back();
            if (!s.read_value(rest.back()))
                return false;
        }
        remainder = json::Value(std::move(rest));
        return true;
    }
    return s.fail_invalid_type(json::texts::tagged_enum_expectation(t.enumeration));
}

// A variant without fields takes any object as its rest, but no further
// elements of an array.
inline bool unit_rest_error(json::Value const& remainder, std::string& message)
{
    if (remainder.kind() == json::Kind::Array && !remainder.as_array().empty()) {
        message
            = json::texts::invalid_length_message(remainder.as_array().size(), json::texts::in_sequence_expectation(0));
        return true;
    }
    return false;
}

}
