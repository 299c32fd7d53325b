import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./updaterDeps", () => ({ defaultUpdaterDeps: {} }));

import { act } from "react";
import { UpdateNotifierView } from "./UpdateNotifier";
import type { DownloadEvent, OfferedUpdate, UpdaterDeps } from "./updateNotifierModel";
import { buttonByText, cleanup, fire, mouse, render } from "./testing/render";

const offer = (version: string): OfferedUpdate => ({ version, currentVersion: "0.5.2", handle: version });

function fakeDeps() {
  let emit: (e: DownloadEvent) => void = () => {};
  let finish: (err?: unknown) => void = () => {};
  const deps: UpdaterDeps = {
    check: vi.fn(async () => offer("0.5.3")),
    downloadAndInstall: vi.fn(
      (_u, onEvent) =>
        new Promise<void>((res, rej) => {
          emit = onEvent;
          finish = (err) => (err ? rej(err) : res());
        }),
    ),
    relaunch: vi.fn(async () => {}),
  };
  return { deps, emit: (e: DownloadEvent) => act(() => emit(e)), finish: (err?: unknown) => finish(err) };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("UpdateNotifier card", () => {
  it("shows nothing until the first check 4 s after it appears, then offers the version", async () => {
    const f = fakeDeps();
    const r = render(<UpdateNotifierView deps={f.deps} />);
    await advance(3999);
    expect(f.deps.check).not.toHaveBeenCalled();
    expect(r.container.textContent).toBe("");
    await advance(1);
    expect(r.container.textContent).toContain("Tidewright 0.5.3 is available");
    expect(r.container.textContent).toContain("You’re on 0.5.2");
    expect(buttonByText(r.container, "Install & Relaunch")).toBeTruthy();
  });

  it("Later leaves a pill that brings the card back", async () => {
    const f = fakeDeps();
    const r = render(<UpdateNotifierView deps={f.deps} />);
    await advance(4000);
    fire(buttonByText(r.container, "Later"), mouse("click"));
    const pill = buttonByText(r.container, "Update available");
    expect(pill.title).toBe("Update to 0.5.3");
    fire(pill, mouse("click"));
    expect(r.container.textContent).toContain("0.5.3 is available");
    fire(r.container.querySelector('[title="Hide for now"]')!, mouse("click"));
    expect(buttonByText(r.container, "Update available")).toBeTruthy();
  });

  it("shows download progress, then Relaunching…", async () => {
    const f = fakeDeps();
    const r = render(<UpdateNotifierView deps={f.deps} />);
    await advance(4000);
    fire(buttonByText(r.container, "Install & Relaunch"), mouse("click"));
    expect(r.container.textContent).toContain("Downloading… 0%");
    expect(r.container.querySelector('[title="Hide for now"]')).toBeNull();
    f.emit({ event: "Started", data: { contentLength: 3 } });
    f.emit({ event: "Progress", data: { chunkLength: 1 } });
    expect(r.container.textContent).toContain("Downloading… 33%");
    f.emit({ event: "Finished" });
    expect(r.container.textContent).toContain("Relaunching…");
  });

  it("keeps naming the version being installed while a newer one appears", async () => {
    const f = fakeDeps();
    const r = render(<UpdateNotifierView deps={f.deps} />);
    await advance(4000);
    fire(buttonByText(r.container, "Install & Relaunch"), mouse("click"));
    vi.mocked(f.deps.check).mockResolvedValue(offer("0.5.4"));
    await advance(900000);
    expect(f.deps.check).toHaveBeenCalledTimes(2);
    expect(r.container.textContent).toContain("Tidewright 0.5.3 is available");
    expect(r.container.textContent).toContain("Downloading…");
  });

  it("an install failure shows its message and no install button", async () => {
    const f = fakeDeps();
    const r = render(<UpdateNotifierView deps={f.deps} />);
    await advance(4000);
    fire(buttonByText(r.container, "Install & Relaunch"), mouse("click"));
    await act(async () => f.finish(new Error("signature verification failed")));
    await advance(0);
    expect(r.container.textContent).toContain("signature verification failed");
    expect([...r.container.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["×"]);
  });

  it("stops checking when it goes away", async () => {
    const f = fakeDeps();
    const r = render(<UpdateNotifierView deps={f.deps} />);
    r.unmount();
    await advance(900000 * 2);
    expect(f.deps.check).not.toHaveBeenCalled();
  });
});
