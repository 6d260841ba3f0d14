#include <zevrat/screen_picker/testing/run.hpp>
#include "page.hpp"
#include "x_errors.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/capture/screen_source.hpp>
#include <zevrat/screen_picker/screen_picker.hpp>
#include <zevrat/screen_picker/state.hpp>
#include <zevrat/window/page.hpp>
#include <zevrat/window/start.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <vector>

namespace zevrat::screen_picker {

namespace {

    constexpr char window_title[] = "Zevrat Screen Picker";

    void replace_all(std::string& text, std::string_view mark, std::string_view value)
    {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }

    // Halves away from zero, as a window's place and size are rounded.
    int rounded(double value)
    {
        return saturating_i32(std::round(value));
    }

    struct Context;

    // One picker window on one monitor, with its page. The page's document
    // exists only once its load is committed: a script run before that runs
    // in the blank document before it and is lost, so the latest state waits
    // until then (each push carries the whole state, so only the last one
    // matters).
    struct PickerWindow {
        ScreenPickerStateWindow record;
        GtkWidget* window = nullptr;
        WebKitWebView* page = nullptr;
        bool committed = false;
        std::optional<std::string> pending;
        // Set once the run is over: the evaluations its views drop as they
        // go fail, which is no fault of a push.
        std::shared_ptr<bool const> ended;

        double scale() const { return window ? double(gtk_widget_get_scale_factor(window)) : 1.0; }

        void evaluate(std::string script)
        {
            if (!committed) {
                pending = std::move(script);
                return;
            }
            window::evaluate_script(page, script, [ended = ended](Result<void> outcome) {
                if (!outcome && !*ended)
                    ZV_ERROR(picker_log_target, "Error processing IPC message: {}", outcome.error().to_string());
            });
        }

        void on_load_changed(WebKitLoadEvent load)
        {
            if (load == WEBKIT_LOAD_STARTED)
                committed = false;
            if (load != WEBKIT_LOAD_COMMITTED)
                return;
            committed = true;
            if (auto script = std::exchange(pending, std::nullopt))
                evaluate(std::move(*script));
        }
    };

    // What the pages' handlers and the loop share; touched only on the main
    // thread.
    struct Context {
        ScreenPickerState state;
        std::vector<std::unique_ptr<PickerWindow>> windows;
        // The loop runs until `done`; events reach it as idle sources, so a
        // page's Cancel, Confirm or Error is handled after the handler that
        // sent it has returned.
        bool running = true;
        bool done = false;
        std::optional<ScreenPickerSelection> outcome;
        std::optional<std::string> error;
        std::shared_ptr<bool> ended = std::make_shared<bool>(false);

        void push_state()
        {
            auto script = update_state_script(state);
            for (auto& w : windows)
                if (w->window)
                    w->evaluate(script);
        }

        Result<void> post(ScreenPickerLoopEvent event, std::string_view failure);
        void handle(ScreenPickerLoopEvent event);
        void on_message(std::string const& text);
    };

    Result<void> Context::post(ScreenPickerLoopEvent event, std::string_view failure)
    {
        if (!running)
            return Error(std::string(failure) + "the event loop has ended");
        struct Posted {
            Context* context;
            ScreenPickerLoopEvent event;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& posted = *static_cast<Posted*>(data);
                if (posted.context->running)
                    posted.context->handle(std::move(posted.event));
                return G_SOURCE_REMOVE;
            },
            new Posted { this, std::move(event) }, [](gpointer data) { delete static_cast<Posted*>(data); });
        return {};
    }

    void Context::handle(ScreenPickerLoopEvent event)
    {
        if (std::holds_alternative<loop_event::Cancel>(event)) {
            done = true;
        } else if (auto* failed = std::get_if<loop_event::Error>(&event)) {
            error = failed->text;
            done = true;
        } else {
            auto decision = decide_confirm(state, [this](std::int32_t id) {
                for (auto const& w : windows)
                    if (w->record.id == id)
                        return w->scale();
                return 1.0;
            });
            if (decision.stay_open)
                return;
            outcome = std::move(decision.selection);
            done = true;
        }
    }

