/*
 * Asks the platform for the videos folder on each call and turns a missing one into a fixed error
 * text.
 */
#include "process/main/runtime/actors/path/video_directory.hpp"

#include <zevrat/platform/known_folders.hpp>

namespace zevrat::process::main::runtime::actors::path {

Result<std::filesystem::path> default_video_directory()
{
    auto videos = platform::videos_dir();
    if (!videos)
        return Error("Failed to obtain the default video directory for the current user.");
    return *videos;
}

}
