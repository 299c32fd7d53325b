// The Tasks view; its code loads when first shown.
import { lazy } from "react";
import { registerView } from "../shell/viewRegistry";

registerView({ id: "tasks", title: "Tasks", component: lazy(() => import("./TasksView").then((m) => ({ default: m.TasksView }))) });
