import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import type { ViewContext } from "../shell/viewRegistry";
import { cleanup, render } from "../ui/testing/render";
import { PriorityBadge } from "./PriorityBadge";
import { TasksView } from "./TasksView";
import { memoryVault } from "./testing/memoryVault";

afterEach(cleanup);

async function mount(files: Record<string, string>) {
  const v = memoryVault(files);
  const openNote = vi.fn();
  const ctx = { vaultPath: "/v", index: v.index, notes: v.notes, openNote } as unknown as ViewContext;
  const r = render(<TasksView ctx={ctx} />);
  await act(async () => {
    await v.index.load();
  });
  const el = r.container;
  const text = () => el.textContent ?? "";
  const button = (label: string) => [...el.querySelectorAll("button")].find((b) => b.textContent === label)!;
  return { v, el, text, button, openNote };
}

describe("TasksView", () => {
  it("a vault without task lines shows the hint and no filters", async () => {
    const s = await mount({ "a.md": "# A\n- [ ]\n" });
    expect(s.text()).toBe("No tasks yet.Add a - [ ] line in any note and it will appear here.");
    expect(s.el.querySelector("[aria-pressed]")).toBeNull();
  });

  it("counts, filters and groups; an emoji-only task shows (empty) with its badge", async () => {
    const s = await mount({ "b.md": "# Beta\n- [x] shipped\n- [ ] \u{1F53A}\n", "a.md": "- [x] old\n" });
    expect(s.button("Open · 1")).toBeTruthy();
    expect(s.button("Done · 2")).toBeTruthy();
    expect(s.button("All · 3")).toBeTruthy();
    const row = s.el.querySelector("li")!;
    expect(row.textContent).toBe("(empty)!");
    expect(row.style.borderLeftColor).toMatch(/^oklch\(0?\.637|63\.7%/);

    act(() => s.button("Done · 2").click());
    expect([...s.el.querySelectorAll("[data-task-group]")].map((g) => g.firstElementChild!.textContent)).toEqual(["aa", "Betab"]);
    act(() => s.button("Open · 1").click());
    await act(async () => {
      s.el.querySelector<HTMLInputElement>("input[type=checkbox]")!.click();
    });
    await act(() => vi.waitFor(() => expect(s.v.text("b.md")).toContain("- [x] \u{1F53A}")));
    expect(s.text()).toContain("Nothing open — inbox zero.");
    expect(s.v.text("b.md")).toBe("# Beta\n- [x] shipped\n- [x] \u{1F53A}\n");

    act(() => s.button("All · 3").click());
    act(() => s.button("Beta").click());
    expect(s.openNote).toHaveBeenCalledWith("/v/b.md");
  });

  it("the picker lists every priority, writes the choice and closes on a click outside", async () => {
    const s = await mount({ "n.md": "- [ ] \u{1F53C} buy milk\n" });
    const badge = () => s.el.querySelector<HTMLButtonElement>("li button[aria-label^=Priority]")!;
    act(() => badge().click());
    const items = [...s.el.querySelectorAll("[role=menuitemradio]")];
    expect(items.map((i) => i.textContent)).toEqual(["!Highest", "HHigh", "MMedium✓", "·Normal", "LLow", "−Lowest"]);
    act(() => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(s.el.querySelector("[role=menu]")).toBeNull();

    act(() => badge().click());
    await act(async () => {
      s.el.querySelector<HTMLButtonElement>("[role=menuitemradio]:nth-child(4)")!.click();
    });
    await act(() => vi.waitFor(() => expect(s.v.text("n.md")).not.toContain("\u{1F53C}")));
    expect(s.v.text("n.md")).toBe("- [ ] buy milk\n");
    expect(badge().getAttribute("aria-label")).toBe("Priority: Normal");
    expect(badge().style.opacity).toBe("0.6");
  });
});

describe("PriorityBadge", () => {
  it("is a button only with a click handler, dims only a normal badge when asked", () => {
    const r = render(
      <>
        <PriorityBadge priority="normal" dimWhenNormal />
        <PriorityBadge priority="high" dimWhenNormal title="Change" onClick={() => {}} className="extra" />
      </>,
    );
    const [plain, button] = [...r.container.children] as HTMLElement[];
    expect([plain.tagName, plain.title, plain.style.opacity, plain.getAttribute("aria-label")]).toEqual(["SPAN", "Normal", "0.6", "Priority: Normal"]);
    expect([button.tagName, button.title, button.style.opacity, button.className.endsWith(" extra")]).toEqual(["BUTTON", "Change", "1", true]);
  });
});
