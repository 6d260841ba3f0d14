/*
 * Compares the running version with the site's release document and posts a notification when the
 * document's is newer. spawn makes the queue and starts two tasks: run, which takes requests one
 * by one, and a timer that queues the first check through an ordinary handle. A check goes from
 * fetch to decoding to is_newer_version to the notification; opening the update page is a separate
 * request. Errors travel up as Results to run, which logs them and goes on. Versions are parsed
 * into views of the caller's text and compared by functions that return -1, 0 or 1.
 */
#include "process/main/runtime/actors/update/update_actor.hpp"

#include "api/types.hpp"
#include "api/urls.hpp"
#include "process/main/runtime/actors/launcher/launcher.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "version.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/command.hpp>

#include <charconv>
#include <cstdint>
#include <vector>

namespace zevrat::process::main::runtime::actors::update {

namespace {

    using store::commands::CommandKind;

    // A version's identifiers as parsed: `pre` and `build` empty when absent.
    struct Version {
        std::uint64_t major = 0, minor = 0, patch = 0;
        // Views into the text given to parse_version, which must outlive the Version;
        // is_newer_version is done with both before it returns.
        std::vector<std::string_view> pre, build;
    };

    // Empty text does not count as digits, which is what makes an empty core part, as in "1..2",
    // fail in number.
    bool is_digits(std::string_view text)
    {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    }

    // Refusing empty text here is what makes "1.0.0-", "1.0.0+" and "1.0.0-a..b" invalid.
    bool is_identifier(std::string_view text)
    {
        return !text.empty()
            && text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-")
            == std::string_view::npos;
    }

    // Keeps empty parts and gives one empty part for empty text, never an empty list. A bare
    // trailing "-" or "+" therefore reaches the identifier check instead of passing for an absent
    // list.
    std::vector<std::string_view> split_dots(std::string_view text)
    {
        std::vector<std::string_view> parts;
        for (;;) {
            auto dot = text.find('.');
            parts.push_back(text.substr(0, dot));
            if (dot == std::string_view::npos)
                return parts;
            text.remove_prefix(dot + 1);
        }
    }

    // A numeric identifier: digits without a leading zero, within 64 bits.
    std::optional<std::uint64_t> number(std::string_view text)
    {
        if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
            return std::nullopt;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars reports digits that do not fit, so 18446744073709551616 gives nothing rather
        // than a wrapped value.
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    Result<Version> parse_version(std::string_view text)
    {
        // Quotes the whole input, not what is left of it after the cuts below.
        auto invalid = [&] { return Error(fmt::format("Invalid semantic version: {}", text)); };
        Version version;
        auto rest = text;
        // Build metadata is cut off first because it may hold hyphens itself: "1.2.3+a-b" has no
        // pre-release, but a search for the hyphen first would find one.
        if (auto plus = rest.find('+'); plus != std::string_view::npos) {
            version.build = split_dots(rest.substr(plus + 1));
            rest = rest.substr(0, plus);
            for (auto id : version.build) {
                if (!is_identifier(id))
                    return invalid();
            }
        }
        // Only the first hyphen separates; later ones belong to identifiers, so "1.0.0-rc-1.2"
        // gives "rc-1" and "2".
        if (auto hyphen = rest.find('-'); hyphen != std::string_view::npos) {
            version.pre = split_dots(rest.substr(hyphen + 1));
            rest = rest.substr(0, hyphen);
            for (auto id : version.pre) {
                // An identifier of digits alone must also pass number, so "1.0.0-rc.01" is
                // refused. Build identifiers get no such check above: "1.0.0+01" is accepted.
                if (!is_identifier(id) || (is_digits(id) && !number(id)))
                    return invalid();
            }
        }
        auto core = split_dots(rest);
        if (core.size() != 3)
            return invalid();
        auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
        if (!major || !minor || !patch)
            return invalid();
        version.major = *major;
        version.minor = *minor;
        version.patch = *patch;
        return version;
    }

    // Identifier lists by pre-release precedence: numeric identifiers by
    // value and before alphanumeric ones, those in ASCII order, and a list
    // that is a prefix of the other first. Empty lists get no rule of their own here.
    int compare_identifiers(std::vector<std::string_view> const& a, std::vector<std::string_view> const& b)
    {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            // A build identifier such as "01" is no number here, so it is compared as text and
            // orders after every numeric one.
            auto x = number(a[i]), y = number(b[i]);
            if (x && y) {
                // By value, "rc.2" comes before "rc.10"; as text, "10" would come first.
                if (*x != *y)
                    return *x < *y ? -1 : 1;
            } else if (x || y) {
                return x ? -1 : 1;
            } else if (auto order = a[i].compare(b[i]); order != 0) {
                return order < 0 ? -1 : 1;
            }
        }
        // Every shared position was equal, so length decides: "alpha" against "alpha.1" gives -1.
        if (a.size() == b.size())
            return 0;
        return a.size() < b.size() ? -1 : 1;
    }

