// The Constellation's simulation, off the page's thread, its repulsion shared with helpers of its
// own where this thread can start workers; the passes in WebAssembly where that loads.
import { fetchForcesKernel } from "./forcesKernel";
import { plainPasses } from "./graph";
import { layoutHost, poolHelpers, repulsionPool, type LayoutMessage, type RepulsionHelper } from "./layoutRunner";

const helpers = typeof Worker === "undefined" ? 0 : poolHelpers(self.navigator?.hardwareConcurrency);
const handling = fetchForcesKernel().then((kernel) => {
  const passes = kernel ?? plainPasses;
  const pool =
    helpers > 0
      ? repulsionPool(
          () => new Worker(new URL("./repulsion.worker.ts", import.meta.url), { type: "module" }) as unknown as RepulsionHelper,
          helpers,
          undefined,
          passes,
        )
      : null;
  return layoutHost((reply, transfer) => self.postMessage(reply, { transfer }), pool, passes);
});
// Messages that come before the module is ready wait for it, in order.
self.onmessage = (event: MessageEvent<LayoutMessage>) => void handling.then((handle) => handle(event.data));
