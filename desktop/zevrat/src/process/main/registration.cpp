#include "process/main/registration.hpp"

#include "process/main/log.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/own_folder.hpp>
#include <zevrat/platform/process.hpp>

#include <fmt/format.h>

#include <zevrat/platform/thread_name.hpp>
#include <zevrat/platform/wake_event.hpp>

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace zevrat::process::main {

namespace fs = std::filesystem;

namespace {

    // The entries go into the user's shared data folders, whose folders may
    // be writable by a group (umask 002): each folder below `data_home` is
    // walked without following a link, and each file is put in place whole
    // under its name, replacing whatever another user planted there (a link
    // or a FIFO is replaced, never written through), and writable by its
    // owner only: the protocol entry's command runs for every link opened.
    Result<void> write_file(fs::path const& data_home, std::initializer_list<std::string_view> folders,
        std::string_view name, std::string const& text)
    {
        std::error_code ec;
        fs::create_directories(data_home, ec);
        if (ec)
            return Error(fmt::format("Failed to create {}: {}", data_home.string(), ec.message()));
        ZV_TRY(auto folder, platform::Folder::open(data_home));
        for (auto below : folders) {
            auto next = folder.create_folder(below, false);
            if (next.is_error())
                return std::move(next).error().context("Failed to create the folder for the desktop entries");
            folder = std::move(next).value();
        }
        if (auto written = folder.replace_file(name, text); written.is_error())
            return std::move(written).error().context(fmt::format("Failed to write {}", name));
        return {};
    }

    std::optional<fs::path> find_program(std::string_view name)
    {
        char const* path = std::getenv("PATH");
        std::string_view rest = path ? path : "/usr/bin:/bin";
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto folder = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (folder.empty())
                continue;
            auto candidate = fs::path(folder) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec))
                return candidate;
        }
        return std::nullopt;
    }

    // The first of the desktop's folders below `data_home` that is there and
    // is not the user's own, with the words that tell it.
    std::optional<std::string> refused_folder(fs::path const& data_home)
    {
        for (auto const* below : { "applications", "mime", "mime/packages" }) {
            auto folder = data_home / below;
            // Nothing there yet is made below; a file there fails the writing.
            std::error_code unknown;
            auto const kind = fs::symlink_status(folder, unknown).type();
            if (kind != fs::file_type::directory && kind != fs::file_type::symlink)
                continue;
            if (auto own = platform::check_own_folder(folder, platform::Narrowing::Kept); own.is_error())
                return own.error().to_string();
        }
        return std::nullopt;
    }

}

std::string_view protocol_name(execution_scope::ExecutionScope scope)
{
    return scope == execution_scope::ExecutionScope::Dev ? "zevrat-dev" : "zevrat";
}

Result<std::string> exec_argument(fs::path const& executable)
{
    std::string quoted = "\"";
    for (char c : executable.string()) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Error(fmt::format("The executable's path cannot be written in a desktop entry: {}",
                executable.string()));
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

std::string exec_program(fs::path const& program, std::string const& argument)
{
    return program.native().find('%') == std::string::npos ? argument : "env " + argument;
}

Result<Registered> register_file_and_protocol(RegistrationTarget const& where)
{
    auto const& program = where.starter.empty() ? where.executable : where.starter;
    ZV_TRY(auto exec, exec_argument(program));
    if (auto refused = refused_folder(where.data_home))
        return Registered { std::move(refused) };
    auto protocol = protocol_name(where.scope);

    auto protocol_entry = fmt::format("[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Zevrat\n"
                                      "Exec=env {}=%u {}\n"
                                      "Terminal=false\n"
                                      "NoDisplay=true\n"
                                      "MimeType=x-scheme-handler/{};\n",
        link_variable, exec, protocol);
    ZV_TRY_VOID(write_file(where.data_home, { "applications" }, fmt::format("{}.desktop", protocol), protocol_entry));

    auto mime_package = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                    "  <mime-type type=\"application/x-zvproj\">\n"
                                    "    <comment>Zevrat Project</comment>\n"
                                    "    <glob pattern=\"*.zvproj\"/>\n"
                                    "  </mime-type>\n"
                                    "</mime-info>\n");
    ZV_TRY_VOID(write_file(where.data_home, { "mime", "packages" }, "zevrat-project.xml", mime_package));

    std::string icon_line;
    auto icon = where.executable.parent_path() / "resources" / "file-icon.png";
    std::error_code ec;
    if (!where.executable.parent_path().empty() && fs::is_regular_file(icon, ec)) {
        // An icon path is a plain string value: only the entry's own escapes apply.
        std::string escaped;
        for (char c : icon.string()) {
            if (c == '\\')
                escaped += "\\\\";
            else if (static_cast<unsigned char>(c) >= 0x20)
                escaped += c;
        }
        icon_line = fmt::format("Icon={}\n", escaped);
    }
    auto project_entry = fmt::format("[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=Zevrat Project\n"
                                     "Exec={} %f\n"
                                     "{}"
                                     "Terminal=false\n"
                                     "NoDisplay=true\n"
                                     "MimeType=application/x-zvproj;\n",
        exec_program(program, exec), icon_line);
    ZV_TRY_VOID(write_file(where.data_home, { "applications" }, "zevrat-project.desktop", project_entry));
    return Registered {};
}

