// The GTK side of the window host: the window record behind `ManagedWindow`,
// window creation from `WindowOptions`, and the main loop.

#include "native_menu.hpp"
#include "native_window.hpp"
#include "presenter.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/window/init_script.hpp>
#include <zevrat/window/menu.hpp>
#include <zevrat/window/page.hpp>
#include <zevrat/window/page_recovery.hpp>
#include <zevrat/window/start.hpp>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace zevrat::window {

namespace {

    constexpr std::string_view window_log = "zevrat_window::window";
    constexpr std::string_view manager_log = "zevrat_window::manager";

    // The manager as the main thread's callbacks reach it; cleared when the
    // loop ends, so callbacks still queued then do nothing.
    struct Link {
        WindowManager* manager = nullptr;
        std::atomic<bool> drain_scheduled = false;
    };

    // The loop's wake-up: one source attached to the main context for the
    // host's life, made ready from any thread by setting its ready time to
    // now (which wakes a blocked loop under the context's lock) and put back
    // to sleep by its own dispatch. A post that wakes the loop thus makes no
    // source and attaches none, unlike an idle callback per wake-up.
    struct WakeSource {
        GSource source; // first: GLib hands this struct out as a GSource
        std::shared_ptr<Link> link;

        static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
        {
            g_source_set_ready_time(source, -1);
            auto& link = *reinterpret_cast<WakeSource*>(source)->link;
            // Cleared before the drain: a post from here on wakes the loop again.
            link.drain_scheduled = false;
            if (link.manager && !link.manager->exit_requested())
                link.manager->drain();
            return G_SOURCE_CONTINUE;
        }
        static void finalize(GSource* source) { reinterpret_cast<WakeSource*>(source)->link.~shared_ptr(); }

        // Attached to the default main context; the pointer holds a reference.
        static std::shared_ptr<GSource> attach(std::shared_ptr<Link> link)
        {
            static GSourceFuncs funcs = { nullptr, nullptr, &WakeSource::dispatch, &WakeSource::finalize, nullptr,
                nullptr };
            GSource* source = g_source_new(&funcs, sizeof(WakeSource));
            new (&reinterpret_cast<WakeSource*>(source)->link) std::shared_ptr<Link>(std::move(link));
            g_source_set_priority(source, G_PRIORITY_DEFAULT);
            g_source_attach(source, nullptr);
            return std::shared_ptr<GSource>(source, &g_source_unref);
        }
    };

    // What the page of window `id` was not given: `count` scripts sent
    // while it was gone, or, with the page there, that many more failures
    // after the first of a run (which was logged itself).
    void log_dropped(WindowId id, std::uint64_t count, bool while_gone)
    {
        if (count == 0)
            return;
        if (while_gone)
            ZV_WARN(manager_log, "Dropped {} messages to the page of window {} while it was gone", count, id);
        else
            ZV_ERROR(manager_log, "Unable to send {} more IPC messages to the page of window {}", count, id);
    }

    class GtkWindowRecord final : public ManagedWindow {
    public:
        static Result<std::unique_ptr<ManagedWindow>> create(WindowOptions options, WindowId id,
            PageMessageContext page_channel, std::string const& version, ResourceManager const& resources,
            std::shared_ptr<Link> link, std::shared_ptr<GpuContext> gpu);

        ~GtkWindowRecord() override
        {
            log_dropped(m_id, m_recovery->take_dropped(), m_recovery->gone());
            // Destroying the toplevel destroys the page, its callbacks and the
            // resize border with it.
            if (m_page)
                g_signal_handlers_disconnect_by_data(m_page, this);
            if (m_window)
                gtk_widget_destroy(GTK_WIDGET(m_window));
        }

