#include "process/main/runtime/actors/account/account_actor.hpp"

#include "api/types.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/helpers/store_recovery.hpp"
#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store/command.hpp>
#include <zevrat/store_persistence/key_value.hpp>
#include <zevrat/store_persistence/schemas.hpp>

namespace zevrat::process::main::runtime::actors::account {

std::string describe(AccountRequest const& request)
{
    struct Name {
        std::string operator()(AccountRequest::Authorize const&) const { return "Authorize"; }
        std::string operator()(AccountRequest::Logout const&) const { return "Logout"; }
        std::string operator()(AccountRequest::RefreshData const&) const { return "RefreshData"; }
        std::string operator()(AccountRequest::SendFeedback const&) const { return "SendFeedback"; }
    };
    return std::visit(Name {}, request.value);
}

namespace {

    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using store::commands::GenericCommandBuilder;
    using store_persistence::AccountStore;
    using store_persistence::AccountValues;

    constexpr std::string_view user_me_path = "/protected/user/me";
    // A user record is an id, an e-mail address, a picture address and a few
    // small fields; one larger than this is refused before it is decoded or
    // stored.
    constexpr std::uint64_t user_record_max_bytes = 1024 * 1024;

    Result<GenericCommand> account_command(store::Account account)
    {
        return GenericCommandBuilder().kind(CommandKind(CommandKind::AccountUpdate { std::move(account) })).build();
    }

    store::Account signed_out()
    {
        store::Account account;
        account.status = store::AccountStatus::LoggedOut;
        return account;
    }

    // What only the actor's task touches.
    struct State {
        rt::Executor executor;
        AccountOptions options;
        command::CommandSender commands;
        AccountActorHandle own;
        std::optional<sqlite_manager::SqliteManager> database;
        std::optional<platform::SecretProtector> protector;
        std::optional<std::string> session;
        // The running feedback send, until it has written its final status.
        std::optional<rt::JoinHandle<void>> feedback;
    };

    asio::awaitable<Result<platform::SecretProtector const*>> protector(State& state)
    {
        if (!state.protector) {
            auto make = state.options.protector;
            auto made = co_await rt::spawn_blocking(std::move(make));
            if (made.is_error())
                co_return std::move(made).error().context("Failed to open the session key");
            state.protector = std::move(made).value();
            // Whatever was sealed under the old key stays shut: the user logs
            // in again, and the next login is sealed under the new one.
            if (auto const& replaced = state.protector->replaced_key())
                co_await helpers::tell_replaced(log_target, state.commands,
                    "The stored sign-in could not be read; please log in again", replaced->moved_to, replaced->reason);
        }
        co_return &*state.protector;
    }

    asio::awaitable<Result<void>> send_command(command::CommandSender& commands, Result<GenericCommand> command)
    {
        if (command.is_error())
            co_return std::move(command).error();
        co_return co_await commands.send(std::move(command).value());
    }

    asio::awaitable<Result<void>> replace_stored(State& state, AccountValues values)
    {
        auto job = [database = *state.database, values = std::move(values)] {
            return AccountStore::replace_session(database, values);
        };
        co_return co_await rt::spawn_blocking(std::move(job));
    }

    // Shows the account as logged out and empties `account_values`.
    asio::awaitable<Result<void>> forget_account(State& state)
    {
        auto command = account_command(signed_out());
        ZV_CO_TRY_VOID(co_await send_command(state.commands, std::move(command)));
        AccountValues none;
        co_return co_await replace_stored(state, std::move(none));
    }

    // Asks the web API whose session the actor holds and brings the store and
    // `account_values` in line with the answer: the store is always told
    // first. Only a 401 clears the session; any other refusal leaves the
    // session, the store and the database as they were.
    asio::awaitable<Result<void>> refresh(State& state)
    {
        if (!state.session)
            co_return co_await forget_account(state);
        ZV_INFO(log_target, "Refreshing account data...");
        auto client = state.options.client(state.session);
        std::string path(user_me_path);
        auto answered = co_await client.get(std::move(path), user_record_max_bytes);
        ZV_CO_TRY(auto response, std::move(answered));
        if (response.status == 401) {
            ZV_INFO(log_target, "Session is invalid, clearing it");
            state.session.reset();
            co_return co_await forget_account(state);
        }
        if (!response.is_success())
            co_return Error(fmt::format(
                "Failed to fetch user me: status_code={}, message={}", response.status, log_value(response.body)));
        auto decoded = json::from_text<api::UserMeResponse>(response.body);
        if (decoded.is_error())
            co_return std::move(decoded).error().context("error decoding response body");
        auto user = std::move(decoded).value();

        std::string quoted;
        json::debug_string(quoted, user.id);
        ZV_INFO(log_target, "Refreshed account data for user: {}", quoted);
        store::Account account;
        account.status = store::AccountStatus::LoggedIn;
        account.account_id = user.id;
        account.email = user.email;
        account.picture_url = user.picture_url;
        auto command = account_command(std::move(account));
        ZV_CO_TRY_VOID(co_await send_command(state.commands, std::move(command)));

        ZV_CO_TRY(auto sealer, co_await protector(state));
        ZV_CO_TRY(auto sealed, sealer->protect(*state.session));
        AccountValues values { std::move(sealed), std::move(user.id), std::move(user.email), std::move(user.picture_url) };
        co_return co_await replace_stored(state, std::move(values));
    }

