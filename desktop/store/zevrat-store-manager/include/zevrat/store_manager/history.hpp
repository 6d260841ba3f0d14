#pragma once

// The undo and redo history of every project, kept in memory for the life of
// the process. Each project has a record with two deques of steps; a step
// holds the patches that perform it and the command that once produced it.
// A newly recorded step empties the redo deque, so the history stays one line
// of states: undo all then redo all gives back the state before the undos.
//
// The history sits beside the store under the store manager's one lock: the
// map changes only while that lock is held for writing, so the history always
// matches the store's sequence. A task that holds the lock for reading may
// still take one project's record for its own use (`hold_project_history`):
// each record has a gate of its own, so one project's record can be held
// while other projects' records are looked up and held. Locks are taken in
// one order: the store manager's lock, then one record's gate; whoever holds
// a gate takes no further lock.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/command.hpp>

#include <asio/awaitable.hpp>

#include <deque>
#include <string>
#include <unordered_map>
#include <variant>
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

// One project's record, held for the exclusive use of one task until this
// value is destroyed, which opens the record's gate again.
class HeldProjectHistory {
public:
    ProjectHistory& operator*() const { return *m_history; }
    ProjectHistory* operator->() const { return m_history; }

private:
    friend class History;
    using Gate = rt::Mutex<std::monostate>;
    HeldProjectHistory(Gate::Guard guard, ProjectHistory* history)
        : m_guard(std::move(guard))
        , m_history(history)
    {
    }

    Gate::Guard m_guard;
    ProjectHistory* m_history;
};

class History {
public:
    // The project's record, inserting an empty one first when it has none.
    // Only under the store manager's lock held for writing.
    ProjectHistory& project_history_or_insert(std::string const& project_id);

    // The project's record, never null; "Project not found" when there is
    // none for the id (matched byte for byte). Never adds a record. Only
    // under the store manager's lock held for writing, which excludes every
    // holder of a record.
    Result<ProjectHistory*> project_history(std::string const& project_id);

    // Waits until the project's record is free, then holds it for the caller.
    // For a task that holds the store manager's lock for reading and keeps it
    // for as long as it holds the record: other readers may hold other
    // projects' records meanwhile, and writers wait for them all. "Project not
    // found" at once when the map has no record for the id (matched byte for
    // byte); nothing is added. Abandoned while it waits, it holds nothing.
    asio::awaitable<Result<HeldProjectHistory>> hold_project_history(std::string project_id) const;

    std::size_t size() const { return m_projects.size(); }

private:
    // The gate is taken only by readers of the store manager's lock; a writer
    // of that lock excludes them all and needs no gate. Both members are
    // mutable because readers see the map as const.
    struct Record {
        mutable ProjectHistory history;
        mutable HeldProjectHistory::Gate gate;
    };

    // Records are never removed: closing or reopening a project keeps its
    // history until the process ends. Records never move: references to a
    // record, and its gate, stay valid while the map grows.
    std::unordered_map<std::string, Record> m_projects;
};

}
