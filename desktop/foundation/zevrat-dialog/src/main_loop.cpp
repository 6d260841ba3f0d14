/*
 * Ties a dialog's response signal to a handler whose state lives as long as the signal connection,
 * and tells whether GDK has a default display.
 */
#include "main_loop.hpp"

namespace zevrat::dialog::detail {

namespace {
    struct Pending {
        std::function<bool(int)> handler;
        std::function<void()> lost;
        bool answered = false;
    };
}

void on_response(GtkDialog* dialog, std::function<bool(int)> handler, std::function<void()> lost)
{
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, Pending* pending) {
        if (!pending->answered)
            pending->answered = pending->handler(response);
    }),
        new Pending { std::move(handler), std::move(lost) },
        [](gpointer data, GClosure*) {
            // Runs when the connection's closure is finalised; `lost` must be called before the
            // state holding it is deleted.
            auto* pending = static_cast<Pending*>(data);
            if (!pending->answered)
                pending->lost();
            delete pending;
        },
        GConnectFlags(0));
}

bool display_available()
{
    return gdk_display_get_default() != nullptr;
}

}
