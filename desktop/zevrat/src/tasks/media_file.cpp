#include "media_file.hpp"

namespace zevrat::tasks {

Result<void> check_media_file(std::filesystem::path const& path)
{
    std::error_code error;
    auto const status = std::filesystem::status(path, error);
    // Unknown (the status could not be read) or missing: the reader fails on
    // its own with the cause.
    if (status.type() == std::filesystem::file_type::none || status.type() == std::filesystem::file_type::not_found
        || status.type() == std::filesystem::file_type::regular)
        return {};
    return Error("Media file is not a regular file: " + path.string());
}

}
