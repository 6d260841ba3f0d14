// The feedback reporting handler end to end: the draft every editing kind
// starts from, attachments within their limit, and the draft a sending
// outcome keeps or drops.

#include "app_fixture.hpp"

#include <fmt/format.h>

namespace zevrat::store_handlers {
namespace {

    using namespace testing;

    // Numbers run from `first` up to but not including `first + count`: paths(10, 2) gives file-10
    // and file-11, which don't overlap with paths(0, 10).
    std::vector<std::string> paths(int first, int count)
    {
        std::vector<std::string> out;
        for (int i = first; i < first + count; ++i)
            out.push_back(fmt::format("/tmp/file-{:02}.log", i));
        return out;
    }

    FeedbackReportDraft bug_draft(std::vector<std::string> attachments = { "/a.log" })
    {
        return FeedbackReportDraft {
            .kind = FeedbackReportKind::Bug, .description = "It broke", .email = "me@example.org", .attachment_paths = attachments
        };
    }

    // The patch's draft has two levels. emplace always fills the outer one, so passing nullopt
    // means "remove the draft", while a patch whose draft was never set leaves the stored one
    // alone.
    FeedbackReportingPatch draft_set(std::optional<FeedbackReportDraft> draft)
    {
        FeedbackReportingPatch patch;
        patch.draft.emplace(std::move(draft));
        return patch;
    }

    TEST(FeedbackReportingHandlerTest, EachKindAppendsOnePatch)
    {
        auto const with_draft = [](FeedbackReportDraft draft) {
            return FeedbackReporting { .draft = std::move(draft) };
        };
        auto const no_draft = FeedbackReporting {};

        // Equal to bug_draft() except for the kind, which is left unset: opening without a kind
        // must clear it and keep the text, email and attachments.
        auto opened = draft_set(FeedbackReportDraft { .description = "It broke", .email = "me@example.org",
            .attachment_paths = { "/a.log" } });
        opened.is_dialog_open = true;
        // Sets only the dialog flag; its draft stays unset, so a handler that rewrote the draft on
        // closing would fail the comparison.
        FeedbackReportingPatch closed;
        closed.is_dialog_open = false;
        // A status update is expected to write both fields in one patch, even when the draft comes
        // out unchanged.
        auto const status = [](std::optional<FeedbackReportingStatus> value, std::optional<FeedbackReportDraft> draft) {
            auto patch = draft_set(std::move(draft));
            patch.status.emplace(std::move(value));
            return patch;
        };

        struct Case {
            char const* name;
            FeedbackReporting given;
            commands::CommandKind kind;
            FeedbackReportingPatch expected;
        };
        // Each expected patch holds the whole resulting draft, so a full draft still yields a
        // patch that repeats its ten paths. Adding /b.log, /a.log, /b.log to a draft holding
        // /a.log gives /a.log, /b.log: held paths stay first and new ones follow. On removal, /x
        // is not held and is ignored.
        Case const cases[] = {
            { "12 new paths keep the first 10", no_draft, CommandKind::FeedbackReportingAttachmentAdd { paths(0, 12) },
                draft_set(FeedbackReportDraft { .attachment_paths = paths(0, 10) }) },
            { "a full draft takes no more", with_draft(bug_draft(paths(0, 10))),
                CommandKind::FeedbackReportingAttachmentAdd { paths(10, 2) }, draft_set(bug_draft(paths(0, 10))) },
            { "a path given twice, or held already, is kept once", with_draft(bug_draft()),
                CommandKind::FeedbackReportingAttachmentAdd { { "/b.log", "/a.log", "/b.log" } },
                draft_set(bug_draft({ "/a.log", "/b.log" })) },
            { "removing drops every equal entry, keeps the order", with_draft(bug_draft({ "/a", "/b", "/a", "/c" })),
                CommandKind::FeedbackReportingAttachmentRemove { { "/a", "/x" } }, draft_set(bug_draft({ "/b", "/c" })) },
            { "opening without a kind on a bug draft clears the kind", with_draft(bug_draft()),
                CommandKind::FeedbackReportingDialogOpen {}, opened },
            { "closing keeps the draft", with_draft(bug_draft()), CommandKind::FeedbackReportingDialogClose {}, closed },
            { "a description without a draft starts one", no_draft,
                CommandKind::FeedbackReportingDraftDescriptionUpdate { "Idea" },
                draft_set(FeedbackReportDraft { .description = "Idea" }) },
            { "a draft update without a draft removes it", with_draft(bug_draft()),
                CommandKind::FeedbackReportingDraftUpdate {}, draft_set(std::nullopt) },
            { "a failure keeps the draft", with_draft(bug_draft()),
                CommandKind::FeedbackReportingStatusUpdate { FeedbackReportingStatus::Failure { "offline" } },
                status(FeedbackReportingStatus::Failure { "offline" }, bug_draft()) },
            { "a success drops the draft", with_draft(bug_draft()),
                CommandKind::FeedbackReportingStatusUpdate { FeedbackReportingStatus::Success {} },
                status(FeedbackReportingStatus::Success {}, std::nullopt) },
            { "no status clears the status and keeps the draft", with_draft(bug_draft()),
                CommandKind::FeedbackReportingStatusUpdate {}, status(std::nullopt, bug_draft()) },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The callback writes the given state into the root directly, so the starting draft
            // doesn't depend on other feedback commands working.
            Harness harness([&](Root& root) { root.feedback_reporting = c.given; });
            auto applied = harness.run(command(c.kind));
            // An ASSERT, because the next line dereferences the result. A failure here ends the
            // whole test, and the remaining cases don't run.
            ASSERT_TRUE(applied) << applied.error().to_string();
            // Compared with a list of one, so a second feedback patch would fail the case just as
            // a missing one would.
            EXPECT_EQ(patches_of<FeedbackReportingPatch>(*applied), std::vector { c.expected });
        }
    }

}
}
