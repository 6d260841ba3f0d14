#pragma once

// Read access to the project a render timeline is built from.
//
// A provider hands out a guard that gives a borrowed view of one project for
// as long as the guard lives. Two providers exist: the playback service's
// replica of the store (`StoreProjectProvider`), whose guard holds the
// replica's mutex so that one generation reads one consistent state, and a
// project value handed over whole (`ProjectValueProvider`, the export tasks),
// which needs no lock at all. Providers are shared between the timeline
// adapter and whoever made them, and may be used from any thread.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/store/store.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace zevrat::shared::timeline::render {

class ProjectGuard {
public:
    virtual ~ProjectGuard() = default;
    // The project, borrowed for the guard's life; none when the provider has
    // no such project (anymore).
    virtual store::Project const* project() const = 0;
};

class ProjectProvider {
public:
    virtual ~ProjectProvider() = default;
    // Waits for access to the project. Neither provider here fails; the error
    // is there for providers that read from elsewhere.
    virtual asio::awaitable<Result<std::unique_ptr<ProjectGuard>>> get_project() = 0;
};

// The playback service's store replica and the id of the project it plays.
// Whoever applies snapshots and patches to the replica takes `store()`'s lock
// too, so a generation never sees half a batch.
class StoreProjectProvider final : public ProjectProvider {
public:
    StoreProjectProvider(std::string project_id, store::Store store);

    rt::Mutex<store::Store>& store() { return m_store; }
    std::string const& project_id() const { return m_project_id; }

    // The guard holds the mutex until it is destroyed; its project is the
    // root's entry for `project_id`, none when absent.
    asio::awaitable<Result<std::unique_ptr<ProjectGuard>>> get_project() override;

private:
    rt::Mutex<store::Store> m_store;
    std::string m_project_id;
};

// A project value that yields itself at once; nothing is held while a guard
// lives beyond the value's own shared ownership.
class ProjectValueProvider final : public ProjectProvider {
public:
    explicit ProjectValueProvider(store::Project project);

    asio::awaitable<Result<std::unique_ptr<ProjectGuard>>> get_project() override;

private:
    std::shared_ptr<store::Project const> m_project;
};

}