    // Opens `account.db`, shows a stored account as `Offline` and refreshes
    // it. Every error but the refresh's ends the actor.
    asio::awaitable<Result<void>> start(State& state)
    {
        ZV_INFO(log_target, "Initializing account management...");
        ZV_CO_TRY(auto path, state.options.database_path());
        // A damaged `account.db` is moved aside and a fresh one made: the
        // user is logged out once, instead of for good.
        auto open = [path] { return helpers::open_store(path, store_persistence::account_migrations()); };
        auto opened = co_await rt::spawn_blocking(std::move(open));
        if (opened.is_error())
            co_await helpers::tell_unsaved(log_target, state.commands, "Account data", opened.error());
        ZV_CO_TRY(auto opened_store, std::move(opened));
        auto database = opened_store.database;
        state.database = database;
        if (auto const& aside = opened_store.moved_aside)
            co_await helpers::tell_replaced(log_target, state.commands,
                "Account data could not be read; please log in again", aside->path, aside->reason.to_string());

        ZV_INFO(log_target, "Loading stored account data...");
        auto read = [database]() -> Result<AccountValues> {
            ZV_TRY(auto transaction, database.acquire());
            return AccountStore::read_values(transaction.connection());
        };
        auto values_read = co_await rt::spawn_blocking(std::move(read));
        ZV_CO_TRY(auto stored, std::move(values_read));
        if (!stored.session) {
            ZV_INFO(log_target, "No existing session found, account-dependent features not be available");
            co_return Result<void> {};
        }
        ZV_CO_TRY(auto sealer, co_await protector(state));
        auto opened_session = sealer->unprotect(*stored.session);
        if (opened_session.is_error()) {
            // A session sealed under another key (the key file was lost or
            // replaced) can never be opened again: ending the actor here would
            // leave the user unable to log in at every later start. It is
            // treated as absent, and the next login replaces it.
            ZV_WARN(log_target, "Ignoring a stored session that cannot be opened: {}",
                opened_session.error().detailed());
            co_return Result<void> {};
        }
        // One stored in the clear by an earlier version is used as it is and
        // sealed by the refresh's write.
        state.session = std::move(opened_session).value().secret;

        store::Account account;
        account.status = store::AccountStatus::Offline;
        account.account_id = std::move(stored.id);
        account.email = std::move(stored.email);
        account.picture_url = std::move(stored.picture_url);
        auto command = account_command(std::move(account));
        ZV_CO_TRY_VOID(co_await send_command(state.commands, std::move(command)));

        auto refreshed = co_await refresh(state);
        if (refreshed.is_error())
            ZV_ERROR(log_target, "Failed to refresh account data: {}", refreshed.error().detailed());
        co_return Result<void> {};
    }

    // Every message of the chain, outermost first: a transport failure
    // keeps the HTTP layer's reason ("SSL peer certificate ... was not OK").
    std::string sign_in_failure_text(Error const& error)
    {
        return "The sign-in did not complete: " + error.to_string() + ".";
    }

    asio::awaitable<void> delayed_refreshes(AccountActorHandle own, std::array<rt::Duration, 3> delays)
    {
        for (auto delay : delays) {
            co_await rt::sleep(delay);
            // The actor being gone is no reason to stop the schedule.
            (void)co_await own.refresh_data();
        }
    }

