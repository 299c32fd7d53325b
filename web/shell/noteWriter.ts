// Writes of whole note texts, one at a time per file. A text that arrives while a write to the same
// file runs waits; a newer one replaces it (the older never reaches the disk), so the file always
// ends with the newest text and two writes never overlap.

export type WriteFn = (path: string, text: string) => Promise<void>;

/** "written": this text is on disk. "superseded": a newer text for the file replaced it unwritten. */
export type WriteOutcome = "written" | "superseded";

interface Waiting {
  text: string;
  resolve: (o: WriteOutcome) => void;
  reject: (e: unknown) => void;
}

interface FileQueue {
  running: Promise<void>;
  next: Waiting | null;
}

export class NoteWriter {
  private files = new Map<string, FileQueue>();

  constructor(private readonly write: WriteFn) {}

  /** Queues the text for the file; settles when it is written, superseded, or its write failed. */
  save(path: string, text: string): Promise<WriteOutcome> {
    return new Promise<WriteOutcome>((resolve, reject) => {
      const item: Waiting = { text, resolve, reject };
      const q = this.files.get(path);
      if (!q) return this.start(path, item);
      q.next?.resolve("superseded");
      q.next = item;
    });
  }

  /** Resolves once no write to the file (or, without a path, to any file) is running or waiting. */
  async idle(path?: string): Promise<void> {
    for (;;) {
      const q = path === undefined ? this.files.values().next().value : this.files.get(path);
      if (!q) return;
      await q.running.catch(() => {});
    }
  }

  private start(path: string, item: Waiting): void {
    const q: FileQueue = { running: Promise.resolve(), next: null };
    this.files.set(path, q);
    const run = async (w: Waiting): Promise<void> => {
      try {
        await this.write(path, w.text);
        w.resolve("written");
      } catch (err) {
        w.reject(err);
      }
      const following = q.next;
      q.next = null;
      if (following) return run(following);
      this.files.delete(path);
    };
    q.running = run(item);
  }
}
