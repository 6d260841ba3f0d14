#pragma once

// The semantics of entity patches, written once for every entity kind.
//
// A patch type lists one patch field (or a group of fields) per entity field,
// in the entity's declaration order. The generated code describes each entity's
// fields as a tuple of descriptors (name, member of the patch, member of the
// entity, whether the field counts as a change of a saved project); the
// templates below walk such a tuple to apply a patch, check it, and build the
// inverse patch that undoes it.

#include <zevrat/base/log.hpp>
#include <zevrat/store_core/collections.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zevrat::store_core {

// Whether a field counts as a change of the project's saved content.
enum class Saved : bool {
    No,
    Yes,
};

// An entity field that always holds a value. Patch: optional value.
template<typename P, typename E, typename T> struct ValueField {
    std::string_view name;
    std::optional<T> P::*patch;
    T E::*entity;
    Saved saved;
};

// An entity field that may hold nothing. Patch: absent, clear or set.
template<typename P, typename E, typename T> struct OptionalField {
    std::string_view name;
    Clearable<T> P::*patch;
    std::optional<T> E::*entity;
    Saved saved;
};

// A map field. Patch: the whole map, then insertions, then removals.
template<typename P, typename E, typename T> struct MapField {
    std::string_view name;
    std::optional<IdMap<T>> P::*whole;
    IdMap<T> P::*insert;
    std::vector<std::string> P::*remove;
    IdMap<T> E::*entity;
    Saved saved;
};

// A list field. Patch: insertions, removals, appends, then the whole list.
template<typename P, typename E, typename T> struct ListField {
    std::string_view name;
    std::vector<ListInsert<T>> P::*insert;
    std::vector<ListIndex> P::*remove;
    std::vector<T> P::*append;
    std::optional<std::vector<T>> P::*whole;
    std::vector<T> E::*entity;
    Saved saved;
};

template<typename P, typename E, typename T>
constexpr ValueField<P, E, T> value_field(
    std::string_view name, std::optional<T> P::*patch, T E::*entity, Saved saved = Saved::No)
{
    return { name, patch, entity, saved };
}

template<typename P, typename E, typename T>
constexpr OptionalField<P, E, T> optional_field(
    std::string_view name, Clearable<T> P::*patch, std::optional<T> E::*entity, Saved saved = Saved::No)
{
    return { name, patch, entity, saved };
}

template<typename P, typename E, typename T>
constexpr MapField<P, E, T> map_field(std::string_view name, std::optional<IdMap<T>> P::*whole, IdMap<T> P::*insert,
    std::vector<std::string> P::*remove, IdMap<T> E::*entity, Saved saved = Saved::No)
{
    return { name, whole, insert, remove, entity, saved };
}

template<typename P, typename E, typename T>
constexpr ListField<P, E, T> list_field(std::string_view name, std::vector<ListInsert<T>> P::*insert,
    std::vector<ListIndex> P::*remove, std::vector<T> P::*append, std::optional<std::vector<T>> P::*whole,
    std::vector<T> E::*entity, Saved saved = Saved::No)
{
    return { name, insert, remove, append, whole, entity, saved };
}

namespace detail {

    // --- Whether a patch carries a field ----------------------------------------

    template<typename P, typename E, typename T> bool carries(ValueField<P, E, T> const& f, P const& p)
    {
        return (p.*f.patch).has_value();
    }
    template<typename P, typename E, typename T> bool carries(OptionalField<P, E, T> const& f, P const& p)
    {
        return (p.*f.patch).has_value();
    }
    template<typename P, typename E, typename T> bool carries(MapField<P, E, T> const& f, P const& p)
    {
        return (p.*f.whole).has_value() || !(p.*f.insert).empty() || !(p.*f.remove).empty();
    }
    template<typename P, typename E, typename T> bool carries(ListField<P, E, T> const& f, P const& p)
    {
        return !(p.*f.insert).empty() || !(p.*f.remove).empty() || !(p.*f.append).empty() || (p.*f.whole).has_value();
    }

    // --- Range check of list positions ------------------------------------------

    template<typename F, typename P, typename E> std::optional<std::string> out_of_range(F const&, P const&, E const&)
    {
        return std::nullopt;
    }

    // Follows the list's length through the insertions and removals as apply
    // performs them, and names the first position that would fall outside.
    template<typename P, typename E, typename T>
    std::optional<std::string> out_of_range(ListField<P, E, T> const& f, P const& p, E const& e)
    {
        std::size_t length = (e.*f.entity).size();
        for (auto const& [position, item] : p.*f.insert) {
            if (position > length)
                return fmt::format("{}: insertion at {} in a list of {}", f.name, position, length);
            ++length;
        }
        auto const& removals = p.*f.remove;
        for (auto it = removals.rbegin(); it != removals.rend(); ++it) {
            if (*it >= length)
                return fmt::format("{}: removal at {} in a list of {}", f.name, *it, length);
            --length;
        }
        return std::nullopt;
    }

    // --- Apply one field --------------------------------------------------------

