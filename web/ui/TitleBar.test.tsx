import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PlatformProvider } from "../platform/context";
import { TitleBar } from "./TitleBar";
import { cleanup, fire, flush, mouse, render as renderBare } from "./testing/render";

const win = { maximized: false };
const windowApi = {
  startDragging: vi.fn(async () => {}),
  isMaximized: vi.fn(async () => win.maximized),
  maximize: vi.fn(async () => {
    win.maximized = true;
  }),
  unmaximize: vi.fn(async () => {
    win.maximized = false;
  }),
};
const render = (ui: ReactElement) => renderBare(<PlatformProvider clients={{ window: windowApi }}>{ui}</PlatformProvider>);

beforeEach(() => {
  win.maximized = false;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

/** The events a real double-click delivers: two presses with rising click counts. */
function doubleClick(el: Element) {
  for (const detail of [1, 2]) {
    fire(el, mouse("mousedown", { detail }));
    fire(el, mouse("mouseup", { detail }));
    fire(el, mouse("click", { detail }));
  }
  fire(el, mouse("dblclick", { detail: 2 }));
}

describe("TitleBar", () => {
  it("shows the wordmark, which lets presses through to the bar", () => {
    const r = render(<TitleBar />);
    expect(r.container.textContent).toBe("Tidewright");
    expect(r.container.querySelector(".gradient-text")!.textContent).toBe("wright");
    expect(r.container.firstElementChild!.firstElementChild!.className).toMatch(/pointer-events-none/);
  });

  it("a primary press starts one move; other buttons start nothing", () => {
    const r = render(<TitleBar />);
    const bar = r.container.firstElementChild!;
    fire(bar, mouse("mousedown", { detail: 1 }));
    expect(windowApi.startDragging).toHaveBeenCalledTimes(1);
    fire(bar, mouse("mousedown", { detail: 1, button: 2 }));
    fire(bar, mouse("mousedown", { detail: 1, button: 1 }));
    expect(windowApi.startDragging).toHaveBeenCalledTimes(1);
  });

  it("a double-click maximises once, a second one restores once", async () => {
    const r = render(<TitleBar />);
    const bar = r.container.firstElementChild!;
    doubleClick(bar);
    await flush();
    expect(windowApi.maximize).toHaveBeenCalledTimes(1);
    expect(windowApi.unmaximize).not.toHaveBeenCalled();
    expect(win.maximized).toBe(true);
    doubleClick(bar);
    await flush();
    expect(windowApi.isMaximized).toHaveBeenCalledTimes(2);
    expect(windowApi.maximize).toHaveBeenCalledTimes(1);
    expect(windowApi.unmaximize).toHaveBeenCalledTimes(1);
    expect(win.maximized).toBe(false);
    // Only the first press of each double-click starts a move.
    expect(windowApi.startDragging).toHaveBeenCalledTimes(2);
  });

  it("ignores presses on controls inside the bar", () => {
    const r = render(<TitleBar />);
    const bar = r.container.firstElementChild!;
    for (const html of ['<button>b</button>', '<a href="#">a</a>', "<input>", "<select></select>", '<div role="button"><span>x</span></div>']) {
      const holder = document.createElement("div");
      holder.innerHTML = html;
      bar.appendChild(holder);
      const target = holder.querySelector("span") ?? holder.firstElementChild!;
      fire(target, mouse("mousedown", { detail: 1 }));
      fire(target, mouse("mousedown", { detail: 2 }));
      holder.remove();
    }
    expect(windowApi.startDragging).not.toHaveBeenCalled();
    expect(windowApi.isMaximized).not.toHaveBeenCalled();
  });

  it("logs failures of the window commands", async () => {
    vi.mocked(windowApi.startDragging).mockRejectedValueOnce("no window");
    vi.mocked(windowApi.isMaximized).mockRejectedValueOnce("gone");
    const r = render(<TitleBar />);
    const bar = r.container.firstElementChild!;
    fire(bar, mouse("mousedown", { detail: 1 }));
    fire(bar, mouse("mousedown", { detail: 2 }));
    await flush();
    expect(console.error).toHaveBeenCalledWith("[titlebar] startDragging failed:", "no window");
    expect(console.error).toHaveBeenCalledWith("[titlebar] toggle maximize failed:", "gone");
  });
});
