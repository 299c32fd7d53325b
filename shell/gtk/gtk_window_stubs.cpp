// Window operations and native dialogs of the GTK backend. (Filled in with the window and
// dialog commands.)
#include "shell/gtk/gtk_host.h"

namespace tw::gtk {

std::unique_ptr<WindowControl> make_window_control(GtkWindow*) { return nullptr; }
std::unique_ptr<DialogUi> make_dialog_ui(GtkWindow*) { return nullptr; }

}  // namespace tw::gtk
