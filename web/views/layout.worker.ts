// The Constellation's simulation, off the page's thread, its repulsion shared with helpers of its
// own where this thread can start workers.
import { layoutHost, poolHelpers, repulsionPool, type LayoutMessage, type RepulsionHelper } from "./layoutRunner";

const helpers = typeof Worker === "undefined" ? 0 : poolHelpers(self.navigator?.hardwareConcurrency);
const pool =
  helpers > 0
    ? repulsionPool(() => new Worker(new URL("./repulsion.worker.ts", import.meta.url), { type: "module" }) as unknown as RepulsionHelper, helpers)
    : null;
const handle = layoutHost((reply, transfer) => self.postMessage(reply, { transfer }), pool);
self.onmessage = (event: MessageEvent<LayoutMessage>) => handle(event.data);
