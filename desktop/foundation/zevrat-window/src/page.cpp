#include "gobject.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/window/init_script.hpp>
#include <zevrat/window/ipc.hpp>
#include <zevrat/window/navigation.hpp>
#include <zevrat/window/page.hpp>
#include <zevrat/window/page_data.hpp>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace zevrat::window {

namespace {

    constexpr std::string_view page_log_target = "zevrat_window::window";
    // The page bridge's own target (ipc.cpp logs under it too).
    constexpr std::string_view page_ipc_log_target = "zevrat_window::ipc";
    constexpr char page_data_key[] = "zevrat-page";

    // What the view's callbacks need; freed with the view.
    struct PageData {
        std::function<void(std::string)> on_message;
        std::optional<ResourceManager> resources;
        BundlePath bundle;
        PageOrigin origin;
        // What its first load loads, and whether a document was committed.
        std::variant<PageSetup::Html, PageSetup::Bundle, PageSetup::Address> source;
        bool shown = false;
        // The view these data go with.
        WebKitWebView* view = nullptr;
        GObjectPtr<WebKitUserContentManager> content;
        gulong message_handler = 0;

        ~PageData()
        {
            if (content && message_handler)
                g_signal_handler_disconnect(content.get(), message_handler);
        }
    };

    PageData* page_data(WebKitWebView* view)
    {
        return static_cast<PageData*>(g_object_get_data(G_OBJECT(view), page_data_key));
    }

    // Finishes `request` on the main thread with `response`: an idle source
    // runs there even when no loop holds the context at the moment, where
    // g_main_context_invoke would finish it on the calling thread.
    void finish_request(GObjectPtr<WebKitURISchemeRequest> request, HttpResponse response)
    {
        struct Finish {
            GObjectPtr<WebKitURISchemeRequest> request;
            HttpResponse response;
        };
        auto* finish = new Finish { std::move(request), std::move(response) };
        g_idle_add_full(G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& f = *static_cast<Finish*>(data);
                auto size = f.response.body.size();
                auto* bytes = g_bytes_new(f.response.body.data(), size);
                auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
                g_bytes_unref(bytes);
                auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
                    webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
                webkit_uri_scheme_response_set_status(answer.get(), f.response.status, nullptr);
                auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                for (auto const& [name, value] : f.response.headers)
                    soup_message_headers_append(headers, name.c_str(), value.c_str());
                if (auto type = f.response.header("Content-Type"))
                    webkit_uri_scheme_response_set_content_type(answer.get(), type->c_str());
                // The response takes the headers over.
                webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
                webkit_uri_scheme_request_finish_with_response(f.request.get(), answer.get());
                return G_SOURCE_REMOVE;
            },
            finish, [](gpointer data) { delete static_cast<Finish*>(data); });
    }

    void on_scheme_request(WebKitURISchemeRequest* request, gpointer)
    {
        auto owned = GObjectPtr<WebKitURISchemeRequest>::retain(request);
        HttpRequest http;
        http.uri = webkit_uri_scheme_request_get_uri(request);
        if (auto const* method = webkit_uri_scheme_request_get_http_method(request))
            http.method = method;
        SchemeResponder responder([owned](HttpResponse response) { finish_request(owned, std::move(response)); });
        auto* view = webkit_uri_scheme_request_get_web_view(request);
        auto* data = view ? page_data(view) : nullptr;
        if (!data || !data->resources) {
            responder.respond(HttpResponse { 404, {}, "no page for this request" });
            return;
        }
        data->resources->enqueue(std::move(http), std::move(responder), data->bundle);
    }

    void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user_data)
    {
        auto* data = static_cast<PageData*>(user_data);
        // The message handler is open to every document the view shows,
        // whether the bridge's script was injected there or not: a message
        // counts only while the view shows a document of the page's own.
        auto const* shown = webkit_web_view_get_uri(data->view);
        if (!shown || !data->origin.owns(shown)) {
            ZV_WARN(page_log_target, "Ignoring a page message from {}", shown ? shown : "no document");
            return;
        }
        auto* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) {
            ZV_WARN(page_log_target, "Ignoring a page message that is not text");
            return;
        }
        // Its length first, in UTF-16 units (each at least one byte of
        // UTF-8): a text above the limit is refused before the engine
        // copies it out.
        if (auto* length = jsc_value_object_get_property(value, "length")) {
            double const units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
            g_object_unref(length);
            if (units > static_cast<double>(page_text_limit)) {
                ZV_ERROR(page_ipc_log_target, "Refused an IPC message of {} characters: the limit is {} bytes", units,
                    page_text_limit);
                return;
            }
        }
        char* text = jsc_value_to_string(value);
        std::string message(text);
        g_free(text);
        if (data->on_message)
            data->on_message(std::move(message));
    }

    // Whether the navigation `action` asks for may go on, named in the log
    // when it may not.
    bool judge_navigation(PageData const& data, WebKitNavigationAction* action, bool new_window)
    {
        auto const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        // Scripts the host runs in the page count as the user's gestures too.
        bool user_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            && webkit_navigation_action_is_user_gesture(action);
        switch (decide_navigation(data.origin, target, new_window, user_click)) {
        case Navigation::Allow:
            return true;
        case Navigation::Launcher:
            // The window host starts no program: a clicked web link is only
            // named, and the page opens addresses with `request.open_url`.
            ZV_INFO(page_log_target, "Link for the launcher: {}", target);
            return false;
        case Navigation::Refuse:
            break;
        }
        ZV_WARN(page_log_target, "Refused navigation to {}", target);
        return false;
    }

    // Keeps the view on the page's own documents, for the main frame, its
    // frames and the windows its links would open.
    gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer user_data)
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (judge_navigation(*static_cast<PageData*>(user_data), action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // A window the page's script opens (`window.open`) skips the policy: it
    // is never created.
    GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer user_data)
    {
        judge_navigation(*static_cast<PageData*>(user_data), action, true);
        return nullptr;
    }

    PageOrigin origin_of_source(std::variant<PageSetup::Html, PageSetup::Bundle, PageSetup::Address> const& source)
    {
        if (std::holds_alternative<PageSetup::Html>(source))
            return PageOrigin("about:blank");
        if (std::holds_alternative<PageSetup::Bundle>(source))
            return PageOrigin(std::string(bundle_origin));
        auto const& uri = std::get<PageSetup::Address>(source).uri;
        return PageOrigin(origin_of(uri).value_or(uri));
    }

}

