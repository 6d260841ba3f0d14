#pragma once

// Sequence keys order the items of an id-keyed map that the user arranges by
// hand (a project's scenes and its project sources). Each item carries its own
// key in `seq`; the map's order is the byte-wise order of the keys, ties broken
// by id. Placing an item needs a new key for that item only, so a move is a
// single-field change that undoes cleanly.
//
// Everything here runs on the caller's thread; the random tail of a new key
// comes from the process's random source (zevrat::platform), which tests seed.

#include <zevrat/base/result.hpp>

#include <algorithm>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store_core {

// A sequence key. Keys compare as byte strings (unsigned bytes, a proper
// prefix first). Keys made here use only '!' to '}' and end in three random
// characters.
struct LSeq {
    std::string value;

    bool operator==(LSeq const&) const = default;
    std::strong_ordering operator<=>(LSeq const& other) const
    {
        // std::string compares through char_traits<char>, which compares as
        // unsigned char: exactly the byte order keys need.
        return value.compare(other.value) <=> 0;
    }
};

namespace sequence {

    // The lowest and highest characters a made key may hold, and the characters
    // that stand for an absent lower and upper bound.
    inline constexpr unsigned char lowest_key_char = '!';
    inline constexpr unsigned char highest_key_char = '}';
    inline constexpr unsigned char absent_upper_char = '~';
    inline constexpr std::size_t tail_length = 3;

    // The deterministic middle part between two bounds (absent lower: "!", absent
    // upper: "~"). Bound bytes outside '!'..'~' (only possible in edited stored
    // data) are clamped into that range first, and an upper bound that does not
    // sort above the lower one is treated as absent, so the result is always
    // printable ASCII and sorts above `lower`.
    std::string midpoint(std::optional<std::string_view> lower, std::optional<std::string_view> upper);

    // Three characters drawn uniformly from '!'..'}' from the process's random source.
    std::string random_tail();

}

// A new key: the middle part of the bounds followed by a random tail. It sorts
// after `lower`, and before `upper` whenever `upper` is a usable upper bound
// (above `lower` and not `lower` followed only by '!').
LSeq between(std::optional<LSeq> const& lower, std::optional<LSeq> const& upper);
LSeq between(LSeq const* lower, LSeq const* upper);

// The key of the first item of an empty collection: 'O' and a tail.
LSeq first_key();

// A key after `cursor`, with no upper bound; `cursor` becomes a copy of it.
LSeq next_key(LSeq& cursor);

namespace sequence::detail {

    // Writes the diagnostic records of a failed placement and returns its error.
    Error placement_error(std::optional<std::string_view> after, std::optional<std::string_view> before,
        std::vector<std::string_view> const& ordered_ids);

}

// The items of an id-keyed map (any map whose values have string `id` and
// `LSeq seq` members), ascending by `seq` then by `id`. Built anew on each call.
template<typename Map> auto sorted_items(Map const& items) -> std::vector<typename Map::mapped_type const*>
{
    std::vector<typename Map::mapped_type const*> ordered;
    ordered.reserve(items.size());
    for (auto const& [key, item] : items)
        ordered.push_back(&item);
    std::sort(ordered.begin(), ordered.end(), [](auto const* a, auto const* b) {
        if (auto order = a->seq <=> b->seq; order != 0)
            return order < 0;
        return std::string_view(a->id) < std::string_view(b->id);
    });
    return ordered;
}

template<typename Item> struct Neighbours {
    Item const* previous = nullptr;
    Item const* item = nullptr;
    Item const* next = nullptr;
};

// The item with `id` and the items before and after it in key order; all
// three null when no item has that id.
template<typename Map> auto neighbours(Map const& items, std::string_view id) -> Neighbours<typename Map::mapped_type>
{
    auto ordered = sorted_items(items);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (std::string_view(ordered[i]->id) != id)
            continue;
        return {
            i > 0 ? ordered[i - 1] : nullptr,
            ordered[i],
            i + 1 < ordered.size() ? ordered[i + 1] : nullptr,
        };
    }
    return {};
}

// A key for a new item placed right after the item `after` or, when `after` is
// not given, right before the item `before`. An empty map gets `first_key()`
// whatever the ids say. With items present, an `after` that names no item
// fails without trying `before`, and so does a missing or unknown id: the
// error is "Unable to generate lseq for sequence", after warning records that
// list the ids in key order.
template<typename Map>
Result<LSeq> insert_relative(
    Map const& items, std::optional<std::string_view> after, std::optional<std::string_view> before)
{
    if (items.empty())
        return first_key();
    auto ordered = sorted_items(items);
    auto position_of = [&](std::string_view id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            if (std::string_view(ordered[i]->id) == id)
                return i;
        }
        return std::nullopt;
    };
    if (after) {
        if (auto i = position_of(*after))
            return between(&ordered[*i]->seq, *i + 1 < ordered.size() ? &ordered[*i + 1]->seq : nullptr);
    } else if (before) {
        if (auto j = position_of(*before))
            return between(*j > 0 ? &ordered[*j - 1]->seq : nullptr, &ordered[*j]->seq);
    }
    std::vector<std::string_view> ids;
    ids.reserve(ordered.size());
    for (auto const* item : ordered)
        ids.push_back(item->id);
    return sequence::detail::placement_error(after, before, ids);
}

}
