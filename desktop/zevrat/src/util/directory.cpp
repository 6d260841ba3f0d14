#include "util/directory.hpp"

#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/local_socket.hpp>
#include <zevrat/platform/own_folder.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>
#include <zevrat/platform/random.hpp>

#include <fmt/format.h>

#include <ctime>
#include <sys/stat.h>

namespace zevrat::util::directory {

namespace {

    bool path_exists(path const& p)
    {
        struct stat info;
        return ::stat(p.c_str(), &info) == 0;
    }

    // A folder of the user's data, made when missing, then taken only when
    // it is the user's own (not another user's folder, nor a link to one)
    // and narrowed to its owner: else nothing of the user's goes there, and
    // the error says whose it is and what to do. A file of that name is
    // passed on as a folder: what is made inside it fails then.
    Result<path> private_dir(path folder, std::string_view create_failure)
    {
        ZV_TRY(auto made, ensure_dir(std::move(folder), create_failure));
        std::error_code unknown;
        auto const kind = std::filesystem::symlink_status(made, unknown).type();
        if (kind == std::filesystem::file_type::directory || kind == std::filesystem::file_type::symlink)
            ZV_TRY_VOID(platform::check_own_folder(made, platform::Narrowing::Private));
        return made;
    }

    // The runtime folder holds the account session, the IPC sockets and the
    // logs, the cache the page's web data: both are made readable by their
    // owner only, whatever mode an earlier version or the user left them
    // with, and so is every folder the program keeps in the runtime folder.
    Result<path> zevrat_dir(std::optional<path> base, std::string_view lookup_failure, std::string_view create_failure)
    {
        if (!base)
            return Error(std::string(lookup_failure));
        return private_dir(*base / "zevrat", create_failure);
    }

    Result<path> runtime_child(std::string_view name, std::string_view create_failure)
    {
        ZV_TRY(auto runtime, runtime_dir());
        return private_dir(runtime / name, create_failure);
    }

    // The `resources` folder beside the executable.
    Result<path> resources_dir()
    {
        ZV_TRY(auto executable, platform::executable_path());
        if (!executable.has_parent_path())
            return Error("Failed to get parent directory");
        return executable.parent_path() / "resources";
    }

}

Result<path> ensure_dir(path folder, std::string_view message)
{
    if (path_exists(folder))
        return folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The form that reports through `error`: a folder that cannot be looked
    // into (another user's) must fail this call, not throw.
    std::error_code not_there;
    if (error && !std::filesystem::is_directory(folder, not_there))
        return Error(error.message()).context(fmt::format("{}{}", message, folder.string()));
    return folder;
}

Result<path> runtime_dir()
{
    return zevrat_dir(platform::local_app_data_dir(), "Failed to obtain the runtime directory for the current user.",
        "Failed to create runtime directory: ");
}

Result<path> ipc_dir()
{
    auto folder = runtime_child("ipc", "Failed to create IPC directory: ");
    if (folder.has_value())
        return folder;
    // A runtime folder that cannot be had (a full disk, another user's data
    // folder) would leave no instance lock and no service connection: they
    // go to a private folder of the session instead, named after the runtime
    // folder's path alone, so every process of this start, and the next
    // instance that looks for this one, finds the same one and
    // another runtime folder keeps its own. Like the named locks' folder it
    // is one no other user can make first: under the session folder, else
    // in the temporary folder, and when another user has taken that name,
    // in the user's own cache folder.
    auto base = platform::local_app_data_dir();
    if (!base)
        return folder;
    auto identity = shared_pool::folder_identity_of(platform::effective_user_id(), *base / "zevrat");
    auto cache = platform::user_cache_dir();
    auto fallback = platform::private_runtime_dir(
        "zevrat-ipc-" + identity, cache ? std::optional(*cache / "zevrat") : std::nullopt);
    if (fallback.is_error())
        return std::move(folder).error().context(fallback.error().to_string());
    return fallback;
}

Result<path> temp_dir()
{
    return runtime_child("temp", "Failed to create temp directory: ");
}
Result<path> log_dir()
{
    return runtime_child("logs", "Failed to create log directory: ");
}
Result<path> modules_dir()
{
    return runtime_child("modules", "Failed to create modules directory: ");
}

Result<path> last_end_note_path()
{
    ZV_TRY(auto runtime, runtime_dir());
    return runtime / "last-end.txt";
}

Result<path> activity_db_path()
{
    ZV_TRY(auto runtime, runtime_dir());
    return runtime / "activity.db";
}

Result<path> settings_db_path()
{
    ZV_TRY(auto runtime, runtime_dir());
    return runtime / "settings.db";
}

Result<path> account_db_path()
{
    ZV_TRY(auto runtime, runtime_dir());
    return runtime / "account.db";
}

Result<path> cache_dir()
{
    return zevrat_dir(platform::user_cache_dir(), "Failed to obtain the cache directory for the current user.",
        "Failed to create cache directory: ");
}

Result<path> resource_path(std::string_view name)
{
    ZV_TRY(auto folder, resources_dir());
    return resource_path_in(folder, name);
}

Result<path> resource_path_in(path const& folder, std::string_view name)
{
    path resource = folder / name;
    if (!path_exists(resource))
        return Error("Resource not found: " + resource.string());
    return resource;
}

std::string sanitize_file_name(std::string_view name)
{
    std::string clean;
    clean.reserve(name.size());
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            continue;
        switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            continue;
        case ' ':
            clean += '_';
            continue;
        default:
            clean += c;
        }
    }
    size_t first = clean.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    size_t last = clean.find_last_not_of('.');
    return clean.substr(first, last - first + 1);
}

Result<path> create_unique_dir(path const& parent, std::string_view name)
{
    std::string base = sanitize_file_name(name);
    path candidate = parent / base;
    if (!path_exists(candidate))
        return candidate;

    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    candidate = parent / fmt::format("{}_{}", base, stamp);
    if (!path_exists(candidate))
        return candidate;

    auto& random = platform::random_source();
    for (int attempt = 0; attempt < 100; ++attempt) {
        candidate = parent / fmt::format("{}_{}", base, 1 + random.below(9999));
        if (!path_exists(candidate))
            return candidate;
    }
    return Error("failed to find unique dir");
}

}

namespace zevrat {

Result<std::pair<std::filesystem::path, std::filesystem::path>> NoiseCancellingModel::file_name()
{
    ZV_TRY(auto folder, util::directory::resources_dir());
    return file_name_in(folder);
}

Result<std::pair<std::filesystem::path, std::filesystem::path>> NoiseCancellingModel::file_name_in(
    std::filesystem::path const& folder)
{
    ZV_TRY(auto deep_filter, util::directory::resource_path_in(folder, "deepfilternet.tar.gz"));
    ZV_TRY(auto recurrent, util::directory::resource_path_in(folder, "nnnoiseless.rnn"));
    return std::pair { std::move(deep_filter), std::move(recurrent) };
}

}
