// The account: sign-in opens the login page in the browser (the token comes
// back as a deep link, then "request.account.authorize"); authorize, logout
// and refresh queue one request on the account actor, which decides what
// each means for the session it holds.

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include "api/urls.hpp"
#include "process/main/runtime/actors/launcher/launcher.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // The token goes as it came, an empty one too: the account actor
    // decides what it is worth.
    asio::awaitable<Result<void>> dispatch_account_authorize(account::AccountActorHandle account, std::string token)
    {
        co_return co_await account.authorize(std::move(token));
    }

    // Queued also without a session; the actor says there was none.
    asio::awaitable<Result<void>> dispatch_account_logout(account::AccountActorHandle account)
    {
        co_return co_await account.logout();
    }

    asio::awaitable<Result<void>> dispatch_account_refresh_data(account::AccountActorHandle account)
    {
        co_return co_await account.refresh_data();
    }

}

asio::awaitable<Result<void>> dispatch_account_open_login_url(std::string login_url)
{
    return launcher::open_url_task(std::move(login_url));
}

asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAccountOpenLoginUrl const&)
{
    return dispatch_account_open_login_url(api::accounts_login_url());
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAccountAuthorize const& authorize)
{
    return dispatch_account_authorize(context.account, authorize.token);
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestAccountLogout const&)
{
    return dispatch_account_logout(context.account);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAccountRefreshData const&)
{
    return dispatch_account_refresh_data(context.account);
}

}
