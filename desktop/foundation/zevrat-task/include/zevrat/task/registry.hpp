#pragma once

// The tagged forms of task values and the per-family registries that read
// them back. A tagged value is one JSON object: the member `type` holding the
// concrete type's registered name, beside the members of the value's own
// form (a record's fields; an enumeration's one variant key, a unit variant
// with null). Written straight to text (a cache file) `type` comes first;
// written into a value tree (requests and worker messages) the keys end up
// sorted like every parsed object. Readers take `type` anywhere.
//
// A registry is built once from its registrations and then only read, from
// any thread.

#include <zevrat/json/value.hpp>
#include <zevrat/task/task.hpp>

#include <map>
#include <optional>
#include <vector>

namespace zevrat::task {

// The tagged text of a value, `type` first: {"type":"Name",...fields}.
Result<std::string> tagged_text(TaskValue const& value);
// The tagged value tree, keys sorted.
Result<json::Value> tagged_value(TaskValue const& value);

// How a registered form takes the members handed to it: a record reads the
// ones it knows and skips the rest; an enumeration reads exactly one, its
// variant. When `type` is the object's first key, members an enumeration
// leaves unread fail the read ("invalid length N, expected fewer elements in
// map", N counting every key of the object); with keys before `type` its
// reader sees them all and refuses more than one itself.
enum class TaskForm : std::uint8_t {
    Record,
    Enumeration,
};

template<typename Family> struct TaskRegistration {
    // Reads the value's own members (every member but `type`, as one object).
    using Reader = Result<std::unique_ptr<Family>> (*)(json::Value const& members);

    constexpr TaskRegistration(std::string_view name, Reader read, TaskForm form = TaskForm::Record)
        : name(name)
        , read(read)
        , form(form)
    {
    }

    std::string_view name;
    Reader read;
    TaskForm form;
};

class TaskValueRegistryBase {
protected:
    using ErasedReader = void const*;
    struct Entry {
        std::string_view name;
        ErasedReader read = nullptr; // null: the name is taken twice
        TaskForm form = TaskForm::Record;
    };
    TaskValueRegistryBase(std::string_view family, std::vector<Entry> entries);

    struct Split {
        ErasedReader read = nullptr;
        json::Value members;
        // Set when members were held back from an enumeration's reader: the
        // error to answer once that reader has succeeded.
        std::optional<Error> unread;
    };
    // The registration's reader and the members to give it, or the error.
    Result<Split> split(json::Value const& value) const;

public:
    std::vector<std::string_view> const& names() const { return m_names; }
    std::string const& expectation() const { return m_expectation; } // "dyn TaskArgs"

private:
    std::string m_expectation;
    std::map<std::string_view, Entry> m_entries;
    std::vector<std::string_view> m_names; // sorted
};

template<typename Family> class TaskValueRegistry : public TaskValueRegistryBase {
public:
    TaskValueRegistry(std::string_view family, std::span<TaskRegistration<Family> const> registrations)
        : TaskValueRegistryBase(family, erase(registrations))
    {
    }

    Result<std::unique_ptr<Family>> read(json::Value const& value) const
    {
        ZV_TRY(auto split_value, split(value));
        auto reader = reinterpret_cast<typename TaskRegistration<Family>::Reader>(const_cast<void*>(split_value.read));
        ZV_TRY(auto read, reader(split_value.members));
        if (split_value.unread)
            return std::move(*split_value.unread);
        return read;
    }

private:
    static std::vector<Entry> erase(std::span<TaskRegistration<Family> const> registrations)
    {
        std::vector<Entry> out;
        for (auto const& r : registrations)
            out.push_back({ r.name, reinterpret_cast<ErasedReader>(r.read), r.form });
        return out;
    }
};

// What the readers of enumerations need before the JSON runtime reads the
// variant: `type` alone gives "expected enum <Name>", more than one variant
// key the single-key error. An enumeration without variants never reads.
Result<void> check_enum_members(std::string_view type_name, json::Value const& members);
Error no_variants_error(std::string_view type_name, json::Value const& members);

}
