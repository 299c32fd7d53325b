/* The reference for start-up and memory: a bare WebKitGTK window showing an empty page, set up
 * like the app's window (same size, own data folders, WebDriver automation when asked) and
 * nothing else. The page marks its first painted frame as the app's page does. */
#include <stdlib.h>
#include <webkit2/webkit2.h>

/* A requestAnimationFrame callback runs before its frame is painted, so the mark is set in the
   nested one, when the first frame has already been produced. */
static const char PAGE[] =
    "<!doctype html><html><head><meta charset=utf-8></head><body><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('tw:first-frame')));"
    "</script></body></html>";

/* Global because the automation callback has to hand out this very view; main sets it before the
   main loop runs, and so before a session can ask for it. */
static WebKitWebView *view;

/* Returns the existing view rather than a new one, so a WebDriver session drives the window being
   measured. */
static WebKitWebView *on_create_view(WebKitAutomationSession *session, gpointer data) { return view; }

static void on_automation_started(WebKitWebContext *ctx, WebKitAutomationSession *session, gpointer data) {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "BareWindow");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const gboolean automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != NULL;
  gchar *data_dir = g_build_filename(g_get_user_data_dir(), "bare-window", "webview", NULL);
  gchar *cache_dir = g_build_filename(g_get_user_cache_dir(), "bare-window", "webview", NULL);
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, NULL);
  WebKitWebContext *ctx = webkit_web_context_new_with_website_data_manager(data);
  /* The context holds its own reference to the data manager, and the manager its own copies of the
     paths, so the local ones can be released here. */
  g_object_unref(data);
  g_free(data_dir);
  g_free(cache_dir);
  if (automated) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  /* is-controlled-by-automation can be set only at construction, so the view comes from
     g_object_new with both properties at once. */
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                      automated, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  /* Closing the window ends gtk_main; without this the process would run on with no window. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, PAGE, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
