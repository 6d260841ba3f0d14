// Web addresses and the developer tools. The launcher opens only http and
// https addresses (page text reaches it); its refusal or failure is the
// handler's error. The tools are the window actor's to open.

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include "process/main/runtime/actors/command/effect_handlers.hpp"
#include "process/main/runtime/actors/launcher/launcher.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"

#include <zevrat/base/log.hpp>

#include <regex>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    asio::awaitable<Result<void>> dispatch_open_devtools(std::optional<window::WindowActorHandle> window)
    {
        if (!window)
            co_return Error("channel closed");
        window::WindowActorRequest request = window::request::OpenDevtools {};
        co_return co_await window->send(std::move(request));
    }

}

std::string launcher_failure_text(Error const& error)
{
    auto const& root = error.root_cause().message();
    if (root == "xdg-open was not found on PATH")
        return "The program that hands links, folders and files to the desktop (xdg-open) is not on PATH, or "
               "cannot be run there. Installing the xdg-utils package provides it.";
    // The chain once (a task and its step may say the same), and the
    // system's reason without its number: "Permission denied", not
    // "Permission denied (os error 13)".
    std::string text;
    std::string const* previous = nullptr;
    for (auto const* step = &error; step; step = step->cause()) {
        if (!previous || *previous != step->message())
            text += (text.empty() ? "" : ": ") + step->message();
        previous = &step->message();
    }
    static std::regex const number(R"( \(os error [0-9]+\))");
    return std::regex_replace(text, number, "") + ".";
}

asio::awaitable<Result<void>> told_if_failed(
    CommandSender commands, std::string title, asio::awaitable<Result<void>> opening)
{
    auto outcome = co_await std::move(opening);
    if (outcome.is_error()) {
        notification::NewNotification notice;
        notice.title = std::move(title);
        notice.description = launcher_failure_text(outcome.error());
        notice.kind = store::NotificationKind::Failure;
        notice.closeable = true;
        auto created = co_await notification::create(commands, std::move(notice));
        if (created.is_error())
            ZV_ERROR(handler_log_target, "Failed to create notification: {}", created.error().to_string());
    }
    co_return outcome;
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenUrl const& open)
{
    return told_if_failed(context.commands, "Could not open the link", launcher::open_url_task(open.url));
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenDevtools const&)
{
    return dispatch_open_devtools(context.window);
}

}
