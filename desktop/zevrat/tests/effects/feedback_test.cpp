// Feedback reports: the report the store's draft makes and what is left out
// of it, and the attachments the picker's files give, with sparse files at
// either side of the 200 MiB limit.

#include "fixture.hpp"

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include <zevrat/test_support/temp_dir.hpp>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    namespace fs = std::filesystem;
    using account::AccountRequest;
    using account::FeedbackReport;
    using store::FeedbackReportKind;

    struct FeedbackFixture : EffectsFixture {
        FeedbackFixture()
        {
            auto [sender, receiver] = rt::bounded<AccountRequest>(account::request_capacity);
            context.account = account::AccountActorHandle(std::move(sender));
            account_requests.emplace(std::move(receiver));
        }

        // A file of `size` bytes that takes no room on disk.
        fs::path sparse_file(std::string const& name, std::uintmax_t size)
        {
            auto path = dir / name;
            test_support::write_file(path, "");
            fs::resize_file(path, size);
            return path;
        }

        std::optional<FeedbackReport> next_report()
        {
            auto request = next(*account_requests);
            if (!request)
                return std::nullopt;
            auto* send = std::get_if<AccountRequest::SendFeedback>(&request->value);
            EXPECT_TRUE(send) << account::describe(*request);
            return send ? std::optional(send->report) : std::nullopt;
        }

        std::vector<zevrat::dialog::MessageDialog> boxes()
        {
            std::vector<zevrat::dialog::MessageDialog> out;
            for (auto const& description : dialogs.descriptions())
                if (auto const* box = std::get_if<zevrat::dialog::MessageDialog>(&description))
                    out.push_back(*box);
            return out;
        }

        std::optional<std::vector<std::string>> next_attachments()
        {
            auto command = next(*commands);
            if (!command)
                return std::nullopt;
            auto const* add = command->kind.get_if<Kind::FeedbackReportingAttachmentAdd>();
            EXPECT_TRUE(add) << command->kind.name();
            EXPECT_FALSE(command->scope);
            return add ? std::optional(add->paths) : std::nullopt;
        }

        test_support::TempDir dir { "zevrat-effects-feedback" };
        std::optional<rt::Receiver<AccountRequest>> account_requests;
    };

    // The draft becomes the report: no kind is a bug, no description the
    // empty text, the e-mail as it is; no draft at all is an empty bug.
    TEST(FeedbackSend, TheDraftMakesTheReport)
    {
        struct Case {
            std::string_view name;
            std::optional<store::FeedbackReportDraft> draft;
            std::optional<store::FeedbackReportingStatus> status;
            FeedbackReport expected;
        };
        Case const cases[] = {
            { "no draft: an empty bug", std::nullopt, std::nullopt,
                FeedbackReport { FeedbackReportKind::Bug, "", std::nullopt, {} } },
            { "no kind: a bug", store::FeedbackReportDraft { std::nullopt, "it broke", "a@b.test", {} },
                std::nullopt, FeedbackReport { FeedbackReportKind::Bug, "it broke", "a@b.test", {} } },
            { "an idea after a failure", store::FeedbackReportDraft { FeedbackReportKind::Idea, "", "", {} },
                store::FeedbackReportingStatus::Failure { "offline" },
                FeedbackReport { FeedbackReportKind::Idea, "", "", {} } },
            { "an urgent bug after a success", store::FeedbackReportDraft { FeedbackReportKind::UrgentBug, "x", {}, {} },
                store::FeedbackReportingStatus::Success {},
                FeedbackReport { FeedbackReportKind::UrgentBug, "x", std::nullopt, {} } },
        };
        FeedbackFixture f;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            f.edit_store([&](store::Root& root) {
                root.feedback_reporting.draft = c.draft;
                root.feedback_reporting.status = c.status;
            });
            f.dispatch(command_of(Kind::RequestFeedbackReportingSend {}));
            auto report = f.next_report();
            ASSERT_TRUE(report);
            EXPECT_EQ(*report, c.expected);
        }
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

    // A missing attachment: one warning naming it, the others go in order.
    // A send while one is pending is skipped with a warning and told.
    TEST(FeedbackSend, MissingAttachmentsAndPendingSends)
    {
        FeedbackFixture f;
        auto kept = f.sparse_file("log.txt", 10);
        auto missing = (f.dir / "gone.txt").string();
        auto also_kept = f.sparse_file("shot.png", 20);
        f.edit_store([&](store::Root& root) {
            root.feedback_reporting.draft
                = store::FeedbackReportDraft { FeedbackReportKind::Bug, "d", {}, { kept, missing, also_kept } };
        });
        f.dispatch(command_of(Kind::RequestFeedbackReportingSend {}));
        auto report = f.next_report();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->attachment_paths, (std::vector<fs::path> { kept, also_kept }));
        EXPECT_EQ(f.log.count("Attachment path does not exist, skipping it for feedback reporting: " + missing), 1u);
        EXPECT_EQ(f.log.count("Attachment path does not exist"), 1u);

        f.edit_store([](store::Root& root) {
            root.feedback_reporting.status = store::FeedbackReportingStatus::Pending { 0.3 };
        });
        f.dispatch(command_of(Kind::RequestFeedbackReportingSend {}));
        ASSERT_TRUE(f.logged("Feedback reporting is already in progress, skipping"));
        EXPECT_FALSE(f.account_requests->try_recv());
        // The user who asked is told.
        auto told = f.next(*f.commands);
        ASSERT_TRUE(told);
        auto const* created = told->kind.get_if<Kind::NotificationCreate>();
        ASSERT_TRUE(created) << told->kind.name();
        EXPECT_EQ(created->notification.title, "A feedback report is already being sent");

        // A stopped account actor: the frame's line, and nothing else.
        f.edit_store([](store::Root& root) { root.feedback_reporting.status = std::nullopt; });
        f.account_requests.reset();
        f.dispatch(command_of(Kind::RequestFeedbackReportingSend {}));
        EXPECT_TRUE(f.logged("Failed to dispatch command: channel closed"));
    }

    // The limit is inclusive: a file of exactly 200 MiB is added, one byte
    // more is refused with a warning and, after the command, one box. A file
    // gone since the dialog is left out without a word; a name that is not
    // text keeps U+FFFD in its place.
    TEST(FeedbackAttachments, SizeLimitAndVanishedFiles)
    {
        FeedbackFixture f;
        auto exact = f.sparse_file("exact.bin", 209'715'200);
        auto over = f.sparse_file("over.bin", 209'715'201);
        auto odd = f.sparse_file("odd\xff.txt", 1);
        auto gone = f.dir / "gone.bin";
        f.dialogs.push_files_answer(std::vector<fs::path> { over, exact, gone, odd });
        f.dispatch(command_of(Kind::RequestFeedbackReportingAttachmentAdd {}));
        auto paths = f.next_attachments();
        ASSERT_TRUE(paths);
        EXPECT_EQ(*paths, (std::vector<std::string> { exact.string(), (f.dir / "odd\xef\xbf\xbd.txt").string() }));
        ASSERT_TRUE(f.logged("is larger than 200MB"));
        EXPECT_EQ(f.log.count("File " + over.string()
                      + " is larger than 200MB, skipping attachment in feedback reporting"),
            1u);
        EXPECT_EQ(f.log.count("gone.bin"), 0u);

        auto descriptions = f.dialogs.descriptions();
        ASSERT_FALSE(descriptions.empty());
        auto const& pick = std::get<dialog::ScriptedDialogBackend::FileRequest>(descriptions[0]);
        EXPECT_EQ(pick.entry, dialog::ScriptedDialogBackend::FileEntry::PickFiles);
        EXPECT_EQ(pick.description.title(), "Select attachments");
        EXPECT_TRUE(pick.description.filters().empty());
        EXPECT_FALSE(pick.description.starting_directory());
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.boxes().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto boxes = f.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title(), "File too large");
        EXPECT_EQ(boxes[0].description(),
            "Some of the files you selected are too large to be attached to the feedback report (maximum size is "
            "200MB). These files will not be attached.");
        EXPECT_EQ(boxes[0].level(), zevrat::dialog::MessageLevel::Warning);
        EXPECT_EQ(boxes[0].buttons().kind, zevrat::dialog::MessageButtons::Kind::Ok);
        EXPECT_FALSE(boxes[0].system_modal());
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

    // Only files above the limit: an empty list still goes to the store,
    // then one box however many were refused.
    TEST(FeedbackAttachments, OnlyTooLargeFilesGiveAnEmptyListAndOneBox)
    {
        FeedbackFixture f;
        auto first = f.sparse_file("a.bin", 209'715'201);
        auto second = f.sparse_file("b.bin", 300'000'000);
        f.dialogs.push_files_answer(std::vector<fs::path> { first, second });
        f.dispatch(command_of(Kind::RequestFeedbackReportingAttachmentAdd {}));
        auto paths = f.next_attachments();
        ASSERT_TRUE(paths);
        EXPECT_TRUE(paths->empty());
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.boxes().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(f.boxes().size(), 1u);
        EXPECT_EQ(f.log.count("is larger than 200MB"), 2u);
    }

    // A cancelled picker changes nothing and logs nothing; a closed command
    // queue ends the handler before the box.
    TEST(FeedbackAttachments, CancelAndClosedQueue)
    {
        FeedbackFixture f;
        f.dialogs.push_files_answer(std::nullopt);
        f.dispatch(command_of(Kind::RequestFeedbackReportingAttachmentAdd {}));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.dialogs.descriptions().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(f.dialogs.descriptions().size(), 1u);
        EXPECT_FALSE(f.commands->try_recv());

        auto over = f.sparse_file("over.bin", 209'715'201);
        f.dialogs.push_files_answer(std::vector<fs::path> { over });
        f.commands.reset();
        f.dispatch(command_of(Kind::RequestFeedbackReportingAttachmentAdd {}));
        ASSERT_TRUE(f.logged("Failed to dispatch command: channel closed"));
        EXPECT_TRUE(f.boxes().empty());
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 1u) << "the cancelled picker left no record";
    }

}
}
