// The AI views of the main pane.
import { registerView } from "../shell/viewRegistry";
import { MorningCoffeeView } from "./MorningCoffeeView";
import { StoryModeView } from "./StoryModeView";

registerView({ id: "story", title: "Story", component: StoryModeView });
registerView({ id: "coffee", title: "Vevodad Uvazir", component: MorningCoffeeView });
