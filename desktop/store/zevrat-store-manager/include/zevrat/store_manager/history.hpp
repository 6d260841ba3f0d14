#pragma once

// The undo and redo history of every project, kept in memory for the life of
// the process. Each project has a record with two deques of steps; a step
// holds the patches that perform it and the command that once produced it.
//
// The map sits behind the store manager's history lock and each record behind
// its own lock. Every change of a record happens while the store's write lock
// is held, so the history always matches the store's sequence. Lock order:
// store, then the map, then a record.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/command.hpp>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zevrat::store {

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
    // Remove the newest group of the deque and return it newest first; empty
    // when the deque is.
    static std::vector<HistoryEntry> pop_undo_group(ProjectHistory&);
    static std::vector<HistoryEntry> pop_redo_group(ProjectHistory&);

    // The group rule: the back entry starts the group; each following entry
    // from the back joins while it shares a transaction id with that first
    // entry, or failing that an interaction id. The first entry that joins
    // under neither ends the group, even if an older one would match.
    static std::vector<HistoryEntry> pop_group(std::deque<HistoryEntry>&);
};

using ProjectHistoryLock = rt::Mutex<ProjectHistory>;

class History {
public:
    // The project's record, inserting an empty one first when it has none.
    // The caller holds the map for writing and then locks the record.
    std::shared_ptr<ProjectHistoryLock> project_history_or_insert(std::string const& project_id);

    // The project's record; "Project not found" when the map has none for the
    // id. The caller holds the map for reading and then locks the record.
    Result<std::shared_ptr<ProjectHistoryLock>> project_history(std::string const& project_id) const;

    std::size_t size() const { return m_projects.size(); }

private:
    // Records are never removed: closing or reopening a project keeps its
    // history until the process ends.
    std::unordered_map<std::string, std::shared_ptr<ProjectHistoryLock>> m_projects;
};

}
