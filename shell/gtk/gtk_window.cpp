// Window operations and native dialogs of the GTK backend.
#include <cstdlib>
#include <memory>

#include "shell/gtk/gtk_host.h"

namespace tw::gtk {
namespace {

// Answers window questions from GTK and GDK. GTK reports sizes and positions in logical pixels;
// the size and position methods multiply them by the scale factor, so callers get device pixels.
class GtkWindowControl : public WindowControl {
 public:
  explicit GtkWindowControl(GtkWindow* window) : window_(window) {
    // The page asks to move the window after the fact (over the bridge), so remember the
    // press that started it: its button and time let the window manager take over the grab.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window)))
      g_signal_connect(child, "button-press-event", G_CALLBACK(on_press), this);
  }

  // Hands the move over to the window manager using the press that `on_press` recorded. It gives
  // up quietly when the window is not realized yet or the display has no pointer.
  void start_dragging() override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gw, nullptr, &mask);
    // Falls back to the primary button when no press was recorded. The number also selects the
    // mask bit tested below: button 1 shifts by 0, button 3 shifts by 2 and so tests the third
    // button's bit.
    const guint button = last_button_ ? last_button_ : 1;
    // Released already: a move now would stick to the pointer until the next click.
    if (!(mask & (GDK_BUTTON1_MASK << (button - 1)))) return;
    int x = 0, y = 0;
    // Root coordinates are fetched now, because the pointer may have moved since the press.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gdk_window_begin_move_drag_for_device(gw, pointer, static_cast<gint>(button), x, y,
                                          last_time_ ? last_time_ : gtk_get_current_event_time());
  }

  bool is_maximized() override { return gtk_window_is_maximized(window_); }
  void maximize() override { gtk_window_maximize(window_); }
  void unmaximize() override { gtk_window_unmaximize(window_); }
  bool is_focused() override { return gtk_window_is_active(window_); }
  bool is_fullscreen() override { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
  bool is_minimized() override { return state() & GDK_WINDOW_STATE_ICONIFIED; }
  bool is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  double scale_factor() override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

  // Measures the child, which leaves out decorations, and uses the window itself when there is no
  // child. An 800 by 600 allocation at scale 2 gives 1600 by 1200.
  std::pair<int, int> inner_size() override {
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_));
    GtkAllocation a{};
    gtk_widget_get_allocation(child ? child : GTK_WIDGET(window_), &a);
    return {a.width * s, a.height * s};
  }

  std::pair<int, int> outer_size() override {
    GdkRectangle r = frame();
    return {r.width, r.height};
  }

  std::pair<int, int> outer_position() override {
    GdkRectangle r = frame();
    return {r.x, r.y};
  }

  std::string title() override {
    const char* t = gtk_window_get_title(window_);
    // GTK returns null for a window without a title, and building a `std::string` from null is
    // undefined.
    return t ? t : "";
  }

  void close() override { gtk_window_close(window_); }
  void present() override { gtk_window_present(window_); }

 private:
  static gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
    auto* me = static_cast<GtkWindowControl*>(self);
    // A double click also delivers a separate `GDK_2BUTTON_PRESS` event; only plain presses are
    // recorded.
    if (ev->type == GDK_BUTTON_PRESS) {
      me->last_button_ = ev->button;
      me->last_time_ = ev->time;
    }
    // FALSE lets the event travel on, so the child widget still handles the click.
    return FALSE;
  }

  // Before the window is realized there is no GdkWindow; the empty state then makes the fullscreen
  // and minimized queries answer false.
  GdkWindowState state() {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    return gw ? gdk_window_get_state(gw) : GdkWindowState{};
  }

  // The extents include the window manager's frame when there is one. Without a GdkWindow the
  // rectangle stays zero, so size and position both read as 0, 0.
  GdkRectangle frame() {
    GdkRectangle r{};
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_get_frame_extents(gw, &r);
    return {r.x * s, r.y * s, r.width * s, r.height * s};
  }

  GtkWindow* window_;
  // Zero in either field means no press has been seen yet, which `start_dragging` replaces with
  // its fallbacks.
  guint last_button_ = 0;
  guint32 last_time_ = 0;
};

using Paths = std::vector<std::string>;

// Carries the callback through the signal's untyped pointer. The response handler takes ownership
// and frees it, so it serves one response.
struct PickJob {
  std::function<void(Paths)> done;
};

struct SaveJob {
  std::function<void(std::string)> done;
};

