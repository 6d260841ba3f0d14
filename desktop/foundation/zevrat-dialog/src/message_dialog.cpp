#include "main_loop.hpp"

#include <zevrat/dialog/message_dialog.hpp>

namespace zevrat::dialog {

namespace {

    using ButtonKind = MessageButtons::Kind;

    GtkMessageType type_of(MessageLevel level)
    {
        switch (level) {
        case MessageLevel::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageLevel::Error:
            return GTK_MESSAGE_ERROR;
        case MessageLevel::Info:
            break;
        }
        return GTK_MESSAGE_INFO;
    }

    void show_message_dialog(MessageDialog const& d, std::function<void(MessageDialogResult)> answer)
    {
        if (!detail::display_available()) {
            answer({});
            return;
        }
        auto kind = d.buttons().kind;
        GtkButtonsType buttons = GTK_BUTTONS_NONE;
        int default_response = GTK_RESPONSE_OK;
        switch (kind) {
        case ButtonKind::Ok:
        case ButtonKind::OkCustom:
            buttons = GTK_BUTTONS_OK;
            break;
        case ButtonKind::OkCancel:
        case ButtonKind::OkCancelCustom:
            buttons = GTK_BUTTONS_OK_CANCEL;
            break;
        case ButtonKind::YesNo:
            buttons = GTK_BUTTONS_YES_NO;
            default_response = GTK_RESPONSE_YES;
            break;
        case ButtonKind::YesNoCancel:
        case ButtonKind::YesNoCancelCustom:
            default_response = GTK_RESPONSE_YES;
            break;
        }
        auto* widget = gtk_message_dialog_new(nullptr, d.system_modal() ? GTK_DIALOG_MODAL : GtkDialogFlags(0),
            type_of(d.level()), buttons, "%s", d.description().c_str());
        if (buttons == GTK_BUTTONS_NONE)
            gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO, "_Cancel",
                GTK_RESPONSE_CANCEL, nullptr);
        gtk_window_set_title(GTK_WINDOW(widget), d.title().c_str());
        gtk_window_set_keep_above(GTK_WINDOW(widget), d.system_modal());
        gtk_dialog_set_default_response(GTK_DIALOG(widget), default_response);
        if (auto* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), default_response))
            gtk_widget_grab_focus(button);
        detail::on_response(
            GTK_DIALOG(widget),
            [widget, answer](int response) {
                answer(message_result_for_response(response));
                gtk_widget_destroy(widget);
                return true;
            },
            [answer] { answer({}); });
        gtk_window_present(GTK_WINDOW(widget));
    }

}

MessageDialog MessageDialog::set_title(std::string title) &&
{
    m_title = std::move(title);
    return std::move(*this);
}

MessageDialog MessageDialog::set_description(std::string description) &&
{
    m_description = std::move(description);
    return std::move(*this);
}

MessageDialog MessageDialog::set_level(MessageLevel level) &&
{
    m_level = level;
    return std::move(*this);
}

MessageDialog MessageDialog::set_buttons(MessageButtons buttons) &&
{
    m_buttons = std::move(buttons);
    return std::move(*this);
}

MessageDialog MessageDialog::set_system_modal(bool system_modal) &&
{
    m_system_modal = system_modal;
    return std::move(*this);
}

Result<ThreadFuture<MessageDialogResult>> MessageDialog::show() &&
{
    return ThreadFuture<MessageDialogResult>::spawn([dialog = std::move(*this)](std::optional<MessageDialogResult>& slot) {
        slot = detail::show_and_wait<MessageDialogResult>(
            [&dialog](std::function<void(MessageDialogResult)> answer) { show_message_dialog(dialog, std::move(answer)); });
    });
}

bool show_error_and_wait(std::string const& title, std::string const& text)
{
    if (!gtk_init_check(nullptr, nullptr) || !detail::display_available())
        return false;
    auto* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    gtk_dialog_run(GTK_DIALOG(widget));
    gtk_widget_destroy(widget);
    // The window leaves the screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
    return true;
}

MessageDialogResult message_result_for_response(int response)
{
    switch (response) {
    case GTK_RESPONSE_OK:
        return { MessageDialogResult::Kind::Ok, {} };
    case GTK_RESPONSE_YES:
        return { MessageDialogResult::Kind::Yes, {} };
    case GTK_RESPONSE_NO:
        return { MessageDialogResult::Kind::No, {} };
    default:
        return { MessageDialogResult::Kind::Cancel, {} };
    }
}

}