    asio::awaitable<Result<void>> authorize(State& state, std::string token)
    {
        ZV_INFO(log_target, "Authorizing with token...");
        auto client = state.options.client(std::nullopt);
        auto logged_in = co_await client.login_with_token(std::move(token));
        ZV_CO_TRY_VOID(std::move(logged_in));
        auto session = client.session();
        if (!session)
            co_return Error("Failed to authorize with token");
        // A previous session is replaced without being logged out.
        state.session = std::move(session);
        ZV_CO_TRY_VOID(co_await refresh(state));
        (void)rt::spawn(state.executor, "account-delayed-refreshes",
            delayed_refreshes(state.own, state.options.refresh_delays));
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> logout(State& state)
    {
        if (!state.session) {
            ZV_WARN(log_target, "Requested logout but no session found");
            co_return Result<void> {};
        }
        auto client = state.options.client(state.session);
        auto logged_out = co_await client.logout();
        // No answer: the session, the store and the database stay.
        ZV_CO_TRY_VOID(std::move(logged_out));
        state.session.reset();
        co_return co_await refresh(state);
    }

    asio::awaitable<Result<void>> start_feedback(State& state, FeedbackReport report)
    {
        // Two sends at once would share the one archive path: a second is
        // refused until the first has written its final status.
        if (state.feedback) {
            if (!state.feedback->try_join()) {
                co_await tell_feedback_in_progress(log_target, state.commands);
                co_return Result<void> {};
            }
            state.feedback.reset();
        }
        auto client = state.options.client(state.session);
        state.feedback = state.options.schedule_feedback(state.executor, std::move(report), std::move(client), state.commands);
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> handle_request(State& state, AccountRequest request)
    {
        if (auto* authorize_request = std::get_if<AccountRequest::Authorize>(&request.value)) {
            auto signed_in = co_await authorize(state, std::move(authorize_request->token));
            // The user followed a sign-in link and waits for the account to
            // show: a failure is told, not only logged.
            if (signed_in.is_error()) {
                auto why = sign_in_failure_text(signed_in.error());
                co_await notification::tell(
                    log_target, state.commands, store::NotificationKind::Failure, "Sign-in failed", std::move(why));
            }
            co_return signed_in;
        }
        if (std::holds_alternative<AccountRequest::Logout>(request.value))
            co_return co_await logout(state);
        if (std::holds_alternative<AccountRequest::RefreshData>(request.value))
            co_return co_await refresh(state);
        auto& feedback = std::get<AccountRequest::SendFeedback>(request.value);
        co_return co_await start_feedback(state, std::move(feedback.report));
    }

    asio::awaitable<Result<void>> run(State state, rt::Receiver<AccountRequest> requests, rt::CancellationToken shutdown)
    {
        ZV_CO_TRY_VOID(co_await start(state));
        for (;;) {
            auto event = co_await rt::select(requests, shutdown);
            if (event.index() == 1)
                co_return Result<void> {};
            auto& request = std::get<0>(event);
            if (!request)
                co_return Result<void> {};
            auto handled = co_await handle_request(state, std::move(*request));
            if (handled.is_error())
                ZV_ERROR(log_target, "Failed to handle account actor request: {}", handled.error().detailed());
        }
    }

    asio::awaitable<void> run_logged(State state, rt::Receiver<AccountRequest> requests, rt::CancellationToken shutdown)
    {
        auto ran = co_await run(std::move(state), std::move(requests), std::move(shutdown));
        if (ran.is_error())
            ZV_ERROR(log_target, "Account actor failed: {}", ran.error().detailed());
    }

}

asio::awaitable<Result<void>> AccountActorHandle::send(AccountRequest request) const
{
    auto sender = m_sender;
    if (!sender)
        co_return Error("channel closed");
    co_return co_await sender.send(std::move(request));
}

asio::awaitable<Result<void>> AccountActorHandle::authorize(std::string token) const
{
    return send(AccountRequest { AccountRequest::Authorize { std::move(token) } });
}

asio::awaitable<Result<void>> AccountActorHandle::refresh_data() const
{
    return send(AccountRequest { AccountRequest::RefreshData {} });
}

asio::awaitable<Result<void>> AccountActorHandle::logout() const
{
    return send(AccountRequest { AccountRequest::Logout {} });
}

asio::awaitable<Result<void>> AccountActorHandle::send_feedback(FeedbackReport report) const
{
    return send(AccountRequest { AccountRequest::SendFeedback { std::move(report) } });
}

AccountOptions AccountOptions::application()
{
    return AccountOptions {
        .database_path = util::directory::account_db_path,
        .protector = []() -> Result<platform::SecretProtector> {
            ZV_TRY(auto runtime_dir, util::directory::runtime_dir());
            return platform::SecretProtector::create(runtime_dir);
        },
        .client = [](std::optional<std::string> session) { return api::ApiClient(std::move(session)); },
        .schedule_feedback = [](rt::Executor const& executor, FeedbackReport report, api::ApiClient client,
                                 command::CommandSender commands) {
            return account::schedule_feedback(executor, std::move(report), std::move(client), std::move(commands));
        },
    };
}

AccountActorHandle AccountActor::spawn(rt::Executor const& executor, command::CommandSender commands,
    rt::CancellationToken shutdown, AccountOptions options)
{
    auto [sender, receiver] = rt::bounded<AccountRequest>(request_capacity);
    AccountActorHandle handle(sender);
    State state;
    state.executor = executor;
    state.options = std::move(options);
    state.commands = std::move(commands);
    state.own = handle;
    (void)rt::spawn(executor, "account-actor", run_logged(std::move(state), std::move(receiver), std::move(shutdown)));
    return handle;
}

}