    void Context::on_message(std::string const& text)
    {
        auto event = read_ui_event(text);
        if (!event) {
            ZV_ERROR(picker_log_target, "Error parsing IPC message: {}", event.error().to_string());
            return;
        }
        std::string_view failure = std::visit(
            [](auto const& e) -> std::string_view {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, ui_event::Cancel>)
                    return "Error sending cancel event: ";
                else if constexpr (std::is_same_v<E, ui_event::Confirm>)
                    return "Error sending confirm region event: ";
                else
                    return "Error sending error event: ";
            },
            event.value());
        if (auto loop = apply_ui_event(state, std::move(event.value()))) {
            if (auto sent = post(std::move(*loop), failure); !sent) {
                ZV_ERROR(picker_log_target, "Error processing IPC message: {}", sent.error().to_string());
                return;
            }
        }
        push_state();
    }

    void on_window_gone(Context& context)
    {
        // Closing or destroying any picker window ends the run as canceled.
        context.outcome = std::nullopt;
        context.done = true;
    }

    Result<std::unique_ptr<PickerWindow>> open_window(Context& context, ScreenPickerStateWindow record)
    {
        auto w = std::make_unique<PickerWindow>();
        w->record = std::move(record);
        w->ended = context.ended;
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window)
            return Error("Failed to create a picker window");
        w->window = window;
        auto* gtk = GTK_WINDOW(window);
        gtk_window_set_title(gtk, window_title);
        gtk_window_set_decorated(gtk, FALSE);
        gtk_window_set_resizable(gtk, FALSE);
        gtk_window_set_keep_above(gtk, TRUE);
        gtk_widget_set_app_paintable(window, TRUE);
        // See-through where the page is: a visual with alpha (drawn as such
        // once a compositing manager runs).
        if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);

        window::PageSetup setup {
            window::PageSetup::Html { std::string(page_html()) },
            page_init_script(w->record.id),
            [&context](std::string text) { context.on_message(text); },
            std::nullopt,
        };
        auto* view = window::create_page(std::move(setup));
        w->page = WEBKIT_WEB_VIEW(view);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
            static_cast<PickerWindow*>(data)->on_load_changed(load);
        }),
            w.get());
        // A page whose process ended shows nothing and takes no key: the run
        // ends as its Escape ends it, and the main window shows again. A
        // picker lasts seconds, so it is not loaded again.
        g_signal_connect(view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer data) {
                auto& context = *static_cast<Context*>(data);
                if (!context.running)
                    return;
                // At debug level: a picker that logs to the terminal shares
                // it with the one line of its result.
                ZV_DEBUG(picker_log_target, "The picker's page went away (its web process {}), canceling",
                    why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                        : why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended by the host"
                                                                      : "crashed");
                on_window_gone(context);
            }),
            &context);
        gtk_container_add(GTK_CONTAINER(window), view);

        // GDK places windows in its own units: physical pixels divided by
        // the scale factor.
        double s = double(gtk_widget_get_scale_factor(window));
        gtk_window_move(gtk, rounded(w->record.x / s), rounded(w->record.y / s));
        int width = rounded(w->record.width / s);
        int height = rounded(w->record.height / s);
        gtk_widget_set_size_request(window, width, height);
        gtk_window_set_default_size(gtk, width, height);

        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            on_window_gone(*static_cast<Context*>(data));
            return TRUE;
        }),
            &context);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            auto& context = *static_cast<Context*>(data);
            for (auto& w : context.windows)
                if (w->window == widget) {
                    w->window = nullptr;
                    w->page = nullptr;
                }
            if (context.running)
                on_window_gone(context);
        }),
            &context);
        gtk_widget_show_all(window);
        gtk_window_present(gtk);
        return w;
    }

    void close_all(Context& context)
    {
        context.running = false;
        *context.ended = true;
        for (auto& w : context.windows)
            if (auto* window = std::exchange(w->window, nullptr)) {
                w->page = nullptr;
                gtk_widget_destroy(window);
            }
    }

    Result<std::vector<ScreenPickerStateWindow>> list_monitors()
    {
        ZV_TRY(auto sources, capture::list_screen_sources());
        std::vector<ScreenPickerStateWindow> monitors;
        for (auto const& source : sources) {
            ZV_TRY(auto screen, capture::NativeScreenSource::from_source(source));
            if (auto const* display = std::get_if<capture::NativeScreenSource::Display>(&screen.value()))
                monitors.push_back({ std::int32_t(monitors.size()), display->id, display->x, display->y, display->width,
                    display->height });
        }
        return monitors;
    }

}

std::string page_init_script(std::int32_t window_id)
{
    std::string script(page_init_script_template());
    replace_all(script, "###WINDOW_ID###", std::to_string(window_id));
    replace_all(script, "###UNIT_MODE###", "physical");
    return script;
}

Result<std::optional<ScreenPickerSelection>> run(ScreenPickerMode mode)
{
    return run_picker(mode, {});
}

Result<std::optional<ScreenPickerSelection>> run_picker(
    ScreenPickerMode mode, std::function<void(std::vector<PickerPage> const&)> const& on_started)
{
    if (!gtk_init_check(nullptr, nullptr))
        return Error("Failed to open the display for the screen picker");
    // The picker's windows lie over the screen a take may be recording.
    window::exclude_every_window_from_capture();
    DestroyedWindowTolerance tolerance;
    ZV_TRY(auto monitors, list_monitors());
    // Without a monitor no window would ever end the loop.
    if (monitors.empty())
        return Error(std::string(no_monitor_error));

    Context context;
    context.state.mode = mode;
    for (auto const& monitor : monitors) {
        auto opened = open_window(context, monitor);
        if (!opened) {
            close_all(context);
            return opened.error();
        }
        context.windows.push_back(std::move(opened.value()));
    }
    // The k-th push carries k windows and reaches k pages.
    for (auto const& w : context.windows) {
        context.state.windows.push_back(w->record);
        context.push_state();
    }

    if (on_started) {
        std::vector<PickerPage> pages;
        for (auto const& w : context.windows)
            pages.push_back({ w->window, w->page });
        on_started(pages);
    }

    while (!context.done)
        g_main_context_iteration(nullptr, TRUE);
    close_all(context);
    // Let the views go before the process does.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);

    if (context.error)
        return Error("UI Error: " + *context.error);
    return context.outcome;
}

}
