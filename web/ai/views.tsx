// The AI views of the main pane.
import { registerView } from "../shell/viewRegistry";
import { StoryModeView } from "./StoryModeView";

registerView({ id: "story", title: "Story", component: StoryModeView });
