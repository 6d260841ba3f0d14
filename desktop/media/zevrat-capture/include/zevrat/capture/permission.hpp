#pragma once

// Whether this application may use the camera, the microphone and screen
// capture, and the settings page where the user grants each. This platform
// has no per-application privacy switches: the checks answer true, and the
// openers log that there is no page and answer false. Any thread may call
// them; none keeps state.

namespace zevrat::capture {

bool camera_permission();
bool microphone_permission();
bool screen_capture_permission();

bool open_camera_settings();
bool open_microphone_settings();
bool open_screen_capture_settings();

}
