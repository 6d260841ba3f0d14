#include <zevrat/tasks/media_file.hpp>

#include <zevrat/decode/decoder.hpp>
#include <zevrat/platform/folder.hpp>

#include <fmt/format.h>

namespace zevrat::tasks {

namespace {

    std::string not_regular_text(std::filesystem::path const& path)
    {
        return "Media file is not a regular file: " + path.string();
    }

    Result<std::uint64_t> size_of(std::filesystem::path const& path)
    {
        ZV_TRY(auto start, platform::read_file_start(path, 0, not_regular_text(path)));
        return start.size;
    }

}

Result<platform::OwnedHandle> open_media_file(std::filesystem::path const& path)
{
    return platform::open_regular_file(path, not_regular_text(path));
}

Result<CheckedRecording> check_recording(std::filesystem::path const& path)
{
    ZV_TRY(auto size, size_of(path));
    if (size == 0)
        return Error(fmt::format("Recording {} is empty", path.string()));
    auto undecodable = [&](Error const& error) {
        return Error(fmt::format("Recording {} cannot be decoded: {}", path.string(), error.to_string()));
    };
    decode::DecoderOptions options;
    options.path = path;
    auto decoder = decode::create_decoder(std::move(options));
    if (decoder.is_error())
        return undecodable(decoder.error());
    auto first = decoder.value()->read();
    if (first.is_error())
        return undecodable(first.error());
    if (std::holds_alternative<decode::output::End>(first.value()))
        return Error(fmt::format("Recording {} cannot be decoded: it holds no picture or sound", path.string()));
    return CheckedRecording { path, size };
}

Result<void> check_still_whole(CheckedRecording const& recording)
{
    auto now = size_of(recording.path);
    if (now.is_error())
        return Error(fmt::format(
            "Recording {} went away while it was exported: {}", recording.path.string(), now.error().to_string()));
    if (now.value() < recording.size)
        return Error(fmt::format("Recording {} was cut while it was exported: it held {} bytes and now holds {}",
            recording.path.string(), recording.size, now.value()));
    return {};
}

}