    int compare(Version const& a, Version const& b)
    {
        for (auto [x, y] : { std::pair { a.major, b.major }, { a.minor, b.minor }, { a.patch, b.patch } }) {
            if (x != y)
                return x < y ? -1 : 1;
        }
        // No pre-release orders after any pre-release.
        if (a.pre.empty() != b.pre.empty())
            return a.pre.empty() ? 1 : -1;
        // Both lists are empty or both are filled by now; two empty ones give 0 and leave the
        // decision to the build metadata.
        if (auto order = compare_identifiers(a.pre, b.pre); order != 0)
            return order;
        // No build metadata orders before any.
        if (a.build.empty() != b.build.empty())
            return a.build.empty() ? -1 : 1;
        return compare_identifiers(a.build, b.build);
    }

    store::NotificationAction update_action()
    {
        auto command = store::commands::GenericCommandBuilder().kind(CommandKind(CommandKind::RequestUpdate {})).build();
        store::NotificationAction action;
        action.label = "Update";
        // A builder given its kind always builds.
        action.command = store_core::Box<store::commands::GenericCommand>(std::move(command).value());
        action.delete_ = true;
        return action;
    }

    // Holds both references across its suspensions. run keeps the objects in its own frame and
    // awaits this call directly, so they stay valid.
    asio::awaitable<Result<void>> check_for_updates(UpdateOptions const& options, command::CommandSender& commands)
    {
        ZV_CO_TRY(auto http, net::HttpClient::create(options.http));
        net::Request request;
        request.url = options.site_base + "/current-release";
        // The document may be served from another https host (a CDN); never
        // over plain http once asked over https.
        request.redirects = net::Redirects::AnyHttps;
        auto answered = co_await http.send(std::move(request));
        ZV_CO_TRY(auto response, std::move(answered));
        // Whatever the status: an error page fails here.
        ZV_CO_TRY(auto info, json::from_text<api::VersionInfo>(response.body), "Failed to decode version info");
        ZV_INFO(log_target, "Fetched version info: {}", json::debug_text(info));

        // The running version goes first; swapped, the check would announce older releases. If
        // either text is not a version the check ends in an error and posts nothing.
        ZV_CO_TRY(auto newer, is_newer_version(options.running_version, info.stable));
        // Covers an older remote as well as an equal one: running 1.3.0 against 1.2.9 ends here,
        // as a success.
        if (!newer) {
            ZV_INFO(log_target, "Current version is up to date. Current: {}, Remote: {}", options.running_version,
                info.stable);
            co_return Result<void> {};
        }
        ZV_INFO(log_target, "Update available. Current: {}, Remote: {}", options.running_version, info.stable);

        notification::NewNotification notice {
            .title = "Update Available",
            .description = "Update to get access to the latest features and improvements.",
            .kind = store::NotificationKind::Info,
            .progress = std::nullopt,
            .foreground = true,
            .closeable = true,
            .actions = { update_action() },
        };
        auto created = co_await notification::create(commands, std::move(notice));
        if (created.is_error())
            co_return std::move(created).error();
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> open_update_page(UpdateOptions const& options)
    {
        co_return co_await options.open_url(options.site_base + "/update?from=" + options.running_version);
    }

    // `own` keeps the queue open for as long as the loop runs.
    asio::awaitable<void> run(rt::Receiver<UpdateRequest> requests, rt::Sender<UpdateRequest> own,
        command::CommandSender commands, rt::CancellationToken shutdown, UpdateOptions options)
    {
        for (;;) {
            // The index follows the argument order: 0 is the queue, 1 the shutdown token. The
            // token is looked at only between requests, so a request being handled runs to its end
            // first.
            auto event = co_await rt::select(requests, shutdown);
            if (event.index() == 1)
                co_return;
            auto& request = std::get<0>(event);
            // An empty value means the queue is closed and nothing more can arrive.
            if (!request)
                co_return;
            Result<void> handled;
            if (*request == UpdateRequest::CheckForUpdates)
                handled = co_await check_for_updates(options, commands);
            else
                handled = co_await open_update_page(options);
            if (handled.is_error())
                ZV_ERROR(log_target, "Failed to handle update request: {}", handled.error().to_string());
        }
        (void)own;
    }

    // Takes the handle by value: the task is detached and may outlive the one spawn returns.
    asio::awaitable<void> schedule_initial_check(UpdateActorHandle handle, rt::TimePoint at)
    {
        // The task is not given the shutdown token, so an actor that ended during the delay shows
        // up as a failed send below.
        co_await rt::sleep_until(at);
        auto sent = co_await handle.check_for_updates();
        if (sent.is_error()) {
            std::string quoted;
            json::debug_string(quoted, sent.error().message());
            ZV_ERROR(log_target, "Failed to schedule initial update check: {}", quoted);
        }
    }

}

asio::awaitable<Result<void>> UpdateActorHandle::send(UpdateRequest request) const
{
    // The copy lives in the coroutine's frame, so the wait for room does not depend on the
    // handle's own member.
    auto sender = m_sender;
    if (!sender)
        co_return Error("channel closed");
    co_return co_await sender.send(std::move(request));
}

// Not a coroutine itself: it hands back send's awaitable, which starts only when awaited. The
// handle must still exist at that moment, since send reads m_sender then.
asio::awaitable<Result<void>> UpdateActorHandle::check_for_updates() const
{
    return send(UpdateRequest::CheckForUpdates);
}

asio::awaitable<Result<void>> UpdateActorHandle::update() const
{
    return send(UpdateRequest::Update);
}

// Leaves initial_delay unnamed, so it keeps its default from the struct.
UpdateOptions UpdateOptions::application()
{
    return UpdateOptions {
        .site_base = api::site_base_url(),
        .running_version = release_version,
        .http = net::ClientOptions::from_environment(),
        .open_url = [](std::string url) { return launcher::open_url_task(std::move(url)); },
    };
}

UpdateActorHandle UpdateActor::spawn(rt::Executor const& executor, command::CommandSender commands,
    rt::CancellationToken shutdown, UpdateOptions options)
{
    // A fixed point in time, taken before either task starts, so a late start of the timer task
    // does not push the first check back.
    auto first_check = rt::clock_of(executor).now() + options.initial_delay;
    auto [sender, receiver] = rt::bounded<UpdateRequest>(request_capacity);
    // Copies the sender, which has to happen before the original is moved into run below.
    UpdateActorHandle handle(sender);
    (void)rt::spawn(executor, "update-actor",
        run(std::move(receiver), std::move(sender), std::move(commands), std::move(shutdown), std::move(options)));
    (void)rt::spawn(executor, "update-initial-check", schedule_initial_check(handle, first_check));
    return handle;
}

// The running version is parsed first, so when both texts are invalid the error names that one.
Result<bool> is_newer_version(std::string_view current, std::string_view remote)
{
    ZV_TRY(auto running, parse_version(current));
    ZV_TRY(auto offered, parse_version(remote));
    // Strictly greater, so equal versions give false. Running 1.4.0-beta.2 with 1.4.0 offered
    // gives true: the numbers tie and the offered one has no pre-release.
    return compare(offered, running) > 0;
}

}
