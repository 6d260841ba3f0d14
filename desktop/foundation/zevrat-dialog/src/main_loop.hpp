#pragma once

// Shows a dialog on the GTK main loop from a dialog thread and waits there for
// its answer. Private to the dialog library.

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>

namespace zevrat::dialog::detail {

// Calls `handler` with each response id until it reports that it answered
// (it then destroys the dialog; returning false keeps the dialog open). A
// dialog destroyed unanswered calls `lost`, so a waiting thread always gets an
// answer; `lost` must not touch the dialog.
void on_response(GtkDialog* dialog, std::function<bool(int)> handler, std::function<void()> lost);

// Runs `show` on the main loop and blocks until it answers through the
// function it is given. An exception in `show`, or a loop that drops the
// call, is rethrown here (the future then reports a failed work).
template<typename T> T show_and_wait(std::function<void(std::function<void(T)>)> show)
{
    struct Call {
        std::function<void(std::function<void(T)>)> show;
        std::shared_ptr<std::promise<T>> promise;
    };
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            auto once = std::make_shared<std::once_flag>();
            try {
                call->show([promise = call->promise, once](T value) {
                    std::call_once(*once, [&] { promise->set_value(std::move(value)); });
                });
            } catch (...) {
                std::call_once(*once, [&] { call->promise->set_exception(std::current_exception()); });
            }
            return G_SOURCE_REMOVE;
        },
        new Call { std::move(show), std::move(promise) }, [](gpointer data) { delete static_cast<Call*>(data); });
    return answer.get();
}

// Whether dialogs can be shown at all.
bool display_available();

}