        Result<void> fit_page() override
        {
            // The overlay keeps the page and the presenter at the client
            // area's size; this only makes sure the new size is drawn.
            gtk_widget_queue_resize(GTK_WIDGET(m_window));
            return {};
        }
        PixelSize outer_size() const override { return native::outer_size(m_window); }
        PixelPoint outer_position() const override { return native::outer_position(m_window); }
        Result<void> refresh_theme() override
        {
            m_dark = native::current_theme(m_window) == Theme::Dark;
            m_presenter->set_dark(m_dark);
            // The page answers later; a refusal (a document without a body
            // yet) is only logged.
            evaluate_script(m_page, m_dark ? "document.body.classList.add('dark');" : "document.body.classList.remove('dark');",
                [](Result<void> outcome) {
                    if (!outcome)
                        ZV_WARN(window_log, "Unable to refresh theme: {}", outcome.error().to_string());
                });
            request_redraw();
            return {};
        }
        void toggle_maximize() override
        {
            if (!m_maximizable)
                return;
            if (gtk_window_is_maximized(m_window))
                gtk_window_unmaximize(m_window);
            else
                gtk_window_maximize(m_window);
        }
        void minimize() override { gtk_window_iconify(m_window); }
        void show() override { gtk_widget_show(GTK_WIDGET(m_window)); }
        void hide() override { gtk_widget_hide(GTK_WIDGET(m_window)); }
        Result<void> start_dragging() override { return native::start_dragging(m_window); }
        void set_min_size(std::uint32_t width, std::uint32_t height) override
        {
            native::set_min_size(m_window, width, height);
        }
        void set_size(std::uint32_t width, std::uint32_t height) override { native::set_size(m_window, width, height); }
        void set_transparency(double transparency) override { native::set_transparency(m_window, transparency); }
        void activate() override { native::activate(m_window); }
        void request_redraw() override { gtk_widget_queue_draw(m_presenter->widget()); }
        Result<void> update_framebuffer_views(std::vector<FramebufferView> views) override
        {
            m_presenter->update_framebuffer_views(views);
            return {};
        }
        Result<void> evaluate(std::string const& script) override
        {
            // A page whose process ended gets the whole state again once it
            // is back; what it cannot run meanwhile is only counted.
            if (!m_recovery->deliverable())
                return {};
            // Until the page's document exists (its init script has run),
            // a script would run in the blank one before it and be lost.
            if (!m_committed) {
                m_pending.push_back(script);
                return {};
            }
            evaluate_now(script);
            return {};
        }
        void const* native() const override { return m_window; }

        // A navigation starts a new document; once it is committed the
        // scripts held meanwhile run in it, in order.
        void on_load_changed(WebKitLoadEvent load)
        {
            if (load == WEBKIT_LOAD_STARTED)
                m_committed = false;
            if (load != WEBKIT_LOAD_COMMITTED)
                return;
            m_committed = true;
            auto pending = std::exchange(m_pending, {});
            for (auto const& script : pending)
                evaluate_now(script);
            if (!m_recovery->committed())
                return;
            log_dropped(m_id, m_recovery->take_dropped(), true);
            ZV_INFO(window_log, "The page of window {} is back", m_id);
            // The new document has the theme of the window's creation.
            (void)refresh_theme();
            if (auto* manager = m_link->manager)
                manager->on_page_back(m_window);
        }

        // The engine's process behind the page ended: the page is loaded
        // again, unless it keeps ending; the window manager tells the actors
        // either way.
        void on_process_terminated(WebKitWebProcessTerminationReason why)
        {
            std::string reason = why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                : why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API                     ? "was ended by the host"
                                                                                  : "crashed";
            // Scripts held for a document that never came are for a page that
            // is gone as well.
            m_pending.clear();
            auto const now = PageRecovery::Clock::now();
            // Whether the page had stopped answering before it ended: a
            // script unanswered for seconds is a page the machine starved
            // or that hung; none, or one just sent, a process that ended
            // by itself (or was killed) while the page ran.
            auto const oldest = m_recovery->oldest_unanswered();
            std::string const answering = oldest
                ? fmt::format(", {} scripts unanswered, the oldest for {:.1f} s", m_recovery->unanswered(),
                    std::chrono::duration<double>(now - *oldest).count())
                : std::string(", every script answered");
            bool reload = m_recovery->ended(now) == PageRecovery::Ended::Reload;
            if (reload)
                ZV_WARN(window_log, "The page of window {} went away (its web process {}{}), reloading it", m_id,
                    reason, answering);
            else
                ZV_ERROR(window_log,
                    "The page of window {} went away (its web process {}{}) for the {}th time within {} s, not "
                    "reloading it again",
                    m_id, reason, answering, PageRecovery::reload_limit + 1, PageRecovery::reload_span.count());
            if (auto* manager = m_link->manager)
                manager->on_page_process_ended(m_window, reason, reload);
            if (reload)
                load_page_again(m_page);
        }

