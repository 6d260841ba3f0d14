// The dialogs on a real display: driven in-process through their widgets, and
// by keys sent with xdotool.

#include <zevrat/dialog/file_dialog.hpp>
#include <zevrat/dialog/message_dialog.hpp>
#include <zevrat/test_support/gtk_display.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>

namespace zevrat::dialog {
namespace {

    [[maybe_unused]] ::testing::Environment* const display
        = ::testing::AddGlobalTestEnvironment(new test_support::GtkDisplay);

    using test_support::spin_until;

    // The open dialogs whose type passes `is`, newest last.
    template<typename Is> std::vector<GtkWidget*> open_dialogs(Is is)
    {
        std::vector<GtkWidget*> out;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t; t = t->next) {
            auto* widget = GTK_WIDGET(t->data);
            if (is(widget) && gtk_widget_get_mapped(widget))
                out.push_back(widget);
        }
        g_list_free(toplevels);
        return out;
    }

    GtkWidget* wait_for_file_dialog()
    {
        GtkWidget* found = nullptr;
        spin_until([&] {
            auto open = open_dialogs([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
            found = open.empty() ? nullptr : open.back();
            return found != nullptr;
        });
        return found;
    }

    template<typename T> Result<T> answer_of(ThreadFuture<T>& future)
    {
        std::optional<Result<T>> out;
        spin_until([&] { return (out = future.poll([] { })).has_value(); });
        if (!out)
            return Error("no answer");
        return std::move(*out);
    }

    // As a user does: the dialog's own checks run (a file chooser refuses a
    // response sent to it directly in some modes).
    void click(GtkWidget* dialog, int response)
    {
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
    }

    // A save dialog refuses Save until its folder has loaded, which it does
    // in the background with nothing to wait on.
    void settle()
    {
        spin_until([] { return false; }, std::chrono::milliseconds(1000));
    }

    void touch(std::filesystem::path const& path)
    {
        std::ofstream(path) << "x";
    }

    struct Folder {
        test_support::TempDir dir { "zevrat-dialog" };
        std::filesystem::path path = std::filesystem::canonical(dir.path());
    };

    TEST(FileDialogGui, OpenReturnsEverySelectedFileAndCancelNoList)
    {
        Folder folder;
        touch(folder.path / "a.txt");
        touch(folder.path / "b.txt");
        auto future = FileDialog().set_directory(folder.path).set_title("Select attachments").pick_file().value();
        auto* dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Select attachments");
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // The folder loads in the background: once one file shows selected,
        // the others can be.
        guint count = 0;
        gtk_file_chooser_select_filename(chooser, (folder.path / "a.txt").c_str());
        spin_until([&] {
            if (count >= 1)
                gtk_file_chooser_select_all(chooser);
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            count = g_slist_length(names);
            g_slist_free_full(names, g_free);
            return count == 2;
        }, std::chrono::seconds(5));
        auto* current = gtk_file_chooser_get_current_folder(chooser);
        ASSERT_EQ(count, 2u) << (current ? current : "no folder");
        g_free(current);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto files = answer_of(future).value();
        ASSERT_TRUE(files);
        std::vector<std::filesystem::path> paths;
        for (auto const& file : *files)
            paths.push_back(file.path());
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector { folder.path / "a.txt", folder.path / "b.txt" }));

        auto cancelled = FileDialog().pick_file().value();
        dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(answer_of(cancelled).value(), std::nullopt);
    }

