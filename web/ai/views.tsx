// The AI views of the main pane; their code (the model client among it) loads when first shown.
import { lazy } from "react";
import { registerView } from "../shell/viewRegistry";

registerView({
  id: "story",
  title: "Story",
  component: lazy(() => import("./StoryModeView").then((m) => ({ default: m.StoryModeView }))),
});
registerView({
  id: "coffee",
  title: "Vevodad Uvazir",
  component: lazy(() => import("./MorningCoffeeView").then((m) => ({ default: m.MorningCoffeeView }))),
});
