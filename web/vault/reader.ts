/**
 * Reading a note for the editor without holding up the window. The reading (editor HTML, the
 * top-level blocks and the round-trip check) runs in a worker; a note whose reading is not done
 * within the budget is reported as timed out, and the worker is replaced so that the next note
 * does not wait behind it. Where no worker can run (unit tests), the note is read in place.
 */
import { readNoteText, rememberReading, splitFrontmatter, type NoteReading } from "./markdown";

export interface EditorReading extends NoteReading {
  /** The reading did not finish within the budget: html and blocks are empty. */
  timedOut: boolean;
}

/** How long a note may take to read before it opens in source mode. */
export const READ_BUDGET_MS = 1500;

interface Pending {
  text: string;
  resolve: (reading: EditorReading) => void;
  timer: ReturnType<typeof setTimeout>;
}

function timedOut(text: string): EditorReading {
  return { html: "", frontmatter: splitFrontmatter(text).frontmatter, blocks: [], issues: [], timedOut: true };
}

function inPlace(text: string): EditorReading {
  return { ...readNoteText(text), timedOut: false };
}

/** The part of a worker the reader uses. */
export interface WorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export class NoteReader {
  private worker: WorkerLike | null = null;
  private broken = false;
  private readonly pending = new Map<number, Pending>();
  private nextId = 1;

  constructor(private readonly makeWorker: () => WorkerLike) {}

  read(text: string, budgetMs: number): Promise<EditorReading> {
    if (this.broken) return Promise.resolve(inPlace(text));
    return new Promise((resolve) => {
      const id = this.nextId++;
      const timer = setTimeout(() => this.giveUp(id), budgetMs);
      this.pending.set(id, { text, resolve, timer });
      this.post(id, text);
    });
  }

  private post(id: number, text: string): void {
    try {
      this.ensure().postMessage({ id, text });
    } catch (err) {
      this.fail(err);
    }
  }

  private ensure(): WorkerLike {
    if (this.worker) return this.worker;
    const worker = this.makeWorker();
    worker.onmessage = (event: MessageEvent<{ id: number; reading: NoteReading }>) => {
      const { id, reading } = event.data;
      const p = this.pending.get(id);
      if (!p) return;
      this.pending.delete(id);
      clearTimeout(p.timer);
      // The editor asks for the same note's HTML next; it gets this reading.
      rememberReading(p.text, reading);
      p.resolve({ ...reading, timedOut: false });
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail(event.message || "the reader worker failed to start");
    };
    this.worker = worker;
    return worker;
  }

  /** The budget ran out: this note opens without its reading; the others go to a new worker. */
  private giveUp(id: number): void {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    this.worker?.terminate();
    this.worker = null;
    p.resolve(timedOut(p.text));
    for (const [otherId, other] of this.pending) this.post(otherId, other.text);
  }

  /** No worker can run here: read in place, as before. */
  private fail(err: unknown): void {
    console.error("[reader] reading on the page's thread:", err);
    this.broken = true;
    this.worker?.terminate();
    this.worker = null;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) {
      clearTimeout(p.timer);
      p.resolve(inPlace(p.text));
    }
  }
}

let shared: NoteReader | null = null;

/**
 * The note's editor HTML, blocks and round-trip issues, read off the page's thread. Resolves
 * with `timedOut` when the reading takes longer than `budgetMs`; never rejects.
 */
export function readNoteForEditor(text: string, { budgetMs = READ_BUDGET_MS }: { budgetMs?: number } = {}): Promise<EditorReading> {
  if (typeof Worker === "undefined") return Promise.resolve(inPlace(text));
  shared ??= new NoteReader(() => new Worker(new URL("./reader.worker.ts", import.meta.url), { type: "module" }));
  return shared.read(text, budgetMs);
}

/** The same reading on the calling thread, for tests and tools. */
export function readNoteForEditorSync(text: string): EditorReading {
  return inPlace(text);
}
