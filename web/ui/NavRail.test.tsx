import { afterEach, describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "./syncStatusSource";

const sync = vi.hoisted(() => ({
  status: { phase: "idle", lastSyncAt: null, lastError: null } as SyncStatus,
  listeners: new Set<(s: SyncStatus) => void>(),
}));
vi.mock("./syncStatusSource", () => ({
  getSyncStatus: () => sync.status,
  subscribeSyncStatus: (l: (s: SyncStatus) => void) => {
    sync.listeners.add(l);
    return () => sync.listeners.delete(l);
  },
}));

import { act } from "react";
import { NavRail, type NavRailProps } from "./NavRail";
import { cleanup, fire, mouse, render } from "./testing/render";

afterEach(() => {
  cleanup();
  sync.status = { phase: "idle", lastSyncAt: null, lastError: null };
});

function setup(viewMode: NavRailProps["viewMode"] = "editor") {
  const props: NavRailProps = {
    viewMode,
    onSelectView: vi.fn(),
    onSearch: vi.fn(),
    onCapture: vi.fn(),
    onNewNote: vi.fn(),
    onSettings: vi.fn(),
  };
  const r = render(<NavRail {...props} />);
  const button = (title: string) => r.container.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;
  return { r, props, button };
}

describe("NavRail", () => {
  it("lists the buttons top to bottom with their tooltips", () => {
    const { r } = setup();
    expect([...r.container.querySelectorAll("button")].map((b) => b.title)).toEqual([
      "Vevodad Uvazir",
      "Editor",
      "Timeline",
      "Story",
      "Constellation",
      "Tasks",
      "Search (Ctrl+K)",
      "Capture from URL",
      "New note",
      "Settings",
    ]);
  });

  it.each([
    ["Vevodad Uvazir", "coffee"],
    ["Editor", "editor"],
    ["Timeline", "river"],
    ["Story", "story"],
    ["Constellation", "constellation"],
    ["Tasks", "tasks"],
  ] as const)("%s selects the view %s and shows it active", (title, view) => {
    const { button, props, r } = setup();
    fire(button(title), mouse("click"));
    expect(props.onSelectView).toHaveBeenCalledWith(view);
    r.rerender(<NavRail {...props} viewMode={view} />);
    const active = [...r.container.querySelectorAll("button")].filter((b) => b.getAttribute("aria-pressed") === "true");
    expect(active.map((b) => b.title)).toEqual([title]);
  });

  it("the action buttons call their callbacks", () => {
    const { button, props } = setup();
    fire(button("Search (Ctrl+K)"), mouse("click"));
    fire(button("Capture from URL"), mouse("click"));
    fire(button("New note"), mouse("click"));
    fire(button("Settings"), mouse("click"));
    expect([props.onSearch, props.onCapture, props.onNewNote, props.onSettings].map((f) => vi.mocked(f).mock.calls.length)).toEqual([
      1, 1, 1, 1,
    ]);
    expect(props.onSelectView).not.toHaveBeenCalled();
  });
});

describe("SyncStatusDot", () => {
  const dot = (root: HTMLElement) => root.querySelector('[role="img"]');

  it("is absent until a run has started, then follows the status", () => {
    const { r } = setup();
    expect(dot(r.container)).toBeNull();
    act(() => sync.listeners.forEach((l) => l({ phase: "pulling", lastSyncAt: null, lastError: null })));
    expect(dot(r.container)!.getAttribute("aria-label")).toBe("Sync: pulling from cloud…");
    expect(dot(r.container)!.className).toMatch(/animate-pulse/);
    act(() => sync.listeners.forEach((l) => l({ phase: "error", lastSyncAt: null, lastError: "offline" })));
    expect(dot(r.container)!.getAttribute("aria-label")).toBe("Sync error: offline");
    expect(dot(r.container)!.parentElement!.title).toBe("Sync error: offline");
  });

  it("unsubscribes when it goes away", () => {
    const { r } = setup();
    expect(sync.listeners.size).toBe(1);
    r.unmount();
    expect(sync.listeners.size).toBe(0);
  });
});
