// The Constellation's links, rasterised off the page's thread.
import { maskHost, type MaskMessage } from "./linkRaster";

const handle = maskHost((reply, transfer) => self.postMessage(reply, { transfer }));
self.onmessage = (event: MessageEvent<MaskMessage>) => handle(event.data);
