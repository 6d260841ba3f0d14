#include "ops/ripple_shift.hpp"

#include <zevrat/base/log.hpp>

#include <algorithm>

namespace zevrat::timeline_ops::detail {

Links collect_links(TickSegments const& segments)
{
    Links links;
    for (auto const& [id, record] : segments) {
        if (record.group)
            links[*record.group].push_back(&record);
    }
    return links;
}

void ripple_shift(TickSegments const& given, std::vector<SegmentChange>& changes, LaneShifts const& lane_shifts,
    Ticks anchor, Links const& links, RippleSettings const& settings)
{
    // The scene as the changes leave it, as views into `given` and `changes`;
    // `changes` is not resized before the final step, so the views hold.
    std::unordered_map<std::string_view, TickSegment const*> applied;
    applied.reserve(given.size() + changes.size());
    for (auto const& [id, record] : given)
        applied.emplace(id, &record);
    for (auto const& change : changes) {
        if (change.kind == ChangeKind::Remove)
            applied.erase(change.segment.id);
        else
            applied.insert_or_assign(change.segment.id, &change.segment);
    }

    std::unordered_map<std::uint32_t, std::vector<TickSegment const*>> lanes;
    for (auto const& [id, record] : applied) {
        if (lane_shifts.contains(record->lane))
            lanes[record->lane].push_back(record);
    }

    std::unordered_map<std::string_view, Ticks> shifts;
    for (auto& [lane, records] : lanes) {
        Ticks const shift = lane_shifts.at(lane);
        std::ranges::stable_sort(records, {}, [](TickSegment const* record) { return record->start; });
        if (settings.shift_protected_first) {
            for (auto const* record : records) {
                if (settings.protected_ids.contains(record->id))
                    shifts.insert_or_assign(record->id, shift);
            }
        }
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            auto const* record = *it;
            if (settings.protected_ids.contains(record->id))
                continue;
            if (record->start < anchor)
                break;
            shifts.insert_or_assign(record->id, shift);
        }
    }

    // Links are followed one step: what a link reaches does not carry its own
    // links along, hence the walk over a copy.
    auto const lane_moved = shifts;
    for (auto const& [id, shift] : lane_moved) {
        auto const found = applied.find(id);
        if (found == applied.end() || !found->second->group)
            continue;
        auto const linked = links.find(*found->second->group);
        if (linked == links.end())
            continue;
        for (auto const* record : linked->second) {
            if (shifts.contains(record->id))
                continue;
            if (settings.linked == LinkedFollow::FromAnchor && record->start < anchor)
                continue;
            shifts.emplace(record->id, shift);
        }
    }

    for (auto& change : changes) {
        if (change.kind == ChangeKind::Remove)
            continue;
        if (auto it = shifts.find(change.segment.id); it != shifts.end()) {
            change.segment.start += it->second;
            shifts.erase(it);
        }
    }

    // What is left moved without being changed: only given records can be
    // here, since every id of an Insert or Update was taken out above.
    changes.reserve(changes.size() + shifts.size());
    for (auto const& [id, shift] : shifts) {
        auto const record = given.find(id);
        if (record == given.end()) {
            ZV_ERROR(settings.log_target, "Segment not found: {} in cut_range", id);
            continue;
        }
        SegmentChange moved { ChangeKind::Update, record->second };
        moved.segment.start += shift;
        changes.push_back(std::move(moved));
    }
}

}
