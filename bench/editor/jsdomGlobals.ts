// The page's globals from jsdom, for benchmarks that run the real editor under Node. Import it
// before any editor module: they read these globals when they load.
import { JSDOM } from "jsdom";

const dom = new JSDOM("<!DOCTYPE html><html><body></body></html>", { pretendToBeVisual: true });
const g = globalThis as any;
for (const key of ["window", "document", "DOMParser", "Node", "HTMLElement", "Element", "MutationObserver", "getComputedStyle", "navigator", "KeyboardEvent", "MouseEvent", "Event"]) {
  if (!(key in g) || key === "window" || key === "document") g[key] = (dom.window as any)[key];
}
g.window = dom.window;
g.requestAnimationFrame = (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 0);
g.cancelAnimationFrame = (id: number) => clearTimeout(id);
