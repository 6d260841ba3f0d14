#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zevrat::timeline_ops::detail {

// A map keyed by lane number. Timeline resolution counts lanes from 1, so
// lanes are small and dense: they index a vector, and only unusually large
// numbers go to a hash map. The operations look a lane up for every segment
// of the scene, which this keeps to an array access.
template<typename T> class LaneMap {
public:
    LaneMap() = default;
    LaneMap(std::initializer_list<std::pair<std::uint32_t, T>> entries)
    {
        for (auto const& [lane, value] : entries)
            (*this)[lane] = value;
    }

    T& operator[](std::uint32_t lane)
    {
        if (lane >= dense_limit)
            return m_sparse[lane];
        if (lane >= m_dense.size())
            m_dense.resize(lane + 1);
        if (!m_dense[lane])
            m_dense[lane].emplace();
        return *m_dense[lane];
    }

    T* find(std::uint32_t lane)
    {
        if (lane >= dense_limit) {
            auto it = m_sparse.find(lane);
            return it == m_sparse.end() ? nullptr : &it->second;
        }
        return lane < m_dense.size() && m_dense[lane] ? &*m_dense[lane] : nullptr;
    }
    T const* find(std::uint32_t lane) const { return const_cast<LaneMap*>(this)->find(lane); }

    // Visits every lane with a value: the dense ones in ascending order, then
    // the others.
    template<typename Visitor> void for_each(Visitor&& visit)
    {
        for (std::size_t lane = 0; lane < m_dense.size(); ++lane) {
            if (m_dense[lane])
                visit(static_cast<std::uint32_t>(lane), *m_dense[lane]);
        }
        for (auto& [lane, value] : m_sparse)
            visit(lane, value);
    }

private:
    static constexpr std::uint32_t dense_limit = 4096;
    std::vector<std::optional<T>> m_dense;
    std::unordered_map<std::uint32_t, T> m_sparse;
};

}
