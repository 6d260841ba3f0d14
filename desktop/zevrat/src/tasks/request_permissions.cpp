// Opens the system's settings page for one capture permission. `granted`
// tells whether the page could be opened, not what the user then chose;
// Accessibility opens nothing and is always granted. Never fails.

#include <zevrat/tasks/generated/tasks.hpp>

#include <zevrat/capture/permission.hpp>

namespace zevrat::tasks::request_permissions {

namespace {

    bool open_settings_for(forms::RequestPermissionsTaskArgs const& which)
    {
        namespace args = forms::request_permissions_args;
        if (std::holds_alternative<args::Screen>(which))
            return capture::open_screen_capture_settings();
        if (std::holds_alternative<args::Camera>(which))
            return capture::open_camera_settings();
        if (std::holds_alternative<args::Microphone>(which))
            return capture::open_microphone_settings();
        return true;
    }

}

asio::awaitable<task::TaskBodyOutcome<RequestPermissionsTask::Result>> RequestPermissionsTask::run(
    Args const& args, task::SharedTaskContext)
{
    forms::RequestPermissionsTaskResult result;
    result.granted = open_settings_for(args.form());
    co_return Result(result);
}

}
