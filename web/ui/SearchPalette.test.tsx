import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogEntry } from "../vault";

vi.mock("../vault", () => ({ loadCatalog: vi.fn() }));

import { loadCatalog } from "../vault";
import { SearchPalette, searchCatalogCache } from "./SearchPalette";
import { cleanup, fire, flush, key, mouse, render, typeInto } from "./testing/render";

const note = (title: string, body = "", tags: string[] = []): CatalogEntry => ({
  path: `/v/${title}.md`,
  slug: title,
  title,
  tags,
  body,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => searchCatalogCache.clear());
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

function open(vaultPath = "/v") {
  const onSelect = vi.fn();
  const onClose = vi.fn();
  const r = render(<SearchPalette vaultPath={vaultPath} onSelect={onSelect} onClose={onClose} />);
  const input = r.container.querySelector("input")!;
  const rows = () => [...r.container.querySelectorAll<HTMLButtonElement>('[role="option"]')];
  const selectedTitle = () => rows().find((b) => b.getAttribute("aria-selected") === "true")?.querySelector("span")?.textContent;
  return { r, input, rows, selectedTitle, onSelect, onClose };
}

describe("SearchPalette", () => {
  it("reads the catalogue once per vault and shows the hints in order", async () => {
    const load = deferred<CatalogEntry[]>();
    vi.mocked(loadCatalog).mockReturnValueOnce(load.promise);
    const p = open();
    expect(document.activeElement).toBe(p.input);
    expect(p.r.container.textContent).toContain("Reading your Vudid…");
    load.resolve([note("Idea"), note("Ideas")]);
    await flush();
    expect(p.r.container.textContent).toContain("Type to search. ↑↓ to navigate, ↵ to open, esc to close.");
    typeInto(p.input, "   ");
    expect(p.r.container.textContent).toContain("Type to search.");
    typeInto(p.input, "zebra");
    expect(p.r.container.textContent).toContain("No matches.");
    p.r.unmount();

    const again = open();
    expect(loadCatalog).toHaveBeenCalledTimes(1);
    typeInto(again.input, "idea");
    expect(again.rows().map((b) => b.querySelector("span")!.textContent)).toEqual(["Idea", "Ideas"]);
  });

  it("drops a load that finishes after the palette closed, and retries after a failure", async () => {
    const late = deferred<CatalogEntry[]>();
    vi.mocked(loadCatalog).mockReturnValueOnce(late.promise);
    open().r.unmount();
    late.resolve([note("Stale")]);
    await flush();
    expect(searchCatalogCache.has("/v")).toBe(false);

    vi.mocked(loadCatalog).mockRejectedValueOnce(new Error("unreadable"));
    const failed = open();
    await flush();
    expect(failed.r.container.textContent).toContain("Reading your Vudid…");
    failed.r.unmount();

    vi.mocked(loadCatalog).mockResolvedValueOnce([note("Fresh")]);
    const ok = open();
    await flush();
    expect(searchCatalogCache.get("/v")).toEqual([note("Fresh")]);
    expect(ok.r.container.textContent).toContain("Type to search.");
  });

  it("moves the selection with wrapping, resets it on typing, and opens with Enter", async () => {
    searchCatalogCache.set("/v", [note("Alpha idea"), note("Beta idea"), note("Gamma idea")]);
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

  it("Escape closes even without results; Enter without results does nothing", () => {
    searchCatalogCache.set("/v", [note("Alpha")]);
    const p = open();
    typeInto(p.input, "zzz");
    fire(p.input, key("Enter"));
    expect(p.onSelect).not.toHaveBeenCalled();
    fire(p.input, key("Escape"));
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });

  it("selects on mouse movement, opens on click, and closes on a backdrop press", () => {
    searchCatalogCache.set("/v", [note("One idea"), note("Two idea")]);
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

  it("renders note text as text, never as markup", () => {
    const hostile = '<img src=x onerror="window.__pwned=1"> needle <b>bold</b>';
    searchCatalogCache.set("/v", [note("<i>Title</i>", hostile, ["<script>t</script>"])]);
    const p = open();
    typeInto(p.input, "needle");
    const row = p.rows()[0];
    expect(row.querySelector("img, b, i, script")).toBeNull();
    expect(row.textContent).toContain("<i>Title</i>");
    expect(row.textContent).toContain('<img src=x onerror="window.__pwned=1"> needle <b>bold</b>');
    expect(row.querySelector("mark")!.textContent).toBe("needle");
  });

  it("shows the snippet for the query as typed, so a trailing blank must match too", () => {
    searchCatalogCache.set("/v", [note("Needle", "needle"), note("Other", "a needle here")]);
    const p = open();
    typeInto(p.input, "NEEDLE ");
    const marks = p.rows().map((row) => row.querySelector("mark")?.textContent ?? null);
    expect(marks).toEqual([null, "needle "]);
  });

  it("shows at most six tags", () => {
    searchCatalogCache.set("/v", [note("Tagged", "", ["a1", "a2", "a3", "a4", "a5", "a6", "a7"])]);
    const p = open();
    typeInto(p.input, "tagged");
    expect([...p.rows()[0].querySelectorAll(".uppercase")].map((t) => t.textContent)).toEqual(["a1", "a2", "a3", "a4", "a5", "a6"]);
  });
});
