#include <zevrat/tasks/media_file.hpp>

#include <zevrat/platform/folder.hpp>

namespace zevrat::tasks {

Result<platform::OwnedHandle> open_media_file(std::filesystem::path const& path)
{
    return platform::open_regular_file(path, "Media file is not a regular file: " + path.string());
}

}
