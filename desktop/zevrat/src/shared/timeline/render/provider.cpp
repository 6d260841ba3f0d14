/*
 * Lends out projects through guards: one kind keeps a store's mutex locked, the other owns a share
 * of a project value. Each `get_project` call makes a new guard, and the pointer taken from it
 * must not be used once that guard is gone.
 */
#include "shared/timeline/render/provider.hpp"

#include <zevrat/store/lookup.hpp>

namespace zevrat::shared::timeline::render {

namespace {

    class StoreGuard final : public ProjectGuard {
    public:
        StoreGuard(rt::Mutex<store::Store>::Guard guard, std::string const& project_id)
            : m_guard(std::move(guard))
            , m_project(store::find_project(m_guard->root, project_id))
        {
        }
        store::Project const* project() const override { return m_project; }

    private:
        // Must be declared before `m_project`: members are initialized in this order, and the
        // lookup reads the store through the guard already moved in here.
        rt::Mutex<store::Store>::Guard m_guard;
        store::Project const* m_project;
    };

    class ValueGuard final : public ProjectGuard {
    public:
        explicit ValueGuard(std::shared_ptr<store::Project const> project)
            : m_project(std::move(project))
        {
        }
        store::Project const* project() const override { return m_project.get(); }

    private:
        // The guard's own share, so the project stays alive even if the provider goes first.
        std::shared_ptr<store::Project const> m_project;
    };

}

StoreProjectProvider::StoreProjectProvider(std::string project_id, store::Store store)
    : m_store(std::move(store))
    , m_project_id(std::move(project_id))
{
}

asio::awaitable<Result<std::unique_ptr<ProjectGuard>>> StoreProjectProvider::get_project()
{
    auto guard = co_await m_store.lock();
    std::unique_ptr<ProjectGuard> access = std::make_unique<StoreGuard>(std::move(guard), m_project_id);
    co_return access;
}

ProjectValueProvider::ProjectValueProvider(store::Project project)
    : m_project(std::make_shared<store::Project const>(std::move(project)))
{
}

asio::awaitable<Result<std::unique_ptr<ProjectGuard>>> ProjectValueProvider::get_project()
{
    std::unique_ptr<ProjectGuard> access = std::make_unique<ValueGuard>(m_project);
    co_return access;
}

}
