#include "process/main/runtime/actors/export/left_behind.hpp"

#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/tasks/replaced_file.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <thread>

namespace zevrat::process::main::runtime::actors::exports {

namespace {

    constexpr char const* journal_target = "zevrat::process::main::runtime::actors::export::left_behind";

    // FNV-1a of the path's bytes: the same name for the same folder in every
    // build and run.
    std::string note_name(std::filesystem::path const& folder)
    {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : folder.native()) {
            hash ^= c;
            hash *= 0x100000001b3ull;
        }
        return fmt::format("{:016x}.folder", hash);
    }

}

Result<std::filesystem::path> export_journal()
{
    ZV_TRY(auto runtime, util::directory::runtime_dir());
    return util::directory::ensure_dir(runtime / "exports", "Failed to create the exports journal folder: ");
}

Result<void> note_export_folder(std::filesystem::path const& journal, std::filesystem::path const& folder)
{
    ZV_TRY(auto notes, platform::Folder::open(journal));
    auto const path = folder.lexically_normal();
    auto const name = note_name(path);
    if (auto noted = notes.read_file(name); noted && noted.value() == path.native())
        return {};
    return notes.write_file(name, path.native());
}

std::size_t remove_exports_left_behind(std::filesystem::path const& journal, std::chrono::milliseconds patience)
{
    auto const until = std::chrono::steady_clock::now() + patience;
    std::size_t removed = 0;
    for (;;) {
        auto notes = platform::Folder::open(journal);
        if (notes.is_error())
            return removed;
        auto names = notes.value().names();
        if (names.is_error())
            return removed;
        std::size_t in_use = 0;
        for (auto const& name : names.value()) {
            auto noted = notes.value().read_file(name);
            if (noted.is_error())
                continue;
            std::filesystem::path const folder(noted.value());
            std::error_code code;
            if (!std::filesystem::is_directory(folder, code)) {
                // Gone, or on a disk not there now: the note waits for it
                // only while something could still be in it.
                if (!std::filesystem::exists(folder.parent_path(), code))
                    continue;
                (void)notes.value().remove(name);
                continue;
            }
            auto found = tasks::ReplacedFile::remove_left_behind(folder);
            if (found.is_error()) {
                ZV_WARN(journal_target, "Failed to remove the partial exports left in {}: {}", folder.string(),
                    found.error().to_string());
                continue;
            }
            removed += found.value().removed;
            in_use += found.value().in_use;
            if (found.value().in_use == 0)
                (void)notes.value().remove(name);
        }
        if (in_use == 0 || std::chrono::steady_clock::now() >= until)
            return removed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
