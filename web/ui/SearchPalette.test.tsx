import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { VaultIndexProvider } from "../shell/vaultContext";
import { memoryIndex, noteText, type FakeNote } from "../vault/testing/fakeIndex";
import type { VaultIndex } from "../vault";
import { SearchPalette } from "./SearchPalette";
import { cleanup, fire, flush, key, mouse, render, typeInto } from "./testing/render";

const note = (title: string, body = "", tags: string[] = []): FakeNote => ({ title, body, tags });

let index: VaultIndex | null = null;

/** The vault "/v" holds these notes (file names from their titles), loaded into its index. */
async function vaultOf(notes: FakeNote[], gate?: Promise<void>) {
  const files = new Map(notes.map((n) => [`/v/${n.title}.md`, noteText(n)]));
  index = memoryIndex("/v", files, gate);
  const loading = index.load();
  if (!gate) await loading;
  return { files, loading };
}

afterEach(() => {
  cleanup();
  index = null;
  vi.clearAllMocks();
});

function open(vaultPath = "/v") {
  const onSelect = vi.fn();
  const onClose = vi.fn();
  const r = render(
    <VaultIndexProvider index={index}>
      <SearchPalette vaultPath={vaultPath} onSelect={onSelect} onClose={onClose} />
    </VaultIndexProvider>,
  );
  const input = r.container.querySelector("input")!;
  const rows = () => [...r.container.querySelectorAll<HTMLButtonElement>('[role="option"]')];
  const selectedTitle = () => rows().find((b) => b.getAttribute("aria-selected") === "true")?.querySelector("span")?.textContent;
  return { r, input, rows, selectedTitle, onSelect, onClose };
}

