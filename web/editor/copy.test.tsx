import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import { memoryFs } from "../vault/testing/memoryFs";
import { markdownToHtml } from "../vault";
import { CopyNoteButton, formattedCopy } from "./CopyNoteButton";
import { htmlToPlainText } from "./plainText";
import { act, render } from "./testing/render";

describe("htmlToPlainText", () => {
  it.each([
    ["paragraph, break and list", "<p>Hello<br>world</p><ul><li>one</li><li>two</li></ul>", "Hello\nworld\n\n• one\n• two"],
    ["ordered list gives bullets", '<ol start="3"><li>a</li><li>b</li></ol>', "• a\n• b"],
    [
      "task list without check marks",
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>done</p></li><li data-type="taskItem" data-checked="false"><p>open</p></li></ul>',
      "• done\n\n• open",
    ],
    ["callout attributes stay out", '<div class="callout" data-callout="warning" data-callout-title="Secret title"><p>Inside</p></div>', "Inside"],
    [
      "comment block shows its text, run into the next block",
      '<div class="twr-comment" data-twr-comment=" note ">&lt;!-- note --&gt;</div><p>Next</p>',
      "<!-- note -->Next",
    ],
    ["headings, quotes and code end with a blank line", "<h2>T</h2><blockquote><p>q</p></blockquote><pre><code>x = 1\n</code></pre>", "T\n\nq\n\nx = 1"],
    ["references decoded, comments and tags removed", "<p>Fish &amp; chips &lt;b&gt; &#x41;&#66; &copy;<!-- gone --><span title='a>b'>!</span></p>", "Fish & chips <b> AB ©!"],
    ["header cells get no tab", "<table><tr><th>a</th><th>b</th></tr></table>", "ab"],
    ["a link tag is not a list item", '<p><link rel="x">text</p>', "text"],
  ])("%s", (_name, html, text) => {
    expect(htmlToPlainText(html)).toBe(text);
  });

  it("a table from the Markdown reader gives header cells, then rows, one cell per line", () => {
    const { html } = markdownToHtml("| A | B |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |\n");
    expect(htmlToPlainText(html)).toBe("A\nB\n\n1\n2\n\n3\n4");
  });

  it("reads markup as text only: nothing from the note is created in the page", () => {
    const seen: Node[] = [];
    const observer = new MutationObserver((records) => records.forEach((r) => seen.push(...r.addedNodes)));
    observer.observe(document, { childList: true, subtree: true });
    const text = htmlToPlainText('<p>a <img src="x" onerror="window.__ran=1">&lt;img src=x onerror=alert(1)&gt;</p>');
    observer.takeRecords().forEach((r) => seen.push(...r.addedNodes));
    observer.disconnect();
    expect(text).toBe("a <img src=x onerror=alert(1)>");
    expect(seen).toEqual([]);
  });
});

describe("the clipboard forms", () => {
  const NOTE = "---\ntitle: Secret front matter\n---\n# Title\n\nHello [[a/b|B]].\n";

  it("formatted: the body's editor HTML in a bare page, and its plain text", () => {
    const { html, plain } = formattedCopy(NOTE);
    expect(html).toBe(`<!DOCTYPE html><html><body>${markdownToHtml(NOTE).html}</body></html>`);
    expect(html).not.toContain("Secret");
    expect(html).toContain('data-wikilink="a/b"');
    expect(plain).toBe("Title\n\nHello B.");
  });
});

const readBlob = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });

describe("CopyNoteButton", () => {
  // The clipboard as the web view offers it: one write of items whose parts may still be coming.
  const written: { items?: Record<string, Blob>[] } = {};
  let write: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    memoryFs.reset();
    memoryFs.addFile("/v/n.md", "---\ntags: [a]\n---\nBody *text*\n");
    delete written.items;
    write = vi.fn(async (items: { parts: Record<string, Promise<Blob>> }[]) => {
      const resolved: Record<string, Blob>[] = [];
      for (const item of items) {
        const parts: Record<string, Blob> = {};
        for (const [type, part] of Object.entries(item.parts)) parts[type] = await part;
        resolved.push(parts);
      }
      written.items = resolved;
    });
    Object.defineProperty(navigator, "clipboard", { value: { write }, configurable: true });
    (globalThis as { ClipboardItem?: unknown }).ClipboardItem = class {
      constructor(readonly parts: Record<string, Promise<Blob>>) {}
    };
  });
  afterEach(() => vi.useRealTimers());

  const click = async (el: Element) => {
    await act(async () => {
      el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
  };

  it("copies the file exactly as stored, front matter included", async () => {
    const r = await render(<CopyNoteButton path="/v/n.md" mode="markdown" />);
    const button = r.container.querySelector("button")!;
    expect(button.textContent).toBe("Copy as markdown");
    expect(button.title).toBe("Copy as markdown");
    await click(button);
    expect(written.items).toHaveLength(1);
    expect(Object.keys(written.items![0])).toEqual(["text/plain"]);
    expect(await readBlob(written.items![0]["text/plain"])).toBe("---\ntags: [a]\n---\nBody *text*\n");
    expect(button.textContent).toBe("Copied");
    await r.unmount();
  });

  it("copies formatted as one item with HTML and plain text", async () => {
    const r = await render(<CopyNoteButton path="/v/n.md" mode="formatted" />);
    const button = r.container.querySelector("button")!;
    expect(button.textContent).toBe("Copy formatted");
    await click(button);
    expect(written.items).toHaveLength(1);
    const item = written.items![0];
    expect(Object.keys(item).sort()).toEqual(["text/html", "text/plain"]);
    expect(item["text/html"].type).toBe("text/html");
    expect(await readBlob(item["text/html"])).toBe(`<!DOCTYPE html><html><body>${markdownToHtml("Body *text*\n").html}</body></html>`);
    expect(await readBlob(item["text/plain"])).toBe("Body text");
    await r.unmount();
  });

  it("each copy's timer restores the label 1400 ms after its own click", async () => {
    const r = await render(<CopyNoteButton path="/v/n.md" mode="markdown" />);
    const button = r.container.querySelector("button")!;
    await click(button);
    await act(async () => vi.advanceTimersByTime(1000));
    await click(button);
    expect(button.textContent).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(400));
    expect(button.textContent).toBe("Copy as markdown");
    await r.unmount();
  });

  it("a note that cannot be read is not copied, and only the console says so", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const r = await render(<CopyNoteButton path="/v/gone.md" mode="formatted" />);
    const button = r.container.querySelector("button")!;
    await click(button);
    expect(error).toHaveBeenCalledWith("Failed to copy note", expect.anything());
    expect(written.items).toBeUndefined();
    expect(button.textContent).toBe("Copy formatted");
    error.mockRestore();
    await r.unmount();
  });
});
