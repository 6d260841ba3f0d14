#pragma once

// The undo and redo history of every project, kept in memory for the life of
// the process. Each project has a record with two deques of steps; a step
// holds the patches that perform it and the command that once produced it.
//
// The history sits beside the store under the store manager's one lock: it is
// read and changed only while that lock is held for writing, so the history
// always matches the store's sequence and no second lock can be taken out of
// order.

#include <zevrat/base/result.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/command.hpp>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

struct HistoryEntry {
    // The patches that perform this step, in application order. On the undo
    // deque they reverse the command's effect; on the redo deque they redo it.
    // May be empty.
    std::vector<SharedPatch> patches;
    // The command that produced the step; it stays with the step as it moves
    // between the deques.
    SharedCommand command;
};

struct ProjectHistory {
    // Oldest at the front, newest at the back. Unbounded.
    std::deque<HistoryEntry> undo;
    std::deque<HistoryEntry> redo;

    static void push_undo(ProjectHistory&, std::vector<HistoryEntry> entries);
    static void push_redo(ProjectHistory&, std::vector<HistoryEntry> entries);
    // Removes the newest group of the deque and returns it newest first;
    // empty when the deque is. The group rule: the back entry starts the
    // group; each following entry from the back joins while it shares a
    // transaction id with that first entry, or failing that an interaction id.
    // The first entry that joins under neither ends the group, even if an
    // older one would match.
    static std::vector<HistoryEntry> pop_group(std::deque<HistoryEntry>&);
};

class History {
public:
    // The project's record, inserting an empty one first when it has none.
    ProjectHistory& project_history_or_insert(std::string const& project_id);

    // The project's record, never null; "Project not found" when there is
    // none for the id (matched byte for byte). Never adds a record.
    Result<ProjectHistory*> project_history(std::string const& project_id);

    std::size_t size() const { return m_projects.size(); }

private:
    // Records are never removed: closing or reopening a project keeps its
    // history until the process ends. References to a record stay valid
    // while the map grows.
    std::unordered_map<std::string, ProjectHistory> m_projects;
};

}
