// Whether the system lets this application use the camera, the microphone
// and screen capture. Never fails: a check that fails reads false.
// Accessibility needs no grant here and is always true.

#include <zevrat/tasks/generated/tasks.hpp>

#include <zevrat/capture/permission.hpp>

namespace zevrat::tasks::check_permissions {

asio::awaitable<task::TaskBodyOutcome<CheckPermissionsTask::Result>> CheckPermissionsTask::run(
    Args const&, task::SharedTaskContext)
{
    forms::CheckPermissionsTaskResult result;
    result.camera = capture::camera_permission();
    result.microphone = capture::microphone_permission();
    result.screen = capture::screen_capture_permission();
    result.accessibility = true;
    co_return Result(result);
}

}
