import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FIRST_UPDATE_CHECK_DELAY_MS,
  UPDATE_CHECK_INTERVAL_MS,
  UpdateNotifierModel,
  type DownloadEvent,
  type OfferedUpdate,
  type UpdaterDeps,
} from "./updateNotifierModel";

const offer = (version: string): OfferedUpdate<string> => ({ version, currentVersion: "0.5.2", handle: `h-${version}` });

/** A controllable updater: checks answer from a queue, an install waits until the test ends it. */
function fakeUpdater() {
  const answers: (OfferedUpdate<string> | null | Error)[] = [];
  let emit: (e: DownloadEvent) => void = () => {};
  let finishInstall: (err?: Error) => void = () => {};
  const deps = {
    check: vi.fn(async () => {
      const next = answers.length > 0 ? answers.shift()! : null;
      if (next instanceof Error) throw next;
      return next;
    }),
    downloadAndInstall: vi.fn(
      (_u: OfferedUpdate<string>, onEvent: (e: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          emit = onEvent;
          finishInstall = (err) => (err ? reject(err) : resolve());
        }),
    ),
    relaunch: vi.fn(async () => {}),
  } satisfies UpdaterDeps<string>;
  return {
    deps,
    answers,
    emit: (e: DownloadEvent) => emit(e),
    finish: (err?: Error) => finishInstall(err),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("update notifier timers", () => {
  it("checks first after 4 s, then every 15 minutes from the start, and stops with the notifier", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    model.start();
    await vi.advanceTimersByTimeAsync(FIRST_UPDATE_CHECK_DELAY_MS - 1);
    expect(u.deps.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(u.deps.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - FIRST_UPDATE_CHECK_DELAY_MS);
    expect(u.deps.check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(u.deps.check).toHaveBeenCalledTimes(3);
    model.stop();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2);
    expect(u.deps.check).toHaveBeenCalledTimes(3);
  });

  it("starting again does not double the timers", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    model.start();
    model.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(u.deps.check).toHaveBeenCalledTimes(2);
    model.stop();
  });
});

describe("update notifier checks", () => {
  it("offers a version once per run; Later hides it and the same version does not show it again", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    u.answers.push(offer("0.5.3"), offer("0.5.3"));
    await model.check();
    expect(model.getState()).toMatchObject({ status: "available", hidden: false, lastOfferedVersion: "0.5.3" });
    model.hide();
    await model.check();
    expect(model.getState()).toMatchObject({ status: "available", hidden: true });
  });

  it("a different version clears the hidden flag; no update and failures change nothing", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    u.answers.push(offer("0.5.3"), null, new Error("offline"), offer("0.5.4"));
    await model.check();
    model.hide();
    const before = model.getState();
    await model.check();
    await model.check();
    expect(model.getState()).toBe(before);
    expect(console.error).toHaveBeenCalledWith("[updater] check failed:", expect.any(Error));
    await model.check();
    expect(model.getState()).toMatchObject({ status: "available", hidden: false, update: { version: "0.5.4" } });
  });
});

describe("update notifier install", () => {
  it("tracks progress against the total, finishes, then relaunches", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    u.answers.push(offer("0.5.3"));
    await model.check();
    const installing = model.install();
    expect(model.getState()).toMatchObject({ status: "downloading", progress: 0, error: null });
    expect(u.deps.downloadAndInstall).toHaveBeenCalledWith(offer("0.5.3"), expect.any(Function));
    u.emit({ event: "Started", data: { contentLength: 200 } });
    u.emit({ event: "Progress", data: { chunkLength: 50 } });
    expect(model.getState().progress).toBe(25);
    u.emit({ event: "Progress", data: { chunkLength: 250 } });
    expect(model.getState().progress).toBe(100);
    u.emit({ event: "Finished" });
    expect(model.getState().status).toBe("ready");
    expect(u.deps.relaunch).not.toHaveBeenCalled();
    u.finish();
    await installing;
    expect(u.deps.relaunch).toHaveBeenCalledTimes(1);
  });

  it("stays at 0 % without a total until Finished", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    u.answers.push(offer("0.5.3"));
    await model.check();
    void model.install();
    u.emit({ event: "Started", data: {} });
    u.emit({ event: "Progress", data: { chunkLength: 4096 } });
    expect(model.getState().progress).toBe(0);
    u.emit({ event: "Finished" });
    expect(model.getState()).toMatchObject({ progress: 100, status: "ready" });
  });

  it("a failure shows its message, offers no second install, and only a different version is offered again", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    u.answers.push(offer("0.5.3"), offer("0.5.3"), offer("0.5.4"));
    await model.check();
    const installing = model.install();
    u.finish(new Error("signature mismatch"));
    await installing;
    expect(model.getState()).toMatchObject({ status: "error", error: "signature mismatch" });
    expect(console.error).toHaveBeenCalledWith("[updater] install failed:", expect.any(Error));
    expect(u.deps.relaunch).not.toHaveBeenCalled();

    await model.install();
    expect(u.deps.downloadAndInstall).toHaveBeenCalledTimes(1);
    await model.check();
    expect(model.getState().status).toBe("error");
    await model.check();
    expect(model.getState()).toMatchObject({ status: "available", update: { version: "0.5.4" } });
  });

  it("a relaunch failure is an install failure", async () => {
    const u = fakeUpdater();
    u.deps.relaunch.mockRejectedValueOnce("restart refused");
    const model = new UpdateNotifierModel(u.deps);
    u.answers.push(offer("0.5.3"));
    await model.check();
    const installing = model.install();
    u.finish();
    await installing;
    expect(model.getState()).toMatchObject({ status: "error", error: "restart refused" });
  });

  it("keeps naming the version being installed when a newer one appears during the download", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    u.answers.push(offer("0.5.3"), offer("0.5.4"));
    await model.check();
    const installing = model.install();
    await model.check();
    expect(model.getState()).toMatchObject({
      status: "downloading",
      update: { version: "0.5.3" },
      installing: { version: "0.5.3" },
    });
    u.finish(new Error("disk full"));
    await installing;
    // The newer version was never offered, so the next check offers it.
    u.answers.push(offer("0.5.4"));
    await model.check();
    expect(model.getState()).toMatchObject({ status: "available", update: { version: "0.5.4" } });
  });

  it("does nothing without an offered update, and hiding is only possible while available or failed", async () => {
    const u = fakeUpdater();
    const model = new UpdateNotifierModel(u.deps);
    await model.install();
    expect(u.deps.downloadAndInstall).not.toHaveBeenCalled();
    u.answers.push(offer("0.5.3"));
    await model.check();
    void model.install();
    model.hide();
    expect(model.getState().hidden).toBe(false);
    await settle();
  });
});
