#pragma once

// Layout segment pieces with absolute times, and the small timeline
// utilities that sit beside them: durations of timed entries, the words of a
// text, and the labels of audio layers.

#include <zevrat/store/generated/types.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store {

// A signed count of 1/10000 s.
using TimeTicks = std::int64_t;

// A piece of a resolved `Layout` segment. It borrows `model` from the tree it
// was resolved from and lives no longer than that read-only view; it owns its
// `kind`.
struct AbsoluteLayoutSegment {
    SceneTimelineSegment const* model = nullptr;
    std::optional<LayoutKind> kind;
    TimeTicks absolute_start_time = 0;
    TimeTicks absolute_end_time = 0;

    // A new piece with the same model, a copy of the kind and the given times.
    // The times are not checked: callers pass start < end.
    AbsoluteLayoutSegment with_times(TimeTicks start, TimeTicks end) const;

    bool operator==(AbsoluteLayoutSegment const&) const = default;
};

// For each entry, end / 10000 minus start / 10000, each converted to seconds
// before the subtraction. `start` and `end` read an entry's ticks.
template<typename Entry, typename Start, typename End>
std::vector<double> durations_in_seconds(std::vector<Entry> const& entries, Start start, End end)
{
    std::vector<double> result;
    result.reserve(entries.size());
    for (auto const& entry : entries)
        result.push_back(static_cast<double>(end(entry)) / 10000.0 - static_cast<double>(start(entry)) / 10000.0);
    return result;
}

// The maximal runs of characters without the Unicode White_Space property,
// as views into `text` (UTF-8). Ill-formed bytes count as word characters.
std::vector<std::string_view> words_of_text(std::string_view text);

// "Microphone:" or "Unknown:" followed by the index in decimal.
std::string audio_layer_label(std::optional<AudioContentKind> content_kind, std::int32_t index);

}
