// The Constellation's simulation, off the page's thread.
import { layoutHost, type LayoutMessage } from "./layoutRunner";

const handle = layoutHost((reply, transfer) => self.postMessage(reply, { transfer }));
self.onmessage = (event: MessageEvent<LayoutMessage>) => handle(event.data);
