// Reads notes off the page's thread: a pathological note costs this worker time, never the window.
import { readNoteText } from "./markdown";

self.onmessage = (event: MessageEvent<{ id: number; text: string }>) => {
  const { id, text } = event.data;
  self.postMessage({ id, reading: readNoteText(text) });
};