    template<typename P, typename E, typename T>
    void apply_field(ValueField<P, E, T> const& f, P const& p, E& e, P& inverse)
    {
        auto const& value = p.*f.patch;
        if (!value)
            return;
        T& field = e.*f.entity;
        inverse.*f.patch = std::move(field);
        field = *value;
    }

    template<typename P, typename E, typename T>
    void apply_field(OptionalField<P, E, T> const& f, P const& p, E& e, P& inverse)
    {
        auto const& value = p.*f.patch;
        if (!value)
            return;
        std::optional<T>& field = e.*f.entity;
        (inverse.*f.patch).emplace(std::move(field));
        field = *value;
    }

    template<typename P, typename E, typename T>
    void apply_field(MapField<P, E, T> const& f, P const& p, E& e, P& inverse)
    {
        IdMap<T>& map = e.*f.entity;
        auto const& whole = p.*f.whole;
        // With a whole map, the map as it stood before the group is the exact
        // inverse: the inverse applies its whole map first, so insertions and
        // removals recorded against the new map would then act on the old one.
        bool const record_operations = !whole.has_value();
        if (whole) {
            inverse.*f.whole = std::move(map);
            map = *whole;
        }
        for (auto const& [key, value] : p.*f.insert) {
            auto previous = map_insert(map, key, value);
            if (!record_operations)
                continue;
            if (previous)
                (inverse.*f.insert).insert_or_assign(key, std::move(*previous));
            else
                (inverse.*f.remove).push_back(key);
        }
        for (auto const& key : p.*f.remove) {
            auto removed = map_remove(map, key);
            if (!removed || !record_operations)
                continue;
            // An entry that an insertion of this patch already recorded keeps the
            // older value: that is the one the key held before the patch.
            (inverse.*f.insert).try_emplace(key, std::move(*removed));
        }
    }

    template<typename P, typename E, typename T>
    void apply_field(ListField<P, E, T> const& f, P const& p, E& e, P& inverse)
    {
        std::vector<T>& list = e.*f.entity;
        auto const& inserts = p.*f.insert;
        auto const& removals = p.*f.remove;
        auto const& appends = p.*f.append;
        auto const& whole = p.*f.whole;
        // The inverse performs its insertions before its removals, so it can undo
        // removals followed by appends only by putting back the whole list; the
        // same holds when the patch ends with a whole list.
        bool const whole_inverse = whole.has_value() || (!removals.empty() && !appends.empty());
        std::optional<std::vector<T>> before;
        if (whole_inverse)
            before = list;

        for (auto const& [position, item] : inserts) {
            (void)list_insert_at(list, position, item);
            if (!whole_inverse)
                (inverse.*f.remove).push_back(position);
        }
        if (!removals.empty()) {
            std::vector<ListInsert<T>> restored;
            restored.reserve(removals.size());
            for (auto it = removals.rbegin(); it != removals.rend(); ++it) {
                auto removed = list_remove_at(list, *it);
                if (removed && !whole_inverse)
                    restored.emplace_back(*it, std::move(*removed));
            }
            // Pairs stand in the reverse order of the removals, so that the
            // inverse puts them back from the last removed to the first.
            auto& inverse_inserts = inverse.*f.insert;
            for (auto it = restored.rbegin(); it != restored.rend(); ++it)
                inverse_inserts.push_back(std::move(*it));
        }
        for (auto const& item : appends) {
            auto position = list_append(list, item);
            if (!whole_inverse)
                (inverse.*f.remove).push_back(position);
        }
        if (whole)
            list = *whole;
        if (whole_inverse)
            inverse.*f.whole = std::move(before);
    }

}

// Applies `patch` to `entity` field by field in declaration order and returns
// the inverse patch. A list position outside its list rejects the whole patch
// before anything changes: an error is logged and no inverse is returned.
template<typename P, typename E, typename Fields>
std::optional<P> apply_fields(P const& patch, E& entity, Fields const& fields, std::string_view kind)
{
    std::optional<std::string> fault;
    std::apply(
        [&](auto const&... field) { ((fault = fault ? fault : detail::out_of_range(field, patch, entity)), ...); },
        fields);
    if (fault) {
        ZV_ERROR("zevrat_store::store", "Rejected {} patch, list position out of range: {}", kind, *fault);
        return std::nullopt;
    }
    P inverse;
    std::apply([&](auto const&... field) { (detail::apply_field(field, patch, entity, inverse), ...); }, fields);
    return inverse;
}

// True when the patch carries at least one field.
template<typename P, typename Fields> bool carries_any(P const& patch, Fields const& fields)
{
    return std::apply([&](auto const&... field) { return (detail::carries(field, patch) || ...); }, fields);
}

// True when the patch carries at least one field that counts as a change of
// the saved project.
template<typename P, typename Fields> bool carries_saved(P const& patch, Fields const& fields)
{
    return std::apply(
        [&](auto const&... field) { return ((field.saved == Saved::Yes && detail::carries(field, patch)) || ...); },
        fields);
}

}
