// A share of the Constellation's repulsion, for the layout worker; in WebAssembly where that loads.
import { fetchForcesKernel } from "./forcesKernel";
import { plainPasses } from "./graph";
import { repulsionHost, type RepulsionJob } from "./layoutRunner";

const handling = fetchForcesKernel().then((kernel) => repulsionHost((reply, transfer) => self.postMessage(reply, { transfer }), kernel ?? plainPasses));
self.onmessage = (event: MessageEvent<RepulsionJob>) => void handling.then((handle) => handle(event.data));