    private:
        void evaluate_now(std::string const& script)
        {
            m_recovery->sent(PageRecovery::Clock::now());
            evaluate_script(m_page, script, [recovery = std::weak_ptr(m_recovery), id = m_id](Result<void> outcome) {
                auto page = recovery.lock();
                if (!page)
                    return;
                if (outcome)
                    log_dropped(id, page->ran(), false);
                else if (page->failed())
                    ZV_ERROR(manager_log, "Unable to send IPC message: {}", outcome.error().to_string());
            });
        }

        GtkWindow* m_window = nullptr;
        std::unique_ptr<Presenter> m_presenter;
        WebKitWebView* m_page = nullptr;
        bool m_maximizable = true;
        bool m_dark = false;
        bool m_committed = false;
        std::vector<std::string> m_pending;
        WindowId m_id = 0;
        std::shared_ptr<Link> m_link;
        // Shared with the outcomes of the scripts on their way to the page.
        std::shared_ptr<PageRecovery> m_recovery = std::make_shared<PageRecovery>();
    };

    // The toolkit's monitors and the presenters' OpenGL.
    class GtkDisplay final : public WindowDisplay {
    public:
        explicit GtkDisplay(std::shared_ptr<GpuContext> gpu)
            : m_gpu(std::move(gpu))
        {
        }
        DisplayLimits limits(ManagedWindow const& window) const override
        {
            auto* native = GTK_WINDOW(const_cast<void*>(window.native()));
            DisplayLimits limits;
            limits.work_area = native::work_area(native);
            if (m_gpu->kind == PresenterKind::OpenGl && m_gpu->max_surface_extent) {
                auto scale = static_cast<std::uint32_t>(std::max(gtk_widget_get_scale_factor(GTK_WIDGET(native)), 1));
                limits.gl_max_extent = std::max<std::uint32_t>(*m_gpu->max_surface_extent / scale, 1);
            }
            return limits;
        }

    private:
        std::shared_ptr<GpuContext> m_gpu;
    };

    WindowManager* manager_of(gpointer data)
    {
        return static_cast<Link*>(data)->manager;
    }