describe("SearchPalette", () => {
  it("reads the vault index and shows the hints in order", async () => {
    let release!: () => void;
    const { loading } = await vaultOf([note("Idea"), note("Ideas")], new Promise((r) => (release = r)));
    const p = open();
    expect(document.activeElement).toBe(p.input);
    expect(p.r.container.textContent).toContain("Reading your Vudid…");
    release();
    await act(async () => loading);
    await flush();
    expect(p.r.container.textContent).toContain("Type to search. ↑↓ to navigate, ↵ to open, esc to close.");
    typeInto(p.input, "   ");
    expect(p.r.container.textContent).toContain("Type to search.");
    typeInto(p.input, "zebra");
    expect(p.r.container.textContent).toContain("No matches.");
    p.r.unmount();

    const again = open();
    typeInto(again.input, "idea");
    expect(again.rows().map((b) => b.querySelector("span")!.textContent)).toEqual(["Idea", "Ideas"]);
  });

  it("finds a note the app wrote after the palette first opened, and shows nothing of another vault", async () => {
    const { files } = await vaultOf([note("Alpha idea")]);
    const p = open();
    typeInto(p.input, "idea");
    expect(p.rows()).toHaveLength(1);
    files.set("/v/new.md", noteText(note("Beta idea")));
    act(() => index!.noteWritten("/v/new.md", files.get("/v/new.md")!));
    await flush();
    await vi.waitFor(() => expect(p.rows().map((b) => b.querySelector("span")!.textContent)).toEqual(["Alpha idea", "Beta idea"]));
    p.r.unmount();

    const other = open("/elsewhere");
    expect(other.r.container.textContent).toContain("Reading your Vudid…");
  });

  it("moves the selection with wrapping, resets it on typing, and opens with Enter", async () => {
    await vaultOf([note("Alpha idea"), note("Beta idea"), note("Gamma idea")]);
    const p = open();
    typeInto(p.input, "idea");
    expect(p.selectedTitle()).toBe("Alpha idea");
    const up = key("ArrowUp");
    fire(p.input, up);
    expect(up.defaultPrevented).toBe(true);
    expect(p.selectedTitle()).toBe("Gamma idea");
    fire(p.input, key("ArrowDown"));
    expect(p.selectedTitle()).toBe("Alpha idea");
    fire(p.input, key("ArrowDown"));
    expect(p.selectedTitle()).toBe("Beta idea");
    typeInto(p.input, "idea ");
    expect(p.selectedTitle()).toBe("Alpha idea");
    fire(p.input, key("ArrowDown"));
    fire(p.input, key("Enter"));
    expect(p.onSelect).toHaveBeenCalledWith("/v/Beta idea.md");
    expect(p.onClose).toHaveBeenCalledTimes(1);
    expect(p.onSelect.mock.invocationCallOrder[0]).toBeLessThan(p.onClose.mock.invocationCallOrder[0]);
  });

  it("Escape closes even without results; Enter without results does nothing", async () => {
    await vaultOf([note("Alpha")]);
    const p = open();
    typeInto(p.input, "zzz");
    fire(p.input, key("Enter"));
    expect(p.onSelect).not.toHaveBeenCalled();
    fire(p.input, key("Escape"));
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Enter", { isComposing: true }],
    ["Escape", { isComposing: true }],
    ["ArrowDown", { isComposing: true }],
    ["Enter", { keyCode: 229 }],
  ])("%s during a composition (%j) is left to the input method", async (k, init) => {
    await vaultOf([note("Alpha idea"), note("Beta idea")]);
    const p = open();
    typeInto(p.input, "idea");
    const ev = key(k, init);
    fire(p.input, ev);
    expect(ev.defaultPrevented).toBe(false);
    expect(p.onSelect).not.toHaveBeenCalled();
    expect(p.onClose).not.toHaveBeenCalled();
    expect(p.selectedTitle()).toBe("Alpha idea");
  });

  it("selects on mouse movement, opens on click, and closes on a backdrop press", async () => {
    await vaultOf([note("One idea"), note("Two idea")]);
    const p = open();
    typeInto(p.input, "idea");
    fire(p.rows()[1], mouse("mousemove"));
    expect(p.selectedTitle()).toBe("Two idea");
    fire(p.rows()[0], mouse("click"));
    expect(p.onSelect).toHaveBeenCalledWith("/v/One idea.md");
    fire(p.r.container.querySelector('[role="dialog"]')!, mouse("mousedown"));
    expect(p.onClose).toHaveBeenCalledTimes(1);
    fire(p.r.container.firstElementChild!, mouse("mousedown"));
    expect(p.onClose).toHaveBeenCalledTimes(2);
  });

  it("renders note text as text, never as markup", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"> needle <b>bold</b>';
    await vaultOf([note("<i>Title</i>", hostile, ["<script>t</script>"])]);
    const p = open();
    typeInto(p.input, "needle");
    const row = p.rows()[0];
    expect(row.querySelector("img, b, i, script")).toBeNull();
    expect(row.textContent).toContain("<i>Title</i>");
    expect(row.textContent).toContain('<img src=x onerror="window.__pwned=1"> needle <b>bold</b>');
    expect(row.querySelector("mark")!.textContent).toBe("needle");
  });

  it("shows the snippet for the query as typed, so a trailing blank must match too", async () => {
    await vaultOf([note("Needle", "needle"), note("Other", "a needle here")]);
    const p = open();
    typeInto(p.input, "NEEDLE ");
    const marks = p.rows().map((row) => row.querySelector("mark")?.textContent ?? null);
    expect(marks).toEqual([null, "needle "]);
  });

  it("shows at most six tags", async () => {
    await vaultOf([note("Tagged", "", ["a1", "a2", "a3", "a4", "a5", "a6", "a7"])]);
    const p = open();
    typeInto(p.input, "tagged");
    expect([...p.rows()[0].querySelectorAll(".uppercase")].map((t) => t.textContent)).toEqual(["a1", "a2", "a3", "a4", "a5", "a6"]);
  });

  it("puts the rows of a long result list on the page as far as they can be seen, scrolled or selected", async () => {
    const notes = Array.from({ length: 40 }, (_, i) => note(`Idea ${String(i).padStart(2, "0")}`, "an idea", ["t"]));
    await vaultOf(notes);
    const p = open();
    typeInto(p.input, "idea");
    const first = p.rows().length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(30);
    // Up from the first row wraps to the 30th result, which is then on the page and selected.
    fire(p.input, key("ArrowUp"));
    expect(p.rows()).toHaveLength(30);
    expect(p.selectedTitle()).toBe("Idea 29");
    // A new query starts from the first screenful again.
    typeInto(p.input, "ide");
    expect(p.rows()).toHaveLength(first);
    fire(p.r.container.querySelector('[role="listbox"]')!, new Event("scroll"));
    expect(p.rows().length).toBeGreaterThan(first);
    expect(p.rows().map((b) => b.querySelector("span")!.textContent)).toEqual(notes.slice(0, p.rows().length).map((n) => n.title));
  });
});
