// The dialogs' own rules, without a display.

#include <zevrat/dialog/file_dialog.hpp>
#include <zevrat/dialog/message_dialog.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace zevrat::dialog {
namespace {

    TEST(FileDialog, ATypedNameWithoutExtensionGetsTheFirstFiltersFirst)
    {
        std::vector<Filter> video { { "MP4 Video", { "mp4", "m4v" } }, { "Any", { "mov" } } };
        std::vector<Filter> bare { { "Everything", {} }, { "Any", { "mov" } } };
        struct Case {
            std::string_view name;
            std::vector<Filter> const* filters;
            std::string_view typed;
            std::string_view expected;
        };
        std::vector<Filter> none;
        Case const cases[] = {
            { "gains the extension", &video, "/v/clip", "/v/clip.mp4" },
            { "keeps its own", &video, "/v/clip.mov", "/v/clip.mov" },
            { "a dotted folder does not count", &video, "/v.d/clip", "/v.d/clip.mp4" },
            { "first filter without extension", &bare, "/v/clip", "/v/clip" },
            { "no filter", &none, "/v/clip", "/v/clip" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name));
            EXPECT_EQ(with_default_extension(std::string(c.typed), *c.filters), std::filesystem::path(c.expected));
        }
        EXPECT_EQ(filter_pattern("mp4"), "*.mp4");
    }

    TEST(FileDialog, BuilderStepsKeepWhatTheyAreGiven)
    {
        auto d = FileDialog().add_filter("MP4 Video", { "mp4" }).set_directory("/tmp").set_title("Export Video")
                     .set_file_name("Untitled.mp4");
        EXPECT_EQ(d.filters().size(), 1u);
        EXPECT_EQ(d.starting_directory(), std::filesystem::path("/tmp"));
        d = std::move(d).set_directory("");
        EXPECT_EQ(d.starting_directory(), std::nullopt);
    }

    TEST(MessageDialog, EveryResponseButOkYesNoIsCancel)
    {
        using K = MessageDialogResult::Kind;
        struct Case {
            int response;
            K kind;
        };
        Case const cases[] = {
            { GTK_RESPONSE_OK, K::Ok },
            { GTK_RESPONSE_YES, K::Yes },
            { GTK_RESPONSE_NO, K::No },
            { GTK_RESPONSE_CANCEL, K::Cancel },
            { GTK_RESPONSE_DELETE_EVENT, K::Cancel },
            { GTK_RESPONSE_CLOSE, K::Cancel },
            { 0, K::Cancel },
        };
        for (auto const& c : cases)
            EXPECT_EQ(message_result_for_response(c.response).kind, c.kind) << c.response;
    }

    TEST(Dialogs, WithoutADisplayTheAnswerIsNoSelectionAtOnce)
    {
        // The main loop is turned here the way the GTK host does.
        auto file = FileDialog().pick_file().value();
        auto message = MessageDialog().set_buttons({ MessageButtons::Kind::OkCancel, {} }).show().value();
        std::optional<Result<std::optional<std::vector<FileHandle>>>> files;
        std::optional<Result<MessageDialogResult>> answer;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!files || !answer) && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            if (!files)
                files = file.poll([] { });
            if (!answer)
                answer = message.poll([] { });
        }
        ASSERT_TRUE(files && answer);
        EXPECT_EQ(files->value(), std::nullopt);
        EXPECT_EQ(answer->value().kind, MessageDialogResult::Kind::Cancel);
    }

}
}