    TEST(FileDialogGui, FolderAndSaveAnswers)
    {
        Folder folder;
        std::filesystem::create_directory(folder.path / "sub");
        auto picked = FileDialog().add_filter("Ignored", { "txt" }).set_directory(folder.path).pick_folder().value();
        auto* dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(spin_until([&] {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), (folder.path / "sub").c_str());
            auto* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            bool selected = name && folder.path / "sub" == name;
            g_free(name);
            return selected;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto folder_answer = answer_of(picked);
        ASSERT_TRUE(folder_answer) << "folder";
        EXPECT_EQ(folder_answer.value(), FileHandle(folder.path / "sub"));

        // A typed name without extension gains the first filter's first one.
        auto saved = FileDialog()
                         .add_filter("MP4 Video", { "mp4" })
                         .set_directory(folder.path)
                         .set_file_name("Untitled")
                         .save_file()
                         .value();
        dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "clip");
        settle();
        click(dialog, GTK_RESPONSE_ACCEPT);
        auto save_answer = answer_of(saved);
        ASSERT_TRUE(save_answer);
        EXPECT_EQ(save_answer.value(), FileHandle(folder.path / "clip.mp4"));

        // When that name is taken, the dialog stays open showing it, and the
        // next Save asks before overwriting.
        touch(folder.path / "taken.mp4");
        auto again = FileDialog().add_filter("MP4 Video", { "mp4" }).set_directory(folder.path).save_file().value();
        dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "taken");
        settle();
        click(dialog, GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(spin_until([&] {
            auto* shown = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
            bool extended = shown && std::string_view(shown) == "taken.mp4";
            g_free(shown);
            return extended;
        }));
        EXPECT_FALSE(again.poll([] { }));
        // The toolkit asks in a modal loop of its own, inside the click:
        // answer "Replace" from the loop.
        bool asked = false;
        auto replace = g_timeout_add(50, [](gpointer data) -> gboolean {
            auto open = open_dialogs([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); });
            if (open.empty())
                return G_SOURCE_CONTINUE;
            *static_cast<bool*>(data) = true;
            gtk_dialog_response(GTK_DIALOG(open.back()), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        }, &asked);
        click(dialog, GTK_RESPONSE_ACCEPT);
        auto replaced = answer_of(again);
        if (!asked)
            g_source_remove(replace);
        EXPECT_TRUE(asked);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced.value(), FileHandle(folder.path / "taken.mp4"));
    }

    GtkWidget* wait_for_message_dialog(std::size_t count = 1)
    {
        std::vector<GtkWidget*> open;
        spin_until([&] {
            open = open_dialogs([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); });
            return open.size() >= count;
        });
        return open.size() >= count ? open.back() : nullptr;
    }

    void press(GtkWidget* dialog, char const* key)
    {
        // No window manager runs: the pointer's window has the keyboard.
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(dialog), &x, &y);
        auto command = "xdotool mousemove " + std::to_string(x + 5) + " " + std::to_string(y + 5) + " key " + key;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    TEST(MessageDialogGui, ReturnAnswersOkAndEscapeCancel)
    {
        using K = MessageDialogResult::Kind;
        struct Case {
            char const* key;
            MessageButtons::Kind buttons;
            K expected;
        };
        for (auto c : { Case { "Return", MessageButtons::Kind::OkCancelCustom, K::Ok },
                 Case { "Escape", MessageButtons::Kind::OkCancel, K::Cancel },
                 Case { "Return", MessageButtons::Kind::YesNo, K::Yes } }) {
            SCOPED_TRACE(c.key);
            auto future = MessageDialog()
                              .set_title("Recording in progress")
                              .set_description("Closing the recorder will stop the recording. Do you want to proceed?")
                              .set_level(MessageLevel::Warning)
                              .set_buttons({ c.buttons, { "Stop", "Keep" } })
                              .set_system_modal(true)
                              .show()
                              .value();
            auto* dialog = wait_for_message_dialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
            test_support::spin_until([&] { return gtk_widget_has_focus(gtk_window_get_focus(GTK_WINDOW(dialog))); },
                std::chrono::milliseconds(500));
            press(dialog, c.key);
            EXPECT_EQ(answer_of(future).value().kind, c.expected);
        }
    }

    TEST(MessageDialogGui, TwoOpenDialogsAnswerApart)
    {
        auto first = MessageDialog().set_description("first").set_buttons({ MessageButtons::Kind::YesNo, {} }).show().value();
        auto* first_dialog = wait_for_message_dialog(1);
        auto second = MessageDialog().set_description("second").set_buttons({ MessageButtons::Kind::YesNo, {} }).show().value();
        GtkWidget* second_dialog = nullptr;
        ASSERT_TRUE(spin_until([&] {
            auto open = open_dialogs([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); });
            for (auto* w : open)
                if (w != first_dialog)
                    second_dialog = w;
            return second_dialog != nullptr;
        }));
        gtk_dialog_response(GTK_DIALOG(second_dialog), GTK_RESPONSE_NO);
        EXPECT_EQ(answer_of(second).value().kind, MessageDialogResult::Kind::No);
        EXPECT_FALSE(first.poll([] { }));
        gtk_dialog_response(GTK_DIALOG(first_dialog), GTK_RESPONSE_YES);
        EXPECT_EQ(answer_of(first).value().kind, MessageDialogResult::Kind::Yes);
    }

}
}

// The sanitizer's leak check at exit: font configuration keeps caches for the
// process's life, which the leak check reports.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
