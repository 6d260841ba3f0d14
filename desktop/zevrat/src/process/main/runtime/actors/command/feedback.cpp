// Feedback reports. Sending copies the draft out of the store and hands it to
// the account actor, which uploads it in the background and publishes its
// progress and outcome in the store's feedback status. Adding attachments
// asks for files and adds those within the size limit to the draft through
// the store command, then tells the user once if any were too large.

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>

#include <filesystem>
#include <system_error>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    namespace fs = std::filesystem;

    // What the send takes out of the store: the status, and the report the
    // draft makes (a missing draft makes an empty `Bug` report).
    struct Outgoing {
        std::optional<store::FeedbackReportingStatus> status;
        account::FeedbackReport report;
        std::vector<std::string> attachment_paths;
    };

    Outgoing outgoing(store::FeedbackReporting const& reporting)
    {
        Outgoing out;
        out.status = reporting.status;
        if (auto const& draft = reporting.draft) {
            out.report.kind = draft->kind.value_or(store::FeedbackReportKind::Bug);
            out.report.description = draft->description.value_or("");
            out.report.email = draft->email;
            out.attachment_paths = draft->attachment_paths;
        }
        return out;
    }

    asio::awaitable<Result<void>> dispatch_feedback_reporting_send(
        store_manager::StoreManager store_manager, account::AccountActorHandle account, CommandSender commands)
    {
        Outgoing out;
        {
            auto state = store_manager.state();
            auto guard = co_await state->read();
            out = outgoing(guard->store.root.feedback_reporting);
        }
        if (out.status && out.status->is<store::FeedbackReportingStatus::Pending>()) {
            co_await account::tell_feedback_in_progress(handler_log_target, std::move(commands));
            co_return Result<void> {};
        }
        // Only what still exists goes with the report.
        for (auto& text : out.attachment_paths) {
            fs::path path(text);
            std::error_code error;
            auto status = fs::status(path, error);
            if (error || !fs::exists(status)) {
                ZV_WARN(handler_log_target,
                    "Attachment path does not exist, skipping it for feedback reporting: {}", text);
                continue;
            }
            out.report.attachment_paths.push_back(std::move(path));
        }
        co_return co_await account.send_feedback(std::move(out.report));
    }

    asio::awaitable<Result<void>> dispatch_feedback_reporting_attachment_add(
        dialog::DialogBackend* dialogs, CommandSender commands)
    {
        ZV_CO_TRY(auto chosen, co_await dialog::pick_files(*dialogs, "Select attachments", std::nullopt));
        if (!chosen)
            co_return Result<void> {};

        std::vector<std::string> paths;
        bool too_large = false;
        for (auto const& path : *chosen) {
            // A file gone since the dialog (or unreadable) is left out
            // without a word.
            std::error_code error;
            auto status = fs::status(path, error);
            if (error || !fs::exists(status))
                continue;
            std::uintmax_t size = 0;
            if (fs::is_regular_file(status)) {
                size = fs::file_size(path, error);
                if (error)
                    continue;
            }
            auto text = json::to_lossy_utf8(path.native());
            if (size > feedback_attachment_limit) {
                ZV_WARN(handler_log_target, "File {} is larger than 200MB, skipping attachment in feedback reporting",
                    text);
                too_large = true;
                continue;
            }
            paths.push_back(std::move(text));
        }

        // Sent also when nothing was kept: the page's draft is then unchanged.
        Kind add = Kind::FeedbackReportingAttachmentAdd { std::move(paths) };
        ZV_CO_TRY_VOID(co_await send_command(std::move(commands), std::move(add), std::nullopt));

        if (too_large) {
            (void)co_await dialog::show_message(*dialogs, "File too large",
                "Some of the files you selected are too large to be attached to the feedback report (maximum size is "
                "200MB). These files will not be attached.",
                false, dialog::DialogLevel::Warning, dialog::DialogButtons::Ok);
        }
        co_return Result<void> {};
    }

}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestFeedbackReportingSend const&)
{
    return dispatch_feedback_reporting_send(context.store_manager, context.account, context.commands);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestFeedbackReportingAttachmentAdd const&)
{
    return dispatch_feedback_reporting_attachment_add(&dialogs_of(context), context.commands);
}

}
