/*
 * Keeps undo and redo entries per project and takes them back in groups that belong to one user
 * step. Entries are appended at the back of a deque and pop_group removes them from there, newest
 * first. History finds a project's record by id, either directly or, for coroutines, together with
 * the lock on its gate.
 */
#include <zevrat/store_manager/history.hpp>

#include <iterator>

namespace zevrat::store_manager {

namespace {

    void append(std::deque<HistoryEntry>& deque, std::vector<HistoryEntry> entries)
    {
        deque.insert(deque.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    }

    bool same_id(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b)
    {
        // Two missing ids do not match; comparing the optionals directly would join unrelated
        // commands that carry no id.
        return a && b && *a == *b;
    }

}

void ProjectHistory::push_undo(ProjectHistory& history, std::vector<HistoryEntry> entries)
{
    append(history.undo, std::move(entries));
}

void ProjectHistory::push_redo(ProjectHistory& history, std::vector<HistoryEntry> entries)
{
    append(history.redo, std::move(entries));
}

std::vector<HistoryEntry> ProjectHistory::pop_group(std::deque<HistoryEntry>& deque)
{
    std::vector<HistoryEntry> group;
    if (deque.empty())
        return group;
    group.push_back(std::move(deque.back()));
    deque.pop_back();
    // Only the newest entry's ids decide, so membership does not chain. With (transaction 1,
    // interaction 5) newest, (1, 6) joins, but an older (2, 6) ends the group. An entry without a
    // command forms a group alone.
    auto const transaction = group.front().command ? group.front().command->transaction() : std::nullopt;
    auto const interaction = group.front().command ? group.front().command->interaction() : std::nullopt;
    while (!deque.empty()) {
        auto const& candidate = deque.back().command;
        bool joins = candidate
            && (same_id(candidate->transaction(), transaction) || same_id(candidate->interaction(), interaction));
        if (!joins)
            break;
        group.push_back(std::move(deque.back()));
        deque.pop_back();
    }
    return group;
}

ProjectHistory& History::project_history_or_insert(std::string const& project_id)
{
    return m_projects[project_id].history;
}

Result<ProjectHistory*> History::project_history(std::string const& project_id)
{
    auto it = m_projects.find(project_id);
    if (it == m_projects.end())
        return Error("Project not found");
    return &it->second.history;
}

asio::awaitable<Result<HeldProjectHistory>> History::hold_project_history(std::string project_id) const
{
    auto it = m_projects.find(project_id);
    if (it == m_projects.end())
        co_return Error("Project not found");
    Record const& record = it->second;
    // The record reference is held across this wait, so the project's entry must stay in place
    // until the lock is granted.
    auto guard = co_await record.gate.lock();
    co_return HeldProjectHistory(std::move(guard), &record.history);
}

}
