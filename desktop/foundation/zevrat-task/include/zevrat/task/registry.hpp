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
#include <vector>

namespace zevrat::task {

// The tagged text of a value, `type` first: {"type":"Name",...fields}.
Result<std::string> tagged_text(TaskValue const& value);
// The tagged value tree, keys sorted.
Result<json::Value> tagged_value(TaskValue const& value);

template<typename Family> struct TaskRegistration {
    // Reads the value's own members (every member but `type`, as one object).
    using Reader = Result<std::unique_ptr<Family>> (*)(json::Value const& members);
    std::string_view name;
    Reader read;
};

class TaskValueRegistryBase {
protected:
    using ErasedReader = void const*;
    TaskValueRegistryBase(std::string_view family, std::vector<std::pair<std::string_view, ErasedReader>> entries);
    // The registration's reader and the members to give it, or the error.
    Result<std::pair<ErasedReader, json::Value>> split(json::Value const& value) const;

public:
    std::vector<std::string_view> const& names() const { return m_names; }
    std::string const& expectation() const { return m_expectation; } // "dyn TaskArgs"

private:
    std::string m_expectation;
    std::map<std::string_view, ErasedReader> m_readers; // null: the name is taken twice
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
        auto reader = reinterpret_cast<typename TaskRegistration<Family>::Reader>(const_cast<void*>(split_value.first));
        return reader(split_value.second);
    }

private:
    static std::vector<std::pair<std::string_view, ErasedReader>> erase(std::span<TaskRegistration<Family> const> registrations)
    {
        std::vector<std::pair<std::string_view, ErasedReader>> out;
        for (auto const& r : registrations)
            out.emplace_back(r.name, reinterpret_cast<ErasedReader>(r.read));
        return out;
    }
};

// What the readers of enumerations need before the JSON runtime reads the
// variant: `type` alone gives "expected enum <Name>", more than one variant
// key the single-key error. An enumeration without variants never reads.
Result<void> check_enum_members(std::string_view type_name, json::Value const& members);
Error no_variants_error(std::string_view type_name, json::Value const& members);

}
