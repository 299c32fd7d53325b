// Every view of the main pane, registered with the root. One line a view.
import "./shell/placeholderViews";
import "./views/register";
import "./tasks/register";
import "./boards";
import "./ai/views";
