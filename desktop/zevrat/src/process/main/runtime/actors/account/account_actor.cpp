#include "process/main/runtime/actors/account/account_actor.hpp"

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

}
