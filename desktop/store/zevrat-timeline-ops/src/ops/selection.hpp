#pragma once

#include <zevrat/timeline_ops/tick_segment.hpp>

#include <unordered_set>

namespace zevrat::timeline_ops::detail {

// The segment ids an operation works on; an empty list means every segment.
class Selection {
public:
    explicit Selection(std::span<std::string_view const> ids)
        : m_ids(ids.begin(), ids.end())
    {
    }

    bool selects(std::string_view id) const { return m_ids.empty() || m_ids.contains(id); }

    // True when the selection is everything or names at least one record.
    bool names_any_of(TickSegments const& segments) const
    {
        if (m_ids.empty())
            return true;
        for (auto id : m_ids) {
            if (segments.contains(id))
                return true;
        }
        return false;
    }

private:
    std::unordered_set<std::string_view> m_ids;
};

}
