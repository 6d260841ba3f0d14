#pragma once

// The handlers of the state tree's entities that live outside the store
// manager: the app and its activity, notifications, capture and feedback
// reporting, and an open project with its playback, medias, scenes, takes and
// sources. Install one `StateHandlers` through `StoreManager(capacity,
// handlers)` or `make_store_command`; the root's own kinds stay with
// `StoreHandlers`.
//
// Every handler only reads the tree and appends patches; it runs under the
// store's write lock, one command at a time, and keeps nothing between
// commands. The wall clock and the UUID source are the only things it reads
// from outside, each behind an interface so tests can fix them.

#include <zevrat/base/result.hpp>
#include <zevrat/store_manager/dispatch.hpp>

#include <memory>
#include <string>

namespace zevrat::store_handlers {

using namespace zevrat::store;
using namespace zevrat::store_commands;

// The wall clock as seconds since 1970-01-01 UTC. Fails when the clock reads
// before 1970.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual Result<double> unix_now() = 0;
};

// Random version-4 UUIDs in their 36-character lower-case hyphenated form.
class UuidSource {
public:
    virtual ~UuidSource() = default;
    virtual std::string new_v4() = 0;
};

// The system's clock and the operating system's random source.
std::shared_ptr<WallClock> system_wall_clock();
std::shared_ptr<UuidSource> random_uuids();

class StateHandlers : public store_manager::StoreHandlers {
public:
    // Null arguments take the system clock and random UUIDs.
    explicit StateHandlers(std::shared_ptr<WallClock> clock = nullptr, std::shared_ptr<UuidSource> uuids = nullptr);

    Result<void> app(App const&, Root const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> activity(Activity const&, Root const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> notification(
        Notification const&, NotificationScope const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> capture(Capture const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> feedback_reporting(FeedbackReporting const&, commands::GenericCommand const&, PatchList&) override;

    Result<void> project(
        Project const&, Root const&, ProjectScope const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> playback(Playback const&, PlaybackScope const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> media(Media const&, MediaScope const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> scene(
        Scene const&, Root const&, SceneScope const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> project_source(ProjectSource const&, Root const&, ProjectSourceScope const&,
        commands::GenericCommand const&, PatchList&) override;
    Result<void> take(Take const&, TakeScope const&, commands::GenericCommand const&, PatchList&) override;

protected:
    WallClock& clock() { return *m_clock; }
    UuidSource& uuids() { return *m_uuids; }

private:
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<UuidSource> m_uuids;
};

}
