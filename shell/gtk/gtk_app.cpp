// The GTK 3 + WebKitGTK backend of the shell: one window "main" whose web view shows the
// page from the asset table through the app scheme, with the command bridge behind it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/app_builder.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/gtk_host.h"

namespace tw {
namespace {

struct AppState {
  AppContext ctx;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<gtk::GtkHost> host;
  std::unique_ptr<Bridge> bridge;
  bool closing = false;
};

bool is_app_uri(const char* uri) {
  return uri && std::strncmp(uri, gtk::kAppOrigin, std::strlen(gtk::kAppOrigin)) == 0;
}

bool is_external_link(const std::string& uri) {
  for (const char* s : {"http:", "https:", "mailto:", "tel:"})
    if (uri.rfind(s, 0) == 0) return true;
  return false;
}

// Hands a web link to the opener, through the same checked command as the page's own calls.
void open_outside(AppState* app, const std::string& uri) {
  if (!is_external_link(uri)) return;
  CallOrigin origin{true, "main", "main", gtk::kAppOrigin};
  app->bridge->call(origin, "plugin:opener|open_url", Json{{"url", uri}}, gtk::discard_reply());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<AppState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // Our own pages and blank frames stay; everything else never loads in the window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri && webkit_navigation_action_is_user_gesture(action)) open_outside(app, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  if (const char* uri = webkit_uri_request_get_uri(req); uri && webkit_navigation_action_is_user_gesture(action))
    open_outside(app, uri);
  return nullptr;
}

void on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  auto r = gtk::make_reply(reply, jsc_value_get_context(value));
  Json msg;
  if (char* text = jsc_value_to_json(value, 0)) {
    msg = Json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
    return r->reject("invalid call");
  const char* uri = webkit_web_view_get_uri(app->view);
  CallOrigin origin{is_app_uri(uri), "main", "main", uri ? uri : ""};
  Json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : Json::object();
  app->bridge->call(origin, msg["cmd"].get<std::string>(), std::move(args), std::move(r));
}

// The page gets a moment to write what it still holds (an edit waiting for its save) before
// the window goes; a page that does not answer in time is not waited for.
constexpr guint kCloseGraceMs = 5000;
constexpr const char* kBeforeCloseScript =
    "const tw = window.__TIDEWRIGHT__; if (tw && tw.beforeClose) await tw.beforeClose(); return true;";

void quit_once(AppState* app) {
  if (app->closing) return;
  app->closing = true;
  gtk_main_quit();
}

void close_after_page(AppState* app) {
  static bool asked = false;
  if (asked) return;
  asked = true;
  g_timeout_add(kCloseGraceMs, [](gpointer d) -> gboolean {
    quit_once(static_cast<AppState*>(d));
    return G_SOURCE_REMOVE;
  }, app);
  webkit_web_view_call_async_javascript_function(
      app->view, kBeforeCloseScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer d) {
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, nullptr))
          g_object_unref(v);
        quit_once(static_cast<AppState*>(d));
      },
      app);
}

gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
  close_after_page(static_cast<AppState*>(data));
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) { close_after_page(static_cast<AppState*>(data)); }

// A new document has no listeners yet.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<AppState*>(data)->bridge->page_reloaded();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<AppState*>(data)->host->emit("window://focus", nullptr);
  return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AppState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->ctx.product.name.c_str());
  const auto& v = app->ctx.product.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

std::string user_dir(const char* xdg_var, const char* fallback_rel) {
  if (const char* v = std::getenv(xdg_var); v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/" + fallback_rel;
}

}  // namespace

std::optional<std::string> AppBuilder::run(AppContext ctx) && {
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display for the window");

  auto app = std::make_unique<AppState>();
  app->ctx = std::move(ctx);
  const bool automated = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  const std::string data_dir = user_dir("XDG_DATA_HOME", ".local/share") + "/" + app->ctx.config.identifier;
  const std::string cache_dir = user_dir("XDG_CACHE_HOME", ".cache") + "/" + app->ctx.config.identifier;
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (data_dir + "/webview").c_str(), "base-cache-directory", (cache_dir + "/webview").c_str(),
      nullptr);
  WebKitWebContext* web_ctx = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  if (automated) {
    webkit_web_context_set_automation_allowed(web_ctx, TRUE);
    g_signal_connect(web_ctx, "automation-started", G_CALLBACK(on_automation_started), app.get());
  }
  gtk::register_app_scheme(web_ctx, &app->ctx.assets);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx, "user-content-manager", ucm,
                                           "is-controlled-by-automation", automated, nullptr));
  g_object_unref(ucm);

  const WindowSettings& ws = app->ctx.main_window();
  app->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(app->window, ws.title.c_str());
  gtk_window_set_default_size(app->window, static_cast<int>(ws.size.width), static_cast<int>(ws.size.height));
  gtk_window_set_resizable(app->window, ws.resizable);
  if (ws.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(ws.min_size->width);
    hints.min_height = static_cast<int>(ws.min_size->height);
    gtk_window_set_geometry_hints(app->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const WindowIcon& icon = app->ctx.default_window_icon;
  if (icon.width && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                             int(icon.height), int(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(app->window, pb);
    g_object_unref(pb);
  }
  gtk_container_add(GTK_CONTAINER(app->window), GTK_WIDGET(app->view));

  app->host = std::make_unique<gtk::GtkHost>(app->window, app->view);
  app->bridge = std::make_unique<Bridge>(app->ctx, *app->host, std::move(plugins_), std::move(commands_));
  app->host->set_bridge(app->bridge.get());

  gtk::install_bridge_scripts(ucm, app->bridge->page_scripts());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, gtk::kBridgeName, nullptr);
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + gtk::kBridgeName).c_str(),
                   G_CALLBACK(on_script_message), app.get());
  g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app.get());
  g_signal_connect(app->view, "create", G_CALLBACK(on_create), app.get());
  g_signal_connect(app->view, "close", G_CALLBACK(on_view_close), app.get());
  g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app.get());
  g_signal_connect(app->window, "delete-event", G_CALLBACK(on_close_request), app.get());
  g_signal_connect(app->window, "focus-in-event", G_CALLBACK(on_focus_in), app.get());

  if (!setup_()) return std::string("the setup hook failed");

  webkit_web_view_load_uri(app->view, (std::string(gtk::kAppOrigin) + ws.url).c_str());
  gtk_widget_show_all(GTK_WIDGET(app->window));
  gtk_main();

  app->bridge.reset();
  return std::nullopt;
}

}  // namespace tw
