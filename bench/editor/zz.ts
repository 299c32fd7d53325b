import { JSDOM } from "jsdom";
const dom = new JSDOM("<!DOCTYPE html><html><body></body></html>", { pretendToBeVisual: true });
const g = globalThis as any;
for (const key of ["window", "document", "DOMParser", "Node", "HTMLElement", "Element", "MutationObserver", "getComputedStyle", "navigator", "KeyboardEvent", "MouseEvent", "Event"]) {
  if (!(key in g) || key === "window" || key === "document") g[key] = (dom.window as any)[key];
}
g.window = dom.window;
g.requestAnimationFrame = (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 0);
g.cancelAnimationFrame = (id: number) => clearTimeout(id);
const { bigNote } = await import("./bigNote.mjs");
const { NoteEditorController } = await import("../../web/editor/controller");
const { noteEditorExtensions } = await import("../../web/editor/extensions");
const element = document.createElement("div");
document.body.append(element);
const controller = new NoteEditorController({ element, extensions: () => noteEditorExtensions(), debounceMs: () => 500, save: () => {}, openWikilink: () => {}, openLink: () => {} });
for (const size of [100_000, 200_000]) {
  const t = performance.now();
  controller.open(`/v/${size}.md`, bigNote(size));
  console.log(size, performance.now() - t);
}
process.exit(0);
