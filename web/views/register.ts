// The vault-wide views of this folder.
import { registerView } from "../shell/viewRegistry";
import { ConstellationView } from "./ConstellationView";
import { TimelineView } from "./TimelineView";

registerView({ id: "river", title: "Timeline", component: TimelineView });
registerView({ id: "constellation", title: "Constellation", component: ConstellationView });