namespace {

    bool page_data_in_memory = false;

    void load_source(
        WebKitWebView* view, std::variant<PageSetup::Html, PageSetup::Bundle, PageSetup::Address> const& source)
    {
        if (auto const* html = std::get_if<PageSetup::Html>(&source))
            webkit_web_view_load_html(view, html->text.c_str(), nullptr);
        else if (std::holds_alternative<PageSetup::Bundle>(source))
            webkit_web_view_load_uri(view, std::string(bundle_index_uri).c_str());
        else
            webkit_web_view_load_uri(view, std::get<PageSetup::Address>(source).uri.c_str());
    }

    // The one context of every page: the pages share their scheme and data.
    WebKitWebContext* page_context()
    {
        if (!page_data_in_memory)
            return webkit_web_context_get_default();
        static WebKitWebContext* const context = webkit_web_context_new_ephemeral(); // lives for the process
        return context;
    }

}

void keep_page_data_in_memory()
{
    page_data_in_memory = true;
}

void register_scheme()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    auto* context = page_context();
    webkit_web_context_register_uri_scheme(context, "zevrat", on_scheme_request, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zevrat");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zevrat");
}

GtkWidget* create_page(PageSetup setup)
{
    BundlePath bundle;
    if (auto* folder = std::get_if<PageSetup::Bundle>(&setup.source))
        bundle = std::make_shared<std::filesystem::path const>(folder->folder);
    auto* data = new PageData { std::move(setup.on_message), std::move(setup.resources), bundle,
        origin_of_source(setup.source), setup.source };

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The bridge's scripts go into the documents of the page's origin only.
    auto pattern = data->origin.script_pattern();
    auto guard = data->origin.script_guard().value_or("");
    char const* allow_list[] = { pattern ? pattern->c_str() : nullptr, nullptr };
    auto add_script = [&](std::string_view source) {
        auto* script = webkit_user_script_new((guard + std::string(source)).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pattern ? allow_list : nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    };
    add_script(ipc_bridge_script());
    add_script(setup.init_script);
    webkit_user_content_manager_register_script_message_handler(content.get(), "ipc");

    auto* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, std::string(page_user_agent).c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
        "settings", settings, "web-context", page_context(), nullptr));
    g_object_unref(settings);
    g_object_set_data_full(G_OBJECT(view), page_data_key, data, [](gpointer p) { delete static_cast<PageData*>(p); });
    // `data` goes with the view and disconnects the handler as it goes.
    data->view = view;
    data->content = content;
    data->message_handler
        = g_signal_connect(content.get(), "script-message-received::ipc", G_CALLBACK(on_script_message), data);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), data);

    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
        if (load == WEBKIT_LOAD_COMMITTED)
            static_cast<PageData*>(data)->shown = true;
    }),
        data);

    GdkRGBA clear { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(view, &clear);

    load_source(view, data->source);
    return GTK_WIDGET(view);
}

void load_page_again(WebKitWebView* view)
{
    auto* data = static_cast<PageData*>(g_object_get_data(G_OBJECT(view), page_data_key));
    if (!data || data->shown)
        webkit_web_view_reload(view);
    else
        load_source(view, data->source);
}

void evaluate_script(WebKitWebView* view, std::string const& script, std::function<void(Result<void>)> done)
{
    auto* callback = done ? new std::function<void(Result<void>)>(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        callback ? [](GObject* source, GAsyncResult* result, gpointer user_data) {
            std::unique_ptr<std::function<void(Result<void>)>> done(static_cast<std::function<void(Result<void>)>*>(user_data));
            GError* error = nullptr;
            auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value)
                g_object_unref(value);
            if (error) {
                Error failure(error->message);
                g_error_free(error);
                (*done)(failure);
            } else {
                (*done)(Result<void> {});
            }
        } : GAsyncReadyCallback(nullptr),
        callback);
}

}
