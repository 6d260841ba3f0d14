/*
 * Answers each permission query with a constant true, and each request to open a settings page
 * with a logged error and false. The system is not asked, so true does not show that a device
 * exists or can be opened.
 */
#include <zevrat/capture/permission.hpp>

#include <zevrat/base/log.hpp>

namespace zevrat::capture {

namespace {

    constexpr char const* permission_target = "zevrat_capture::permission";

}

bool camera_permission() { return true; }
bool microphone_permission() { return true; }
bool screen_capture_permission() { return true; }

bool open_camera_settings()
{
    ZV_ERROR(permission_target, "Failed to open camera privacy settings: no privacy settings page on this platform");
    return false;
}

bool open_microphone_settings()
{
    ZV_ERROR(permission_target, "Failed to open microphone privacy settings: no privacy settings page on this platform");
    return false;
}

bool open_screen_capture_settings()
{
    ZV_ERROR(permission_target,
        "Failed to open screen capture privacy settings: no privacy settings page on this platform");
    return false;
}

}
