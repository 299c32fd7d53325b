// Pending edits: text that an editor holds but has not yet handed to the root.
//
// The rich editor waits 500 ms after the last keystroke before it saves. Anything that replaces,
// hides or re-reads the note in that window (opening another note, changing the view, reloading
// the note, a rename or delete, leaving the page) would otherwise drop the edit. So:
//
// - An editor that can hold unsaved text registers a flusher with `registerPendingEdit` while it
//   is mounted, and calls the returned function when it unmounts:
//
//       useEffect(() => registerPendingEdit(() => saveNowIfPending()), []);
//
//   The flusher must hand any pending text to the root at once, through the editor's normal save
//   callback, and cancel its timer. When nothing is pending it does nothing. It may return a
//   promise (the root awaits it).
//
// - Every save names the note it was made for. The root's save callback is `SaveNote`: the
//   editor passes the path of the note whose text it is (the `path` it was rendered with when the
//   edit was made), never relying on which note is active when the call lands. The root writes to
//   that path only.
//
// - The root awaits `flushPendingEdits()` before any of the steps above; on `pagehide` it calls
//   `flushPendingEditsNow()`, which cannot wait but starts the writes.

/** The root's save callback: the whole note text and the path of the note it belongs to. */
export type SaveNote = (markdown: string, path: string) => void;

export type Flusher = () => void | Promise<void>;

const flushers = new Set<Flusher>();

/** Registers a flusher; returns the function that removes it. */
export function registerPendingEdit(flush: Flusher): () => void {
  flushers.add(flush);
  return () => {
    flushers.delete(flush);
  };
}

/** Hands every pending edit to the root and waits for the flushers to finish. Never rejects. */
export async function flushPendingEdits(): Promise<void> {
  const running: Promise<void>[] = [];
  for (const flush of [...flushers]) {
    try {
      const r = flush();
      if (r) running.push(Promise.resolve(r).catch((err) => console.error("[editor] flush failed", err)));
    } catch (err) {
      console.error("[editor] flush failed", err);
    }
  }
  await Promise.all(running);
}

/** The same without waiting, for moments where nothing can be awaited (the page going away). */
export function flushPendingEditsNow(): void {
  void flushPendingEdits();
}
