#pragma once

// A message box for code on the asynchronous runtime: a text, a level and a
// button set, answered through a future like the file dialogs. Escape and
// closing answer `Cancel`; custom labels are not shown (the standard buttons
// are); system-modal means modal and kept above other windows.

#include <zevrat/base/result.hpp>
#include <zevrat/dialog/thread_future.hpp>

#include <string>
#include <variant>
#include <vector>

namespace zevrat::dialog {

enum class MessageLevel {
    Info,
    Warning,
    Error,
};

struct MessageButtons {
    enum class Kind {
        Ok,
        OkCancel,
        YesNo,
        YesNoCancel,
        OkCustom,
        OkCancelCustom,
        YesNoCancelCustom,
    };
    Kind kind = Kind::Ok;
    // The custom variants' labels, kept but not shown.
    std::vector<std::string> labels;
};

struct MessageDialogResult {
    enum class Kind {
        Yes,
        No,
        Ok,
        Cancel,
        Custom,
    };
    Kind kind = Kind::Cancel;
    std::string label;
    bool operator==(MessageDialogResult const&) const = default;
};

class MessageDialog {
public:
    MessageDialog set_title(std::string title) &&;
    MessageDialog set_description(std::string description) &&;
    MessageDialog set_level(MessageLevel level) &&;
    MessageDialog set_buttons(MessageButtons buttons) &&;
    MessageDialog set_system_modal(bool system_modal) &&;

    Result<ThreadFuture<MessageDialogResult>> show() &&;

    std::string const& title() const { return m_title; }
    std::string const& description() const { return m_description; }
    MessageLevel level() const { return m_level; }
    MessageButtons const& buttons() const { return m_buttons; }
    bool system_modal() const { return m_system_modal; }

private:
    std::string m_title;
    std::string m_description;
    MessageLevel m_level = MessageLevel::Info;
    MessageButtons m_buttons;
    bool m_system_modal = false;
};

// Shows an error message box titled `title` that says `text`, on the calling
// thread, and returns once the user closed it; for a process that cannot go
// on and tells why before it ends. GTK is set up for it when nothing has yet
// (the calling thread is then the one that uses GTK). False, with nothing
// shown, when there is no display.
bool show_error_and_wait(std::string const& title, std::string const& text);

// The answer for a GTK response id: OK, Yes and No as they are; everything
// else (Cancel, Escape, closing the window) is Cancel.
MessageDialogResult message_result_for_response(int response);

}
