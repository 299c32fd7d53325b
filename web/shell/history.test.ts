import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fire, key, render } from "../ui/testing/render";
import { NavigationHistory } from "./history";
import { shortcutFor, useShortcuts, type ShortcutAction } from "./shortcuts";

describe("NavigationHistory", () => {
  it("goes back and forward, and a new navigation empties forward", () => {
    const h = new NavigationHistory();
    expect(h.takeBack("a")).toBeNull();
    h.navigated("a");
    h.navigated("b");
    expect(h.takeBack("c")).toBe("b");
    expect(h.takeBack("b")).toBe("a");
    expect(h.getState()).toEqual({ back: [], forward: ["c", "b"] });
    expect(h.takeForward("a")).toBe("b");
    h.navigated("b");
    expect(h.getState()).toEqual({ back: ["a", "b"], forward: [] });
    // Without an open note nothing is remembered.
    h.navigated(null);
    expect(h.getState().back).toEqual(["a", "b"]);
  });
  it("follows the app's renames and forgets what it deleted", () => {
    const h = new NavigationHistory();
    for (const p of ["/v/a.md", "/v/x/n.md", "/v/a.md", "/v/xy.md", "/v/x/m.md"]) h.navigated(p);
    expect(h.takeBack("/v/b.md")).toBe("/v/x/m.md");
    h.moved("/v/x", "/v/y");
    expect(h.getState()).toEqual({ back: ["/v/a.md", "/v/y/n.md", "/v/a.md", "/v/xy.md"], forward: ["/v/b.md"] });
    h.removed("/v/y");
    // "a", "a": going back would stay on the same note.
    expect(h.getState()).toEqual({ back: ["/v/a.md", "/v/xy.md"], forward: ["/v/b.md"] });
    h.removed("/v/b.md");
    expect(h.getState().forward).toEqual([]);
  });
});

describe("shortcutFor", () => {
  it.each([
    [{ key: "k", metaKey: true }, "search"],
    [{ key: "k", ctrlKey: true }, "search"],
    [{ key: "K", ctrlKey: true, shiftKey: true }, null],
    [{ key: "[", ctrlKey: true }, "back"],
    [{ key: "]", metaKey: true }, "forward"],
    [{ key: "b", ctrlKey: true }, "toggleSidebar"],
    [{ key: "b", ctrlKey: true, shiftKey: true }, null],
    [{ key: "k" }, null],
  ])("%j → %s", (e, action) => {
    expect(shortcutFor({ metaKey: false, ctrlKey: false, shiftKey: false, ...e })).toBe(action);
  });
});

describe("Mod+B does one thing", () => {
  const at = (html: string) => {
    const host = document.createElement("div");
    host.innerHTML = html;
    return host.querySelector("[data-target]")!;
  };
  it.each([
    ["in the editor's text it is bold, not the sidebar", '<div contenteditable="true"><p data-target>x</p></div>', null],
    ["in a text field it is left to the field", "<input data-target>", null],
    ["elsewhere it toggles the sidebar", "<button data-target>x</button>", "toggleSidebar"],
  ])("%s", (_, html, action) => {
    expect(shortcutFor({ key: "b", ctrlKey: true, metaKey: false, shiftKey: false, target: at(html) })).toBe(action);
  });
});


describe("useShortcuts and an input method", () => {
  afterEach(cleanup);
  it.each([
    ["k", { ctrlKey: true }, { isComposing: true }, "search"],
    ["k", { metaKey: true }, { keyCode: 229 }, "search"],
    ["[", { ctrlKey: true }, { isComposing: true }, "back"],
    ["b", { ctrlKey: true }, { keyCode: 229 }, "toggleSidebar"],
  ] as const)("%s %j during a composition (%j) is left to the input method; once it ends it runs %s", (k, mods, init, action) => {
    const handlers = { search: vi.fn(), back: vi.fn(), forward: vi.fn(), toggleSidebar: vi.fn() } satisfies Record<ShortcutAction, () => void>;
    render(createElement(() => (useShortcuts(handlers), null)));
    const composing = key(k, { ...mods, ...init });
    fire(document.body, composing);
    expect(composing.defaultPrevented).toBe(false);
    expect(Object.values(handlers).every((h) => h.mock.calls.length === 0)).toBe(true);
    const plain = key(k, mods);
    fire(document.body, plain);
    expect(plain.defaultPrevented).toBe(true);
    expect(handlers[action]).toHaveBeenCalledTimes(1);
  });
});
