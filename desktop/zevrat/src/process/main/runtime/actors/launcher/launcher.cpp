#include "process/main/runtime/actors/launcher/launcher.hpp"

#include <zevrat/net/percent.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/platform/program_path.hpp>
#include <zevrat/rt/runtime.hpp>

#include <fmt/format.h>
#include <gio/gio.h>

#include <cctype>
#include <memory>
#include <system_error>
#include <vector>

namespace zevrat::process::main::runtime::actors::launcher {

namespace fs = std::filesystem;

namespace {

    // Starts `xdg-open` with the one argument, detached, and returns once it
    // runs: without a desktop it runs the browser or file manager itself and
    // ends only when the user closes that. A start that fails is `failure`
    // with the system's reason as its cause.
    Result<void> xdg_open(std::string argument, std::string_view failure)
    {
        auto program = platform::find_program_on_path("xdg-open");
        if (!program)
            return Error("xdg-open was not found on PATH");
        auto started = platform::spawn_detached(*program, { std::move(argument) });
        if (started.is_error())
            return std::move(started).error().context(std::string(failure));
        return {};
    }

    // A path as a program argument: never one that reads as an option.
    Result<std::string> path_argument(fs::path const& path)
    {
        auto text = path.string();
        if (text.empty())
            return Error("Refusing to open an empty path");
        if (text.front() == '-')
            text = "./" + text;
        return text;
    }

    struct GObjectUnref {
        void operator()(gpointer object) const { g_object_unref(object); }
    };
    struct GErrorFree {
        void operator()(GError* error) const { g_error_free(error); }
    };

    // Asks the file manager on the session bus to show `uri` selected. Fails
    // without a bus or without the service; the caller then opens the folder.
    Result<void> show_items(std::string const& uri)
    {
        // A connection of our own, not the shared one of `g_bus_get`: that
        // one ends the whole process when the bus goes away, and it keeps
        // the address of the first call.
        GError* raw_error = nullptr;
        std::unique_ptr<gchar, decltype(&g_free)> address(
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error), &g_free);
        std::unique_ptr<GError, GErrorFree> error(raw_error);
        if (!address)
            return Error(fmt::format("No session bus: {}", error ? error->message : "unknown error"));
        raw_error = nullptr;
        std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(address.get(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw_error));
        error.reset(raw_error);
        if (!bus)
            return Error(fmt::format("No session bus: {}", error ? error->message : "unknown error"));
        char const* uris[] = { uri.c_str(), nullptr };
        // A file manager started on demand may take a moment to answer.
        constexpr int timeout_ms = 5000;
        raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
            g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &raw_error);
        error.reset(raw_error);
        if (!reply)
            return Error(fmt::format("ShowItems failed: {}", error ? error->message : "unknown error"));
        g_variant_unref(reply);
        return {};
    }

}

bool is_web_url(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return scheme == "http" || scheme == "https";
}

std::string file_uri(fs::path const& absolute)
{
    return "file://" + zevrat::net::percent_encode(absolute.string(), [](unsigned char c) {
        return !(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/');
    });
}

Result<void> open_file_in_folder(fs::path const& path)
{
    if (path.empty())
        return Error("Refusing to open an empty path");
    std::error_code code;
    auto canonical = fs::canonical(path, code);
    if (code)
        return Error::from_errno("Failed to resolve " + path.string(), code.value());
    if (show_items(file_uri(canonical)))
        return {};
    ZV_TRY(auto folder, path_argument(canonical.parent_path()));
    return xdg_open(std::move(folder), "Failed to open file in folder");
}

Result<void> open_folder(fs::path const& path)
{
    ZV_TRY(auto argument, path_argument(path));
    return xdg_open(std::move(argument), "Failed to open folder");
}

Result<void> open_url(std::string const& url)
{
    if (url.empty())
        return Error("Refusing to open an empty URL");
    if (!is_web_url(url))
        return Error("Refusing to open a URL that is not http or https: " + url);
    return xdg_open(url, "Failed to open URL");
}

asio::awaitable<Result<void>> open_file_in_folder_task(fs::path path)
{
    auto job = [path = std::move(path)] { return open_file_in_folder(path); };
    auto outcome = co_await rt::spawn_blocking(std::move(job));
    co_return std::move(outcome).context("Failed to open file in folder");
}

asio::awaitable<Result<void>> open_folder_task(fs::path path)
{
    auto job = [path = std::move(path)] { return open_folder(path); };
    auto outcome = co_await rt::spawn_blocking(std::move(job));
    co_return std::move(outcome).context("Failed to open folder");
}

asio::awaitable<Result<void>> open_url_task(std::string url)
{
    auto job = [url = std::move(url)] { return open_url(url); };
    co_return co_await rt::spawn_blocking(std::move(job));
}

}