    Result<std::unique_ptr<ManagedWindow>> GtkWindowRecord::create(WindowOptions options, WindowId id,
        PageMessageContext page_channel, std::string const& version, ResourceManager const& resources,
        std::shared_ptr<Link> link, std::shared_ptr<GpuContext> gpu)
    {
        auto record = std::make_unique<GtkWindowRecord>();
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        record->m_window = window;
        record->m_maximizable = options.maximizable;
        record->m_id = id;
        record->m_link = link;

        gtk_window_set_title(window, options.title ? options.title->c_str() : "Zevrat");
        gtk_window_set_decorated(window, options.title.has_value());
        gtk_window_set_resizable(window, options.resizable);
        gtk_window_set_keep_above(window, options.always_on_top);
        if (options.size)
            gtk_window_set_default_size(window, static_cast<int>(options.size->width), static_cast<int>(options.size->height));
        else
            gtk_window_set_default_size(window, 800 / gtk_widget_get_scale_factor(GTK_WIDGET(window)),
                600 / gtk_widget_get_scale_factor(GTK_WIDGET(window)));
        if (options.min_size) {
            GdkGeometry hints {};
            hints.min_width = static_cast<int>(options.min_size->width);
            hints.min_height = static_cast<int>(options.min_size->height);
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }

        // The presenter under the transparent page.
        auto* overlay = gtk_overlay_new();
        record->m_presenter = Presenter::create(std::move(gpu));
        gtk_container_add(GTK_CONTAINER(overlay), record->m_presenter->widget());

        std::variant<PageSetup::Html, PageSetup::Bundle, PageSetup::Address> source;
        if (auto const* html = std::get_if<ui_location::Html>(&options.location))
            source = PageSetup::Html { html->html };
        else if (auto const* app = std::get_if<ui_location::App>(&options.location))
            source = PageSetup::Bundle { app->folder };
        else
            source = PageSetup::Address { std::get<ui_location::Url>(options.location).url };
        auto theme = native::current_theme(window);
        PageSetup page {
            std::move(source),
            render_init_script(theme, options.root ? std::optional<std::string_view>(*options.root) : std::nullopt,
                version, execution_scope::execution_scope()),
            [context = std::move(page_channel)](std::string text) { handle_page_message(context, text); },
            resources,
        };
        auto* web = create_page(std::move(page));
        record->m_page = WEBKIT_WEB_VIEW(web);
        // The page goes with the window, before the record does.
        g_signal_connect(web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
            static_cast<GtkWindowRecord*>(data)->on_load_changed(load);
        }),
            record.get());
        g_signal_connect(web, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer data) {
                static_cast<GtkWindowRecord*>(data)->on_process_terminated(why);
            }),
            record.get());
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), web);
        if (!options.title)
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), native::create_resize_border(window));
        gtk_container_add(GTK_CONTAINER(window), overlay);

        g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
            if (auto* manager = manager_of(data))
                manager->on_configured(widget);
            return FALSE;
        }),
            link.get());
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
            if (auto* manager = manager_of(data))
                manager->on_close_requested(widget);
            return TRUE; // Nothing closes: the window actor decides.
        }),
            link.get());
        g_signal_connect_object(gtk_widget_get_settings(GTK_WIDGET(window)), "notify::gtk-application-prefer-dark-theme",
            G_CALLBACK(+[](GObject*, GParamSpec*, GtkWidget* widget) {
                if (auto* manager = manager_of(g_object_get_data(G_OBJECT(widget), "zevrat-link")))
                    manager->on_theme_changed(widget);
            }),
            window, GConnectFlags(0));
        // The link outlives every window: the manager drops its windows before
        // the link goes.
        g_object_set_data(G_OBJECT(window), "zevrat-link", link.get());

        gtk_widget_realize(GTK_WIDGET(window));
        if (!options.maximizable) {
            if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
                gdk_window_set_functions(gdk, GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
        }
        if (options.exclude_from_capture)
            native::exclude_from_capture(window);
        native::set_icon(window);
        if (options.position) {
            auto monitors = native::monitors(gtk_widget_get_display(GTK_WIDGET(window)));
            auto placed = place_window(*options.position, monitors.rects, monitors.primary, native::outer_size(window));
            if (!placed) {
                ZV_ERROR(window_log, "Failed to set initial position: {}", placed.error().to_string());
            } else {
                if (placed->repositioned)
                    ZV_WARN(window_log, "Window position is outside of any display, repositioning it...");
                native::move_outer(window, placed->point);
            }
        }
        if (options.transparency)
            native::set_transparency(window, *options.transparency);
        gtk_widget_show_all(GTK_WIDGET(window));
        if (auto themed = record->refresh_theme(); !themed)
            ZV_ERROR(window_log, "Failed to refresh theme: {}", themed.error().to_string());
        return std::unique_ptr<ManagedWindow>(std::move(record));
    }

}

