// A share of the Constellation's repulsion, for the layout worker.
import { repulsionHost, type RepulsionJob } from "./layoutRunner";

const handle = repulsionHost((reply, transfer) => self.postMessage(reply, { transfer }));
self.onmessage = (event: MessageEvent<RepulsionJob>) => handle(event.data);