// An existing folder is opened as it is. Otherwise the path is split: "/home/a/notes.md" opens
// "/home/a" and, with `name_too`, suggests "notes.md". If the parent does not exist the chooser
// keeps its own starting folder, but the name is still suggested.
void start_at(GtkFileChooser* chooser, const std::string& default_path, bool name_too) {
  if (default_path.empty()) return;
  if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    return;
  }
  gchar* dir = g_path_get_dirname(default_path.c_str());
  gchar* base = g_path_get_basename(default_path.c_str());
  if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
  if (name_too) gtk_file_chooser_set_current_name(chooser, base);
  g_free(dir);
  g_free(base);
}

class GtkDialogs : public DialogUi {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  void pick(bool directory, bool multiple, const std::string& title, const std::string& default_path,
            std::function<void(Paths)> done) override {
    // End-to-end tests choose the folder through the environment; only under automation.
    if (directory && std::getenv("WEBKIT_INSPECTOR_SERVER"))
      if (const char* answer = std::getenv("TW_TEST_PICK_FOLDER")) {
        Paths paths;
        // An empty variable leaves the list empty, the same answer a cancelled dialog gives.
        if (*answer) paths.emplace_back(answer);
        auto* job = new std::pair<std::function<void(Paths)>, Paths>(std::move(done), std::move(paths));
        // The answer waits for an idle callback so that `done` runs after `pick` has returned, as
        // it does with a real dialog.
        g_idle_add(
            [](gpointer p) -> gboolean {
              std::unique_ptr<std::pair<std::function<void(Paths)>, Paths>> j(
                  static_cast<std::pair<std::function<void(Paths)>, Paths>*>(p));
              j->first(std::move(j->second));
              return G_SOURCE_REMOVE;
            },
            job);
        return;
      }

    const char* fallback = directory ? "Open Folder" : "Open File";
    // A native chooser is a plain object and no widget, so nothing destroys it with a parent; the
    // reference made here is released in the response handler.
    GtkFileChooserNative* n = gtk_file_chooser_native_new(
        title.empty() ? fallback : title.c_str(), parent_,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(n), multiple);
    // No name is suggested, since the user selects something that already exists.
    start_at(GTK_FILE_CHOOSER(n), default_path, false);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(n), TRUE);
    g_signal_connect(n, "response", G_CALLBACK(on_pick_response), new PickJob{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
  }

  void save(const std::string& title, const std::string& default_path, std::function<void(std::string)> done) override {
    GtkFileChooserNative* n = gtk_file_chooser_native_new(title.empty() ? "Save File" : title.c_str(), parent_,
                                                          GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // The chooser itself asks before an existing file is picked, so `done` receives a path the
    // user has agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(n), TRUE);
    start_at(GTK_FILE_CHOOSER(n), default_path, true);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(n), TRUE);
    g_signal_connect(n, "response", G_CALLBACK(on_save_response), new SaveJob{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
  }

  void message(const std::string& title, const std::string& text, const std::string& kind,
               std::function<void()> done) override {
    // Any kind other than "error" and "warning" is shown as information.
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The text is passed as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* d = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    auto* job = new std::function<void()>(std::move(done));
    // Shown without a nested loop: the caller gets its answer when the dialog is closed.
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer p) {
                       // The box is owned locally before the dialog goes away, and the dialog is
                       // destroyed before the callback runs, so `done` can open another one
                       // without this one still on screen.
                       std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(p));
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                       (*done)();
                     }),
                     job);
    gtk_widget_show(d);
  }

 private:
  // Any response but accept, such as cancelling or closing, reports an empty list; `done` is
  // called in either case.
  static void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PickJob> job(static_cast<PickJob*>(data));
    Paths paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f; f = f->next) {
        // GTK hands over both the list and its strings: each name is copied and freed here, and
        // the list cells go after the loop.
        paths.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    // The dialog is released before the callback, so it must not be touched after this point.
    g_object_unref(dialog);
    job->done(std::move(paths));
  }

  // An empty path means nothing was chosen, either because the dialog was dismissed or because the
  // chooser had no local file name to give.
  static void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT)
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        path = f;
        g_free(f);
      }
    g_object_unref(dialog);
    job->done(std::move(path));
  }

  GtkWindow* parent_;
};

}  // namespace

std::unique_ptr<WindowControl> make_window_control(GtkWindow* window) { return std::make_unique<GtkWindowControl>(window); }
std::unique_ptr<DialogUi> make_dialog_ui(GtkWindow* window) { return std::make_unique<GtkDialogs>(window); }

}  // namespace tw::gtk
