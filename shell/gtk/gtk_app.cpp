// The GTK 3 + WebKitGTK backend of the shell: one window "main" whose web view shows the
// page from the asset table through the app scheme, with the command bridge behind it.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/app_builder.h"
#include "shell/common/held_replies.h"
#include "shell/common/text.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/gtk_host.h"
#include "shell/platform/folders.h"
#include "shell/platform/graphics.h"

namespace tw {
namespace {

struct AppState {
  AppContext ctx;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<gtk::GtkHost> host;
  std::unique_ptr<Bridge> bridge;
  std::string frame_secret;          // known only to the application's own top frame
  bool asked_page = false;           // the page has been asked to write what it holds
  bool closing = false;
  std::function<void()> after_loop;  // what ends the process once the workers have drained
};

// A fresh random secret per run; without a random source no frame can prove itself.
std::string make_frame_secret() {
  unsigned char raw[24];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return {};
  return text::hex(raw, sizeof raw);
}

// Runs first in the application's own top frame: every call it sends carries the secret.
// Other frames never get this script, and a foreign frame cannot read the top frame's closure.
std::string frame_secret_script(const std::string& secret) {
  return std::string(R"js((function () {
  if (location.protocol !== ")js") + gtk::kAppScheme + R"js(:") return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)js" +
         gtk::kBridgeName + R"js(;
  if (!h) return;
  // On the prototype: the handler's own wrapper object may be collected and made afresh.
  var proto = Object.getPrototypeOf(h);
  var post = proto.postMessage;
  var secret = ")js" + secret + R"js(";
  Object.defineProperty(proto, "postMessage", {
    value: function (message) {
      if (!message || typeof message !== "object") return post.call(this, message);
      var signed = Object.assign({}, message);
      // Defined, not assigned: a setter planted on Object.prototype never sees the secret.
      Object.defineProperty(signed, "frameSecret", { value: secret, enumerable: true });
      return post.call(this, signed);
    },
    writable: false,
    configurable: false,
  });
})();)js";
}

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
  // The call is the application's own only when it comes from the app's top frame, which alone
  // knows this run's secret; the view's address says nothing about which frame sent it.
  const char* uri = webkit_web_view_get_uri(app->view);
  const bool own_frame = !app->frame_secret.empty() && msg.contains("frameSecret") &&
                         msg["frameSecret"].is_string() && msg["frameSecret"].get_ref<const std::string&>() == app->frame_secret;
  CallOrigin origin{is_app_uri(uri) && own_frame, "main", "main", uri ? uri : ""};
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

// The one way the application ends (the window closed, a quit or restart command, a signal):
// the page writes what it holds, then the loop ends; run() drains the workers and then runs
// `then`. A later request may still name what happens at the end (a restart after a close).
void close_after_page(AppState* app, std::function<void()> then = {}) {
  if (then && !app->closing) app->after_loop = std::move(then);
  if (app->asked_page) return;
  app->asked_page = true;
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

gboolean on_stop_signal(gpointer data) {
  close_after_page(static_cast<AppState*>(data));
  return G_SOURCE_CONTINUE;
}

// A new document has no listeners yet, and nobody left to fetch the old one's answers (a vault's
// parts still being read among them).
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static_cast<AppState*>(data)->bridge->page_reloaded();
  held_replies().drop_all();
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


}  // namespace

std::optional<std::string> AppBuilder::run(AppContext ctx) && {
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display for the window");

  auto app = std::make_unique<AppState>();
  app->ctx = std::move(ctx);
  const bool automated = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  auto data_folder = platform::app_data_folder();
  auto cache_folder = platform::app_cache_folder();
  if (!data_folder) return data_folder.error().text;
  if (!cache_folder) return cache_folder.error().text;
  const std::string data_dir = data_folder.value(), cache_dir = cache_folder.value();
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
  // On GL that runs on the CPU, drawing through it costs more than drawing on the CPU directly:
  // every shader the page needs is compiled first, which held the first frame back by seconds.
  if (platform::software_gl_only())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(app->view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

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
  app->host->set_shutdown_handler([raw = app.get()](std::function<void()> then) { close_after_page(raw, std::move(then)); });
  app->bridge = std::make_unique<Bridge>(app->ctx, *app->host, std::move(plugins_));
  app->host->set_bridge(app->bridge.get());

  app->frame_secret = make_frame_secret();
  std::vector<std::string> scripts{frame_secret_script(app->frame_secret)};
  for (auto& s : app->bridge->page_scripts()) scripts.push_back(std::move(s));
  gtk::install_bridge_scripts(ucm, scripts);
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

  // Being told to stop is closing the window: the pending edit still lands.
  std::vector<guint> signal_sources;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources.push_back(g_unix_signal_add(sig, on_stop_signal, app.get()));

  webkit_web_view_load_uri(app->view, (std::string(gtk::kAppOrigin) + ws.url).c_str());
  gtk_widget_show_all(GTK_WIDGET(app->window));
  gtk_main();

  for (guint id : signal_sources) g_source_remove(id);
  // Background work ends first (it may still use the plugins), then the plugins, whose workers
  // finish what is queued (the page's last writes).
  app->host->join_background();
  app->bridge.reset();
  if (auto then = std::move(app->after_loop)) then();
  return std::nullopt;
}

}  // namespace tw
