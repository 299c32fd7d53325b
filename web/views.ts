// Every view of the main pane, registered with the root. One line a view.
import "./shell/placeholderViews";
import "./tasks/TasksView";
import "./ai/views";
