#pragma once

// The shape every patch builder shares. A command handler opens a builder on
// an entity as the tree holds it, records changes, and commits the builder
// onto the command's patch list; the tree itself changes only when the list is
// applied afterwards. The generated builders add one set operation per field
// and an insert and a remove operation per map field.
//
// A builder borrows its entity read-only for its whole life and keeps its own
// copy of the scope. It is used on the thread of one command application and
// takes no lock.

#include <zevrat/store_core/collections.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::store_core {

// Ends the process: an operation on a builder that was committed already.
[[noreturn]] void fail_committed_builder();

// Appends a committed patch, paired with its scope, at the end of a command's
// patch list. `List` is a list of generic patches constructible from the
// entity patch and the scope.
template<typename List, typename P, typename S> void commit_patch(List& list, P&& patch, S const& scope)
{
    list.emplace_back(std::forward<P>(patch), scope);
}

template<typename P, typename E, typename S> class PatchBuilder {
public:
    using Patch = P;
    using Entity = E;
    using ScopeRecord = S;

    PatchBuilder(E const& entity, S scope = S {})
        : m_patch(P {})
        , m_entity(entity)
        , m_scope(std::move(scope))
    {
    }

    // Moves the pending patch onto the end of `list` with a copy of the scope.
    // A builder in which nothing was recorded still appends its empty patch.
    template<typename List> void commit(List& list)
    {
        commit_patch(list, std::move(pending()), m_scope);
        m_patch.reset();
    }

    bool committed() const { return !m_patch.has_value(); }
    E const& entity() const { return m_entity; }
    S const& scope() const { return m_scope; }

    // The patch recorded so far; fatal once committed.
    P const& patch() const
    {
        if (!m_patch)
            fail_committed_builder();
        return *m_patch;
    }

protected:
    P& pending()
    {
        if (!m_patch)
            fail_committed_builder();
        return *m_patch;
    }

    // A removal is recorded only when the map as the builder found it holds the
    // key; pending insertions are not consulted and repeats are kept.
    template<typename T>
    static void record_removal(IdMap<T> const& current, std::vector<std::string>& removals, std::string key)
    {
        if (current.find(key) != current.end())
            removals.push_back(std::move(key));
    }

private:
    std::optional<P> m_patch;
    E const& m_entity;
    S m_scope;
};

}