Result<WindowHost> start(UiTarget ui_target, std::string version, PageReader read_page)
{
    if (!gtk_init_check(nullptr, nullptr))
        return Error("unable to open a display");
    native::exclude_every_window();
    auto [handle, queue] = WindowManagerHandle::create();

    ResourceManagerOptions resource_options;
    resource_options.ui_target = ui_target;
    resource_options.on_critical_error = [events = handle.events()](Error error) mutable {
        (void)events.send(event::CriticalError { std::make_shared<Error const>(std::move(error)) });
    };
    auto started = ResourceManager::start(std::move(resource_options));
    if (!started)
        return std::move(started).error().context("failed to create resource manager");
    started->thread.detach();
    auto resources = started->manager;
    register_scheme();

    auto link = std::make_shared<Link>();
    WindowManagerParts parts;
    auto gpu = GpuContext::create();
    parts.create_window = [version, resources, link, gpu](WindowOptions options, WindowId id, PageMessageContext context) {
        return GtkWindowRecord::create(std::move(options), id, std::move(context), version, resources, link, gpu);
    };
    parts.read_page = std::move(read_page);
    parts.display = std::make_shared<GtkDisplay const>(gpu);
    parts.push_channel_frame = [gpu](std::string const& channel, SharedVideoSample sample) {
        return gpu->channels.push(channel, std::move(sample));
    };
    // The application menu: kept and matched here, shown as native pop-ups;
    // chosen entries come back through the menu-manager thread, which ends
    // with the manager's parts.
    auto primary = std::make_unique<LibraryMenu>();
    auto secondary = std::make_unique<LibraryMenu>();
    auto* primary_root = primary->root();
    auto* secondary_root = secondary->root();
    auto app_menu = std::make_shared<AppMenu>(std::move(primary), std::move(secondary), handle.events());
    auto clicks = std::make_shared<MenuClicks>(handle.events());
    // A choice over one of the windows goes on the page-message queue in
    // that window's turn; the others come through the menu-manager thread.
    menu::set_window_choice_listener([link](menu::MenuItemId const& id, GtkWindow* window) {
        return link->manager && link->manager->on_menu_chosen(window, id);
    });
    parts.update_app_menu = [app_menu, clicks](std::vector<WindowMenuItem> items) { return app_menu->update(std::move(items)); };
    parts.handle_shortcut = [app_menu](packet::Shortcut const& shortcut) { return app_menu->handle_shortcut(shortcut); };
    parts.init_menu_for_window = [app_menu, primary_root](ManagedWindow& window) {
        auto* native = GTK_WINDOW(const_cast<void*>(window.native()));
        if (auto registered = primary_root->init_for_window(native); !registered)
            ZV_WARN("zevrat_window::menu", "Failed to initialize app menu for window: {}", registered.error().to_string());
    };
    parts.show_menu = [app_menu, secondary_root](ManagedWindow& window) -> Result<void> {
        secondary_root->show_context_menu_for_window(GTK_WINDOW(const_cast<void*>(window.native())));
        return {};
    };
    parts.show_context_menu = [](ManagedWindow& window, std::vector<WindowMenuItem> items) -> Result<void> {
        // The pop-up keeps this menu while it is shown.
        LibraryMenu menu;
        ZV_TRY_VOID(AppMenu::build_context_menu(menu, items));
        menu.root()->show_context_menu_for_window(GTK_WINDOW(const_cast<void*>(window.native())));
        return {};
    };
    // The parts go with the manager, and with them the loop's way to it: a
    // wake-up still queued when it goes finds no manager, and the wake-up
    // source is destroyed, so a late poster's wake-up does nothing.
    auto wake_source = WakeSource::attach(link);
    struct Unlink {
        Unlink(std::shared_ptr<Link> link, std::shared_ptr<GSource> wake_source)
            : link(std::move(link))
            , wake_source(std::move(wake_source))
        {
        }
        ~Unlink()
        {
            menu::set_window_choice_listener({});
            link->manager = nullptr;
            g_source_destroy(wake_source.get());
        }
        Unlink(Unlink const&) = delete;
        Unlink& operator=(Unlink const&) = delete;
        std::shared_ptr<Link> link;
        std::shared_ptr<GSource> wake_source;
    };
    parts.quit = [unlink = std::make_shared<Unlink>(link, wake_source)] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    };
    queue.set_wake([link, wake_source] {
        if (link->drain_scheduled.exchange(true))
            return;
        g_source_set_ready_time(wake_source.get(), 0);
    });
    auto manager = std::make_unique<WindowManager>(handle, std::move(queue), std::move(parts));
    link->manager = manager.get();
    // Packets posted before the loop turns are taken on its first turn.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        if (auto* manager = (*static_cast<std::shared_ptr<Link>*>(data))->manager)
            manager->drain();
        return G_SOURCE_REMOVE;
    }, new std::shared_ptr<Link>(link), [](gpointer data) { delete static_cast<std::shared_ptr<Link>*>(data); });
    return WindowHost { std::move(manager), std::move(handle), resources.handle() };
}

void exclude_every_window_from_capture()
{
    native::exclude_every_window();
}

void run(WindowManager& manager, std::function<void()> const& on_loop_end)
{
    if (!manager.exit_requested())
        gtk_main();
    if (on_loop_end)
        on_loop_end();
    manager.end();
}

}

#if defined(ZEVRAT_SANITIZE_ADDRESS)
// The leak check at exit of a sanitized build: font configuration, the
// script engine and the software OpenGL driver keep caches for the process's
// life, which it would report. Here, in the file every process with windows
// links, so the program and the window tests share it.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:swrast_dri.so\n";
}
#endif
