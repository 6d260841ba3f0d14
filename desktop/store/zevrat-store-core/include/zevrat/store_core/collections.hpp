#pragma once

// The two collection kinds of the state tree and their primitive operations.
// Every primitive hands back what the caller needs to record the inverse
// change: a map insertion the value it displaced, a removal the value it took
// out, an append the position at which the value landed.
//
// Maps are ordered by key, so every walk over a map (texts, hashes, fallbacks
// such as "the first other project") is the same on every run and in every
// process.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrat::store_core {

// A map from an entity's string id to the entity (or to a value record).
template<typename T> using IdMap = std::map<std::string, T, std::less<>>;

// A list position as patches carry it.
using ListIndex = std::uint32_t;

template<typename T> using ListInsert = std::pair<ListIndex, T>;

// The value of a field that may hold nothing, as a patch carries it: absent
// (no change), present with no value (clear), present with a value (set).
template<typename T> using Clearable = std::optional<std::optional<T>>;

// --- Map primitives ---------------------------------------------------------

template<typename T> T const* map_get(IdMap<T> const& map, std::string_view key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

template<typename T> T* map_get(IdMap<T>& map, std::string_view key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Puts `value` under `key`; returns the value the key held before, if any.
template<typename T> std::optional<T> map_insert(IdMap<T>& map, std::string key, T value)
{
    auto it = map.find(key);
    if (it == map.end()) {
        map.emplace(std::move(key), std::move(value));
        return std::nullopt;
    }
    std::optional<T> previous(std::move(it->second));
    it->second = std::move(value);
    return previous;
}

// Takes the entry under `key` out of the map; an absent key changes nothing.
template<typename T> std::optional<T> map_remove(IdMap<T>& map, std::string_view key)
{
    auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    std::optional<T> removed(std::move(it->second));
    map.erase(it);
    return removed;
}

// One step of a walk from the root to an entity: the entry `*key` of the
// parent's map, or null when the parent was not found, the scope carries no
// such id, or the map lacks it.
template<typename P, typename T> T* entry(P* parent, IdMap<T> P::*map, std::string const* key)
{
    if (!parent || !key)
        return nullptr;
    return map_get(parent->*map, *key);
}

// The step to a child entity that is a plain field of its parent.
template<typename P, typename T> T* member(P* parent, T P::*field)
{
    return parent ? &(parent->*field) : nullptr;
}

// --- List primitives --------------------------------------------------------
// Positions beyond the list are refused (false / nullopt) and leave the list
// as it was; patch application checks them before it changes anything.

template<typename T> [[nodiscard]] bool list_insert_at(std::vector<T>& list, ListIndex position, T value)
{
    if (position > list.size())
        return false;
    list.insert(list.begin() + position, std::move(value));
    return true;
}

template<typename T> [[nodiscard]] std::optional<T> list_remove_at(std::vector<T>& list, ListIndex position)
{
    if (position >= list.size())
        return std::nullopt;
    std::optional<T> removed(std::move(list[position]));
    list.erase(list.begin() + position);
    return removed;
}

// Appends `value`; returns the position at which it landed.
template<typename T> ListIndex list_append(std::vector<T>& list, T value)
{
    auto position = static_cast<ListIndex>(list.size());
    list.push_back(std::move(value));
    return position;
}

// Removes every element equal to `value`, keeping the order of the others.
template<typename T, typename U> void remove_all_equal(std::vector<T>& list, U const& value)
{
    std::erase_if(list, [&](T const& item) { return item == value; });
}

// The first list followed by every element of the second.
template<typename T> std::vector<T> concat(std::vector<T> first, std::vector<T> second)
{
    first.reserve(first.size() + second.size());
    for (auto& item : second)
        first.push_back(std::move(item));
    return first;
}

}
