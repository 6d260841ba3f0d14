// The dialog helpers describe each dialog as asked and hand back the
// answer the backend gives.

#include "process/main/runtime/actors/dialog/dialog.hpp"

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors {
namespace {

    namespace fs = std::filesystem;
    using zevrat::dialog::MessageButtons;
    using zevrat::dialog::MessageLevel;

    // Every argument reaches the description the backend is given, and the
    // answer comes back as the backend gave it; with nothing queued the
    // scripted backend answers as a cancelled box.
    TEST(DialogHelpers, MessageDescriptionsCarryEveryArgument)
    {
        using dialog::DialogAnswer;
        // The level and buttons appear twice in a row: first as the helper's own types, then as
        // the types the backend's description holds. Each pair pins one step of the translation
        // between them.
        struct Case {
            std::string_view name;
            bool system_modal;
            dialog::DialogLevel level;
            dialog::DialogButtons buttons;
            MessageLevel expected_level;
            MessageButtons::Kind expected_buttons;
            // Without a value nothing is pushed to the backend, and the answer expected is then
            // Cancel.
            std::optional<DialogAnswer::Kind> queued;
            DialogAnswer::Kind answer;
        };
        // The third row offers only an OK button and still expects Cancel, since that is the
        // scripted backend's answer to an empty queue and does not depend on the buttons shown.
        Case const cases[] = {
            { "system-modal warning, OK and Cancel", true, dialog::DialogLevel::Warning,
                dialog::DialogButtons::OkCancel, MessageLevel::Warning, MessageButtons::Kind::OkCancel,
                DialogAnswer::Kind::Ok, DialogAnswer::Kind::Ok },
            { "error with Yes and No answered No", true, dialog::DialogLevel::Error, dialog::DialogButtons::YesNo,
                MessageLevel::Error, MessageButtons::Kind::YesNo, DialogAnswer::Kind::No, DialogAnswer::Kind::No },
            { "information, not modal, nothing queued", false, dialog::DialogLevel::Info, dialog::DialogButtons::Ok,
                MessageLevel::Info, MessageButtons::Kind::Ok, std::nullopt, DialogAnswer::Kind::Cancel },
            { "three buttons", false, dialog::DialogLevel::Info, dialog::DialogButtons::YesNoCancel, MessageLevel::Info,
                MessageButtons::Kind::YesNoCancel, DialogAnswer::Kind::Yes, DialogAnswer::Kind::Yes },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new backend for each row, so no answer is left over from the row before and the
            // list of descriptions holds just this one.
            dialog::ScriptedDialogBackend backend;
            // The answer has to be queued before the dialog is shown, because nobody can supply it
            // while block_on runs.
            if (c.queued)
                backend.push_message_answer({ *c.queued, {} });
            auto runtime = test_support::current_thread();
            auto answer = runtime->block_on(dialog::show_message(
                backend, "Delete project", "It cannot be undone.", c.system_modal, c.level, c.buttons));
            // Only tells that the call succeeded. A cancelled box passes here as well and is told
            // apart by its kind.
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->kind, c.answer);
            auto descriptions = backend.descriptions();
            // Checked first, because the next line reads element 0.
            ASSERT_EQ(descriptions.size(), 1u);
            // std::get throws if another type of dialog was recorded. The reference points into
            // the local list, which stays alive to the end of the row.
            auto const& shown = std::get<zevrat::dialog::MessageDialog>(descriptions[0]);
            EXPECT_EQ(shown.title(), "Delete project");
            EXPECT_EQ(shown.description(), "It cannot be undone.");
            EXPECT_EQ(shown.level(), c.expected_level);
            EXPECT_EQ(shown.buttons().kind, c.expected_buttons);
            // No custom texts come with the standard buttons.
            EXPECT_TRUE(shown.buttons().labels.empty());
            EXPECT_EQ(shown.system_modal(), c.system_modal);
        }
    }

    // Filters keep their order, an empty starting folder stays unset, and the
    // folder picker takes neither filters nor a file name.
    TEST(DialogHelpers, FileDescriptionsAndAnswers)
    {
        using Backend = dialog::ScriptedDialogBackend;
        Backend backend;
        // One answer for three dialogs: the first call takes it, and the two after it find the
        // queue empty and come back as cancelled.
        backend.push_file_answer(fs::path("/videos/talk.mp4"));
        auto runtime = test_support::current_thread();
        // The empty path here means that no starting folder was chosen. It must reach the backend
        // as an unset value, not as a path of no characters.
        auto saved = runtime->block_on(
            dialog::save_file(backend, { { "MP4 Video", { "mp4" } }, { "Any video", { "webm", "mkv" } } }, fs::path(),
                std::string("Export"), std::string("talk.mp4")));
        // The result has two layers: the outer one tells whether the call worked, the inner one
        // whether a path was chosen.
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, fs::path("/videos/talk.mp4"));
        // Every optional part is left out except the folder, the reverse of the call above, so
        // each optional value is seen both set and unset.
        auto cancelled
            = runtime->block_on(dialog::save_file(backend, {}, fs::path("/videos"), std::nullopt, std::nullopt));
        ASSERT_TRUE(cancelled);
        // Cancelling is a success without a path, not an error.
        EXPECT_FALSE(*cancelled);
        auto folder = runtime->block_on(dialog::pick_folder(backend, std::string("Export to"), fs::path("/exports")));
        ASSERT_TRUE(folder);
        EXPECT_FALSE(*folder);

        // The backend records the dialogs in the order they were shown: 0 is the full save dialog,
        // 1 the bare one and 2 the folder picker.
        auto descriptions = backend.descriptions();
        ASSERT_EQ(descriptions.size(), 3u);
        auto const& save = std::get<Backend::FileRequest>(descriptions[0]);
        // Saving and picking a folder record the same type of request, so only the entry tells
        // which one was asked for.
        EXPECT_EQ(save.entry, Backend::FileEntry::SaveFile);
        ASSERT_EQ(save.description.filters().size(), 2u);
        EXPECT_EQ(save.description.filters()[0].name, "MP4 Video");
        EXPECT_EQ(save.description.filters()[0].extensions, std::vector<std::string> { "mp4" });
        EXPECT_EQ(save.description.filters()[1].name, "Any video");
        // The extra parentheses keep the comma between the extensions from splitting the macro's
        // arguments.
        EXPECT_EQ(save.description.filters()[1].extensions, (std::vector<std::string> { "webm", "mkv" }));
        EXPECT_FALSE(save.description.starting_directory());
        EXPECT_EQ(save.description.title(), "Export");
        EXPECT_EQ(save.description.file_name(), "talk.mp4");

        auto const& bare = std::get<Backend::FileRequest>(descriptions[1]);
        EXPECT_TRUE(bare.description.filters().empty());
        // An unset optional is unequal to every path, so this also checks that the folder is
        // present.
        EXPECT_EQ(bare.description.starting_directory(), fs::path("/videos"));
        EXPECT_FALSE(bare.description.title());
        EXPECT_FALSE(bare.description.file_name());

        auto const& pick = std::get<Backend::FileRequest>(descriptions[2]);
        EXPECT_EQ(pick.entry, Backend::FileEntry::PickFolder);
        EXPECT_TRUE(pick.description.filters().empty());
        EXPECT_EQ(pick.description.starting_directory(), fs::path("/exports"));
        EXPECT_EQ(pick.description.title(), "Export to");
        EXPECT_FALSE(pick.description.file_name());
    }

}
}