Result<Registered> register_file_and_protocol()
{
    ZV_TRY(auto executable, platform::executable_path());
    auto data_home = platform::local_app_data_dir();
    if (!data_home)
        return Error("Failed to find the user's data folder");
    // The entries start the program as users do, through the starter beside
    // it, so that a signal in the first moments of such a start ends it
    // cleanly too; a program without one (a copy on its own) starts itself.
    std::error_code absent;
    auto starter = executable.parent_path() / "bin" / "zevrat";
    if (!fs::is_regular_file(starter, absent))
        starter.clear();
    ZV_TRY(auto registered,
        register_file_and_protocol({ *data_home, executable, execution_scope::execution_scope(), starter }));
    registered.data_home = *data_home;
    return registered;
}

struct DesktopCacheRefresh::State {
    std::optional<platform::WakeEvent> stop;
    std::thread thread;
    std::once_flag stopped;
};

namespace {

    // Runs a cache tool on `folder` when it is installed, for at most
    // `limit`, or until `stop` is raised; its output is not kept. Its
    // failure, or its time-out, is logged once; whether it ran to its end.
    bool refresh_cache(std::string_view tool, fs::path const& folder, std::chrono::milliseconds limit,
        platform::WakeEvent const* stop)
    {
        // A tool writes its files under temporary names in the folder, through
        // whatever link another user put at them: it runs only where no one
        // else, the user's group included, may write.
        if (platform::others_may_write(folder)) {
            ZV_WARN(log_target, "{} is not run: others may write in {}, so its cache there is left as it is", tool,
                folder.string());
            return true;
        }
        auto program = find_program(tool);
        if (!program) {
            ZV_DEBUG(log_target, "{} is not installed; the desktop picks the entries up later", tool);
            return true;
        }
        platform::SpawnOptions options;
        options.input = "/dev/null";
        options.output = "/dev/null";
        options.error = "/dev/null";
        auto child = platform::Process::spawn(*program, { folder.string() }, options);
        if (child.is_error()) {
            ZV_WARN(log_target, "Failed to run {}: {}", tool, child.error().to_string());
            return true;
        }
        auto& process = *child.value();
        auto ended = process.exit_handle();
        auto const deadline = std::chrono::steady_clock::now() + limit;
        std::optional<platform::ExitStatus> status;
        bool asked_to_stop = false;
        while (!status) {
            if ((status = process.try_wait()))
                break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0))
                break;
            if (!ended || !stop) {
                // Nothing to wait on: look again shortly.
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
                continue;
            }
            auto woken = stop->wait_with(ended.value().get(), left);
            if (woken.has_value() && woken.value() == platform::WakeEvent::Woken::Raised) {
                asked_to_stop = true;
                break;
            }
        }
        if (!status) {
            (void)process.kill();
            (void)process.wait();
            if (asked_to_stop)
                ZV_INFO(log_target, "Stopped {} at the exit; the desktop picks the entries up later", tool);
            else
                ZV_WARN(log_target, "{} did not finish within {} ms and was stopped; the desktop picks the entries up later",
                    tool, limit.count());
            return !asked_to_stop;
        }
        if (!status->success())
            ZV_WARN(log_target, "{} failed with {}", tool, status->describe());
        return true;
    }

}

DesktopCacheRefresh::DesktopCacheRefresh(fs::path data_home, std::chrono::milliseconds limit)
    : m_state(std::make_shared<State>())
{
    auto stop = platform::WakeEvent::create();
    if (stop.has_value())
        m_state->stop.emplace(std::move(stop).value());
    else
        ZV_WARN(log_target, "The desktop's cache tools cannot be stopped early: {}", stop.error().to_string());
    m_state->thread = std::thread([state = m_state, data_home = std::move(data_home), limit] {
        platform::set_current_thread_name("desktop-caches");
        auto const* stop = state->stop ? &*state->stop : nullptr;
        if (!refresh_cache("update-desktop-database", data_home / "applications", limit, stop))
            return;
        if (refresh_cache("update-mime-database", data_home / "mime", limit, stop))
            ZV_INFO(log_target, "The desktop's cache tools have ended");
    });
}

void DesktopCacheRefresh::stop()
{
    std::call_once(m_state->stopped, [this] {
        if (m_state->stop)
            m_state->stop->raise();
        if (m_state->thread.joinable())
            m_state->thread.join();
    });
}

DesktopCacheRefresh::~DesktopCacheRefresh()
{
    stop();
}

}
