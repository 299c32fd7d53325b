// The update notifier's state and timers, apart from the card so the rules can be tested alone.

export type UpdateStatus = "idle" | "available" | "downloading" | "ready" | "error";

/** What a check found. `handle` is whatever the updater needs to install it. */
export interface OfferedUpdate<H = unknown> {
  version: string;
  currentVersion: string;
  handle: H;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export interface UpdaterDeps<H = unknown> {
  check: () => Promise<OfferedUpdate<H> | null>;
  downloadAndInstall: (update: OfferedUpdate<H>, onEvent: (event: DownloadEvent) => void) => Promise<void>;
  relaunch: () => Promise<void>;
}

export interface UpdateNotifierState<H = unknown> {
  /** The update the card offers. */
  update: OfferedUpdate<H> | null;
  /** The update being downloaded or installed; the card names it while that runs. */
  installing: OfferedUpdate<H> | null;
  status: UpdateStatus;
  progress: number;
  error: string | null;
  hidden: boolean;
  lastOfferedVersion: string | null;
}

export const FIRST_UPDATE_CHECK_DELAY_MS = 4000;
export const UPDATE_CHECK_INTERVAL_MS = 900000;

export const INITIAL_UPDATE_STATE: UpdateNotifierState<never> = Object.freeze({
  update: null,
  installing: null,
  status: "idle",
  progress: 0,
  error: null,
  hidden: false,
  lastOfferedVersion: null,
});

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class UpdateNotifierModel<H = unknown> {
  private state: UpdateNotifierState<H> = INITIAL_UPDATE_STATE;
  private readonly listeners = new Set<() => void>();
  private timeout: ReturnType<typeof setTimeout> | null = null;
  private interval: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly deps: UpdaterDeps<H>) {}

  getState = (): UpdateNotifierState<H> => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<UpdateNotifierState<H>>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** The first check after 4 s, then one every 15 minutes counted from the same moment. */
  start(): void {
    this.stop();
    this.timeout = setTimeout(() => {
      this.timeout = null;
      void this.check();
    }, FIRST_UPDATE_CHECK_DELAY_MS);
    this.interval = setInterval(() => void this.check(), UPDATE_CHECK_INTERVAL_MS);
  }

  stop(): void {
    if (this.timeout !== null) clearTimeout(this.timeout);
    if (this.interval !== null) clearInterval(this.interval);
    this.timeout = null;
    this.interval = null;
  }

  async check(): Promise<void> {
    let found: OfferedUpdate<H> | null;
    try {
      found = await this.deps.check();
    } catch (err) {
      console.error("[updater] check failed:", err);
      return;
    }
    if (!found || found.version === this.state.lastOfferedVersion) return;
    // While an install runs the card stays with the version being installed; a newer version
    // is offered by a later check if that install fails.
    if (this.state.status === "downloading" || this.state.status === "ready") return;
    this.set({ lastOfferedVersion: found.version, update: found, status: "available", hidden: false });
  }

  async install(): Promise<void> {
    const update = this.state.update;
    if (!update || this.state.status !== "available") return;
    this.set({ status: "downloading", installing: update, progress: 0, error: null });
    let total = 0;
    let received = 0;
    let finished = false;
    try {
      await this.deps.downloadAndInstall(update, (event) => {
        switch (event.event) {
          case "Started":
            total = event.data.contentLength ?? 0;
            received = 0;
            break;
          case "Progress":
            received += event.data.chunkLength;
            if (total > 0) this.set({ progress: Math.min(100, (received / total) * 100) });
            break;
          case "Finished":
            finished = true;
            this.set({ progress: 100, status: "ready" });
            break;
        }
      });
      // Installed even if no "Finished" event came.
      if (!finished) this.set({ progress: 100, status: "ready" });
      await this.deps.relaunch();
    } catch (err) {
      console.error("[updater] install failed:", err);
      this.set({ status: "error", error: messageOf(err) });
    }
  }

  hide(): void {
    if (this.state.status === "available" || this.state.status === "error") this.set({ hidden: true });
  }

  show(): void {
    this.set({ hidden: false });
  }
}
