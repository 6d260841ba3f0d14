// The feedback dialog as the page shows it: open or closed, the report being
// written and the outcome of the last sending. Sending and picking files are
// effect requests served before the store; this handler only keeps what the
// dialog shows. One `FeedbackReportingPatch` per kind it serves; it never
// fails.

#include <zevrat/store_handlers/handlers.hpp>

#include <algorithm>

namespace zevrat::store_handlers {

namespace {

    using commands::CommandKind;

    // A report carries at most this many attachments; paths beyond are
    // dropped without a message.
    constexpr std::size_t attachments_limit = 10;

    // The draft every editing case starts from: the current one, or an empty
    // one. Each such case sets the whole result as the new draft.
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

}

Result<void> StateHandlers::feedback_reporting(
    FeedbackReporting const& feedback, commands::GenericCommand const& command, PatchList& patches)
{
    auto const& kind = command.kind;
    FeedbackReportingPatchBuilder builder(feedback);
    auto draft = [&] { return working_draft(feedback); };
    switch (kind.index()) {
    case CommandKind::FeedbackReportingDialogOpen::kind_index: {
        // Opening keeps an earlier draft's text and files; its kind is the
        // one the dialog opens with, none when it names none.
        auto opened = draft();
        opened.kind = kind.get_if<CommandKind::FeedbackReportingDialogOpen>()->initial_kind;
        builder.set_draft(std::move(opened)).set_is_dialog_open(true);
        break;
    }
    case CommandKind::FeedbackReportingDialogClose::kind_index:
        builder.set_is_dialog_open(false);
        break;
    case CommandKind::FeedbackReportingDraftUpdate::kind_index:
        builder.set_draft(kind.get_if<CommandKind::FeedbackReportingDraftUpdate>()->draft);
        break;
    case CommandKind::FeedbackReportingDraftKindUpdate::kind_index: {
        auto edited = draft();
        edited.kind = kind.get_if<CommandKind::FeedbackReportingDraftKindUpdate>()->report_kind;
        builder.set_draft(std::move(edited));
        break;
    }
    case CommandKind::FeedbackReportingDraftDescriptionUpdate::kind_index: {
        auto edited = draft();
        edited.description = kind.get_if<CommandKind::FeedbackReportingDraftDescriptionUpdate>()->description;
        builder.set_draft(std::move(edited));
        break;
    }
    case CommandKind::FeedbackReportingDraftEmailUpdate::kind_index: {
        auto edited = draft();
        edited.email = kind.get_if<CommandKind::FeedbackReportingDraftEmailUpdate>()->email;
        builder.set_draft(std::move(edited));
        break;
    }
    case CommandKind::FeedbackReportingStatusUpdate::kind_index: {
        // A report that went out is done with: its draft goes in the same
        // patch that records the success.
        auto const& status = kind.get_if<CommandKind::FeedbackReportingStatusUpdate>()->status;
        bool sent = status && status->is<FeedbackReportingStatus::Success>();
        builder.set_status(status).set_draft(sent ? std::optional<FeedbackReportDraft>() : feedback.draft);
        break;
    }
    case CommandKind::FeedbackReportingAttachmentAdd::kind_index: {
        auto edited = draft();
        add_attachments(edited, kind.get_if<CommandKind::FeedbackReportingAttachmentAdd>()->paths);
        builder.set_draft(std::move(edited));
        break;
    }
    case CommandKind::FeedbackReportingAttachmentRemove::kind_index: {
        auto edited = draft();
        remove_attachments(edited, kind.get_if<CommandKind::FeedbackReportingAttachmentRemove>()->paths);
        builder.set_draft(std::move(edited));
        break;
    }
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

}
