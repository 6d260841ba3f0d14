#include "ops/ripple_shift.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

namespace zevrat::timeline_ops::detail {

namespace {

    constexpr std::size_t no_change = static_cast<std::size_t>(-1);

    // One record of the scene as the changes leave it, with what the walk reads
    // copied in: the walk works on a flat list of these rather than on ids or on
    // the map's nodes, so a scene of thousands of segments costs a few passes and
    // no string lookups per moved segment.
    struct Entry {
        TickSegment const* record;
        Ticks start;
        std::uint32_t lane;
        // The change whose record this is, or no_change for an unchanged record.
        std::size_t change = no_change;
        // The start of the given record with this id, for the link rule; absent
        // for a new piece, which no link holds.
        std::optional<Ticks> given_start;
        bool is_protected = false;
        bool moves = false;
        Ticks shift;
    };

}

GivenRecords flatten(TickSegments const& segments)
{
    GivenRecords records;
    records.reserve(segments.size());
    for (auto const& [id, record] : segments)
        records.push_back(given_record(record));
    return records;
}

void ripple_shift(TickSegments const& given, GivenRecords const& given_records, std::vector<SegmentChange>& changes,
    LaneShifts const& lane_shifts, Ticks anchor, RippleSettings const& settings)
{
    // The scene as the changes leave it. The last change of an id wins; given
    // records that a change replaces or removes are left out, so a removed
    // record never moves, even through a link.
    std::unordered_map<std::string_view, std::size_t> last_change;
    std::unordered_set<TickSegment const*> replaced;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto const& id = changes[i].segment.id;
        if (changes[i].kind == ChangeKind::Remove)
            last_change.erase(id);
        else
            last_change.insert_or_assign(id, i);
        if (auto it = given.find(id); it != given.end())
            replaced.insert(&it->second);
    }
    std::vector<Entry> entries;
    entries.reserve(given.size() + last_change.size());
    for (auto const& given_record : given_records) {
        if (replaced.empty() || !replaced.contains(given_record.record))
            entries.push_back({ .record = given_record.record,
                .start = given_record.start,
                .lane = given_record.lane,
                .given_start = given_record.start });
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto const& record = changes[i].segment;
        auto const last = last_change.find(record.id);
        if (last == last_change.end() || last->second != i)
            continue;
        Entry entry { .record = &record,
            .start = record.start,
            .lane = record.lane,
            .change = i,
            .is_protected = settings.protect_changed };
        if (auto it = given.find(record.id); it != given.end())
            entry.given_start = it->second.start;
        entries.push_back(entry);
    }

    // The lane walk. Walking a lane from its last record backwards, passing
    // over protected records and stopping at the first other record that
    // starts before the anchor, reaches exactly the unprotected records that
    // start at or after the anchor; so no lane needs sorting.
    auto const move = [](Entry& entry, Ticks shift) {
        entry.moves = true;
        entry.shift = shift;
    };
    for (auto& entry : entries) {
        auto const* shift = lane_shifts.find(entry.lane);
        if (!shift)
            continue;
        if (entry.is_protected ? settings.shift_protected_first : entry.start >= anchor)
            move(entry, *shift);
    }

    // Links, one step: only what the lane walk moved carries its group along.
    // A group reached by several moved records takes the shift of the one
    // that starts first (then by lane, kind, length and clip start): the
    // records come in no set order (ids are fresh at each edit), and the
    // same edits must move a group alike. Each member keeps the first shift
    // it is given.
    auto const may_follow = [&](Entry const& entry) {
        return !entry.moves && entry.given_start
            && (settings.linked == LinkedFollow::Anywhere || *entry.given_start >= anchor) && entry.record->group;
    };
    if (std::ranges::any_of(entries, may_follow)) {
        auto const place = [](Entry const& e) {
            return std::tuple(e.start, e.lane, e.record->kind, e.record->duration, e.record->clip_start);
        };
        std::unordered_map<std::string_view, Entry const*> group_lead;
        for (auto const& entry : entries) {
            if (!entry.moves || !entry.record->group)
                continue;
            auto [lead, added] = group_lead.try_emplace(*entry.record->group, &entry);
            if (!added && place(entry) < place(*lead->second))
                lead->second = &entry;
        }
        for (auto& entry : entries) {
            if (!may_follow(entry))
                continue;
            if (auto lead = group_lead.find(*entry.record->group); lead != group_lead.end())
                move(entry, lead->second->shift);
        }
    }

    // Changed records take their shift in place; the others, all given
    // records, get an Update each.
    auto const appended
        = std::ranges::count_if(entries, [](Entry const& e) { return e.moves && e.change == no_change; });
    changes.reserve(changes.size() + static_cast<std::size_t>(appended));
    for (auto const& entry : entries) {
        if (!entry.moves)
            continue;
        if (entry.change != no_change) {
            changes[entry.change].segment.start += entry.shift;
            continue;
        }
        SegmentChange moved { ChangeKind::Update, *entry.record };
        moved.segment.start += entry.shift;
        changes.push_back(std::move(moved));
    }
}

}
