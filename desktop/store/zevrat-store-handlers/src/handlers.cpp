/*
 * Supplies the wall clock and the id source that `StateHandlers` falls back on when constructed
 * with null ones.
 */
#include <zevrat/store_handlers/handlers.hpp>

#include <zevrat/store_manager/timeline_edit.hpp>

#include <chrono>

namespace zevrat::store_handlers {

namespace {

    class SystemWallClock final : public WallClock {
    public:
        Result<double> unix_now() override
        {
            auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
            // A system date before 1970 gives a negative count, returned as an error instead of a
            // negative time.
            if (since_epoch.count() < 0)
                return Error("System clock is before the Unix epoch");
            // Fractions of a second are kept: 1500 ms become 1.5.
            return std::chrono::duration<double>(since_epoch).count();
        }
    };

    class RandomUuids final : public UuidSource {
    public:
        std::string new_v4() override { return store_manager::new_segment_id(); }
    };

}

std::shared_ptr<WallClock> system_wall_clock()
{
    return std::make_shared<SystemWallClock>();
}

std::shared_ptr<UuidSource> random_uuids()
{
    return std::make_shared<RandomUuids>();
}

// Each null is replaced on its own: a given clock stays when only `uuids` is null.
StateHandlers::StateHandlers(std::shared_ptr<WallClock> clock, std::shared_ptr<UuidSource> uuids)
    : m_clock(clock ? std::move(clock) : system_wall_clock())
    , m_uuids(uuids ? std::move(uuids) : random_uuids())
{
}

}
