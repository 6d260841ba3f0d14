/*
 * Writes task values as JSON objects that name their type in a "type" member, and takes such
 * objects apart again. Writing puts the tag ahead of what the value writes for itself, as text or
 * as a JSON value. Reading takes the tag off, looks its name up in the table built by the
 * constructor, and returns the reader found there with the remaining members, without calling it.
 * Two helpers word the errors for enum values.
 */
#include <zevrat/json/source.hpp>
#include <zevrat/json/texts.hpp>
#include <zevrat/json/writers.hpp>
#include <zevrat/task/registry.hpp>

#include <algorithm>

#include <fmt/format.h>

namespace zevrat::task {

namespace texts = json::texts;

Result<std::string> tagged_text(TaskValue const& value)
{
    std::string own;
    json::TextSink sink(own);
    value.write(sink);
    if (!sink.error().empty())
        return Error(sink.error());
    std::string out = "{\"type\":";
    json::TextSink tag(out);
    tag.string(value.type_name());
    // With type name T, {"a":1} becomes {"type":"T","a":1}, {} becomes {"type":"T"} with no stray
    // comma, and a bare "Stop" becomes {"type":"T","Stop":null}.
    if (own.starts_with('{')) {
        if (own != "{}")
            out.append(",").append(own, 1, own.size() - 2);
    } else {
        // A unit variant, written bare as its name: a key holding null.
        out.append(",").append(own).append(":null");
    }
    out.append("}");
    return out;
}

// Gives the same member layout as tagged_text(), built as a value: the tag first, then the value's
// own members or the variant name holding null.
Result<json::Value> tagged_value(TaskValue const& value)
{
    json::ValueSink sink(true);
    value.write(sink);
    if (!sink.error().empty())
        return Error(sink.error());
    json::Value own = sink.take();
    json::Object members;
    members.push_back(json::Member("type", json::Value(std::string(value.type_name()))));
    if (own.kind() == json::Kind::Object) {
        for (auto const& member : own.as_object())
            members.push_back(member);
    } else {
        members.push_back(json::Member(own.as_string(), json::Value()));
    }
    json::Value out(std::move(members));
    json::make_parsed(out);
    return out;
}

TaskValueRegistryBase::TaskValueRegistryBase(std::string_view family, std::vector<Entry> entries)
    : m_expectation("dyn " + std::string(family))
{
    for (auto const& entry : entries) {
        m_names.push_back(entry.name);
        // emplace keeps the first entry of a repeated name. Clearing its reader marks the name as
        // ambiguous, and split() then refuses it instead of picking one.
        auto [at, inserted] = m_entries.emplace(entry.name, entry);
        if (!inserted)
            at->second.read = nullptr;
    }
    std::sort(m_names.begin(), m_names.end());
}

Result<TaskValueRegistryBase::Split> TaskValueRegistryBase::split(json::Value const& value) const
{
    if (value.kind() != json::Kind::Object)
        return Error(texts::invalid_type_message(json::describe(value), m_expectation));
    json::Value const* tag = nullptr;
    json::Object members;
    for (auto const& member : value.as_object()) {
        // The first "type" member is the tag, wherever it stands; a later one is kept as an
        // ordinary member.
        if (!tag && member.key.view() == "type")
            tag = &member.value;
        else
            members.push_back(member);
    }
    if (!tag)
        return Error(texts::missing_field_message("type"));
    if (tag->kind() != json::Kind::String)
        return Error(texts::invalid_type_message(json::describe(*tag), m_expectation));
    auto name = tag->as_string();
    auto found = m_entries.find(name);
    if (found == m_entries.end())
        return Error(texts::unknown_variant_message(name, m_names.data(), m_names.size()));
    auto const& entry = found->second;
    if (!entry.read)
        return Error("non-unique tag of " + m_expectation + ": " + json::texts::describe_string(name).substr(7));
    Split out { entry.read, {}, std::nullopt };
    // The tag points into the value, so comparing addresses tells whether it was the first member.
    // A tag was found, so the object is not empty and front() is valid.
    bool type_first = &value.as_object().front().value == tag;
    // For {"type":"T","A":1,"B":2}, A alone is kept and the error is given the count 3, tag
    // included. When the tag is not first, both A and B are passed on.
    if (type_first && entry.form == TaskForm::Enumeration && members.size() > 1) {
        // The variant is read from the first member alone; the rest stay
        // unread, which fails the read once the variant has been read.
        out.unread = Error(fmt::format(fmt::runtime(texts::leftover_map_entries), value.as_object().size()));
        json::Object variant;
        variant.push_back(members.front());
        members = std::move(variant);
    }
    out.members = json::Value(std::move(members));
    return out;
}

// Passes an object with exactly one member, the variant; none and several give different errors.
// The caller must pass an object.
Result<void> check_enum_members(std::string_view type_name, json::Value const& members)
{
    auto const& object = members.as_object();
    if (object.size() == 0)
        return Error("expected enum " + std::string(type_name));
    if (object.size() > 1)
        return Error(texts::invalid_value_message(texts::u_map, texts::e_single_key_map));
    return {};
}

// For an enum without variants any name is unknown, so the list of expected names is empty.
Error no_variants_error(std::string_view type_name, json::Value const& members)
{
    auto const& object = members.as_object();
    if (object.size() == 0)
        return Error("expected enum " + std::string(type_name));
    return Error(texts::unknown_variant_message(object.begin()->key.view(), nullptr, 0));
}

}
