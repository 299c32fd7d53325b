// The vault-wide views of this folder; their code loads when first shown.
import { lazy } from "react";
import { registerView } from "../shell/viewRegistry";

registerView({
  id: "river",
  title: "Timeline",
  component: lazy(() => import("./TimelineView").then((m) => ({ default: m.TimelineView }))),
});
registerView({
  id: "constellation",
  title: "Constellation",
  component: lazy(() => import("./ConstellationView").then((m) => ({ default: m.ConstellationView }))),
});
