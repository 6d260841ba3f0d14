// The feedback dialog as the page shows it: open or closed, the report being
// written and the outcome of the last sending. Sending and picking files are
// effect requests served before the store; this handler only keeps what the
// dialog shows. One `FeedbackReportingPatch` per kind it serves; it never
// fails.

#include <zevrat/store_commands/cases.hpp>
#include <zevrat/store_handlers/handlers.hpp>

#include <algorithm>

namespace zevrat::store_handlers {

namespace {

    using commands::CommandKind;

    // A report carries at most this many attachments; paths beyond are
    // dropped without a message.
    constexpr std::size_t attachments_limit = 10;

    FeedbackReportDraft working_draft(FeedbackReporting const& feedback)
    {
        return feedback.draft.value_or(FeedbackReportDraft {});
    }

    // Each new path is compared with the list as it grows, so a path given
    // twice is attached once.
    void add_attachments(FeedbackReportDraft& draft, std::vector<std::string> const& paths)
    {
        auto& attached = draft.attachment_paths;
        for (auto const& path : paths) {
            if (std::find(attached.begin(), attached.end(), path) == attached.end())
                attached.push_back(path);
        }
        if (attached.size() > attachments_limit)
            attached.resize(attachments_limit);
    }

    void remove_attachments(FeedbackReportDraft& draft, std::vector<std::string> const& paths)
    {
        auto& attached = draft.attachment_paths;
        for (auto const& path : paths)
            std::erase(attached, path);
    }

    struct FeedbackCase {
        FeedbackReporting const& feedback;
        FeedbackReportingPatchBuilder builder;

        // The draft every editing case starts from: the current one, or an
        // empty one. Each such case sets the whole result as the new draft.
        FeedbackReportDraft draft() const { return working_draft(feedback); }

        template<typename Edit> Change edit_draft(Edit edit)
        {
            auto edited = draft();
            edit(edited);
            builder.set_draft(std::move(edited));
            return Change::Commit;
        }
    };

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingDialogOpen const& open)
    {
        // Opening keeps an earlier draft's text and files; its kind is the
        // one the dialog opens with, none when it names none.
        auto opened = c.draft();
        opened.kind = open.initial_kind;
        c.builder.set_draft(std::move(opened)).set_is_dialog_open(true);
        return Change::Commit;
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingDialogClose const&)
    {
        c.builder.set_is_dialog_open(false);
        return Change::Commit;
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingDraftUpdate const& update)
    {
        c.builder.set_draft(update.draft);
        return Change::Commit;
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingDraftKindUpdate const& update)
    {
        return c.edit_draft([&](FeedbackReportDraft& draft) { draft.kind = update.report_kind; });
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingDraftDescriptionUpdate const& update)
    {
        return c.edit_draft([&](FeedbackReportDraft& draft) { draft.description = update.description; });
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingDraftEmailUpdate const& update)
    {
        return c.edit_draft([&](FeedbackReportDraft& draft) { draft.email = update.email; });
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingStatusUpdate const& update)
    {
        // A report that went out is done with: its draft goes in the same
        // patch that records the success.
        bool sent = update.status && update.status->is<FeedbackReportingStatus::Success>();
        c.builder.set_status(update.status).set_draft(sent ? std::optional<FeedbackReportDraft>() : c.feedback.draft);
        return Change::Commit;
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingAttachmentAdd const& add)
    {
        return c.edit_draft([&](FeedbackReportDraft& draft) { add_attachments(draft, add.paths); });
    }

    Result<Change> handle(FeedbackCase& c, CommandKind::FeedbackReportingAttachmentRemove const& remove)
    {
        return c.edit_draft([&](FeedbackReportDraft& draft) { remove_attachments(draft, remove.paths); });
    }

}

Result<void> StateHandlers::feedback_reporting(
    FeedbackReporting const& feedback, commands::GenericCommand const& command, PatchList& patches)
{
    FeedbackCase context { feedback, FeedbackReportingPatchBuilder(feedback) };
    return commit_change(
        store_kinds::visit_feedback_reporting(command.kind, cases_of(context), no_case), context.builder, patches);
}

}
