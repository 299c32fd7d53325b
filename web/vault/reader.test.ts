import { describe, expect, it, vi } from "vitest";
import { checkRoundTrip, markdownToHtml, readNoteText, splitFrontmatter } from "./markdown";
import { NoteReader, readNoteForEditor, type WorkerLike } from "./reader";
import { htmlToMarkdown } from "./serializer";
import { blockNotes } from "./testing/blockCorpus";
import { chaosNotes } from "./testing/chaosCorpus";
import { generateNotes } from "./testing/noteCorpus";
import { PATHOLOGICAL_CASES } from "./testing/pathological";
import fixture from "./testing/readerHtml.fixture.json";

const KEPT_ATTRIBUTES = ["href", "title", "data-wikilink", "data-alias", "data-callout", "data-callout-title", "data-twr-comment"];

/** Every word of the note's editor HTML: its text and the attributes a save writes back. */
function words(html: string): string[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const parts: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.COMMENT_NODE) parts.push(node.nodeValue ?? "");
    if (node.nodeType === Node.ELEMENT_NODE) {
      const el = node as Element;
      for (const name of KEPT_ATTRIBUTES) parts.push(el.getAttribute(name) ?? "");
      if (el.classList.contains("twr-comment")) return;
    }
    node.childNodes.forEach(walk);
  };
  walk(doc.body);
  return (parts.join(" ").match(/[\p{L}\p{N}]+/gu) ?? []).sort();
}

function expectBlocksTile(text: string): void {
  const { body } = splitFrontmatter(text);
  const { html, blocks } = markdownToHtml(text);
  expect(blocks.map((b) => b.source).join("")).toBe(body);
  expect(blocks.map((b) => b.html).join("")).toBe(html);
}

// FNV-1a, as the fixture was written.
function fnv(s: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

describe("the reader's editor HTML", () => {
  const corpora: [string, string[], string][] = [
    ["generated notes", generateNotes(fixture.generated.seed, 500), fixture.generated.hashes],
    ["syntax-character texts", chaosNotes(fixture.chaos.seed, 2000), fixture.chaos.hashes],
    [
      "long notes",
      (() => {
        const g = generateNotes(fixture.long.seed, 100 * fixture.long.notesPerText);
        return Array.from({ length: 100 }, (_, i) => g.slice(i * 30, i * 30 + 30).join("\n\n"));
      })(),
      fixture.long.hashes,
    ],
    ["block-syntax texts", blockNotes(fixture.blocks.seed, 3000), fixture.blocks.hashes],
  ];

  // The reader was rebuilt for speed; what it gives the editor and the check stays as it was.
  it.each(corpora)("is unchanged over %s", { timeout: 60_000 }, (_name, notes, hashes) => {
    const expected = hashes.split(" ");
    notes.forEach((note, i) => {
      const { issues } = checkRoundTrip(note);
      // The upper-case box mark is the one addition since the fixture was written.
      const got = fnv(markdownToHtml(note).html.replaceAll(' data-box="X"', "")) + (issues.length ? `:${issues.join(",")}` : "");
      expect(got, `note ${i}:\n${note}\n→\n${markdownToHtml(note).html}`).toBe(expected[i]);
      expectBlocksTile(note);
    });
  });
});

describe("top-level blocks", () => {
  it.each([
    ["# A\n\npara\n", ["# A", "\n\n", "para\n"], ["<h1>A</h1>\n", "", "<p>para</p>\n"]],
    ["# A\r\n\r\npara one\r\nline two\r\n", ["# A", "\r\n\r\n", "para one\r\nline two\r\n"], ["<h1>A</h1>\n", "", "<p>para one<br>line two</p>\n"]],
    ["a\rb\r\r- x\r", ["a\rb", "\r\r", "- x\r"], ["<p>a<br>b</p>\n", "", "<ul>\n<li>x</li>\n</ul>\n"]],
    ["[x]\n\n[x]: https://e.org\n", ["[x]", "\n\n", "[x]: https://e.org\n"], ['<p><a href="https://e.org">x</a></p>\n', "", ""]],
    ["---\nt: 1\n---\n\n> [!tip] T\n> body\n", ["> [!tip] T\n> body\n"], ['<div class="callout" data-callout="tip" data-callout-title="T"><p>body</p>\n</div>\n']],
    ["", [], []],
  ])("%j", (text, sources, htmls) => {
    const { blocks } = markdownToHtml(text);
    expect(blocks.map((b) => b.source)).toEqual(sources);
    expect(blocks.map((b) => b.html)).toEqual(htmls);
    expectBlocksTile(text);
  });
});

describe("one reading per note", () => {
  it("reads a definition wherever it stands, however far from its link", () => {
    const filler = "Filler paragraph with [[link]] and *marks*.\n\n".repeat(120);
    for (const definition of ["> [far]: https://e.org/quote", "- item\n\n  [far]: https://e.org/list", "> [!note] T\n> [far]: https://e.org/callout"]) {
      const note = `See [far] here.\n\n${filler}${definition}\n`;
      const href = /https:\/\/e\.org\/\w+/.exec(definition)![0];
      expect(markdownToHtml(note).html).toContain(`<a href="${href}">far</a>`);
      expect(checkRoundTrip(note).supported).toBe(true);
      expect(htmlToMarkdown(markdownToHtml(note).html, "")).toContain(href);
    }
  });

  it("gives the check and the HTML from the same reading", () => {
    const note = "one *reading* of [[this]]\n";
    const reading = readNoteText(note);
    expect(checkRoundTrip(note)).toEqual({ supported: true, issues: [] });
    expect(markdownToHtml(note).html).toBe(reading.html);
    expect(readNoteText(note)).toBe(reading);
  });

  it("flags a definition that no link uses in a note with CRLF line ends", () => {
    expect(checkRoundTrip("text\r\n\r\n[unused]: https://example.com\r\n").issues).toEqual(["html"]);
    expect(checkRoundTrip("[used]\r\n\r\n[used]: https://example.com\r\n").issues).toEqual([]);
  });
});

describe("pathological notes", () => {
  // Small sizes: the point here is that each reads and keeps its words; their timing is the
  // reader benchmark's.
  it.each(PATHOLOGICAL_CASES.map((c) => [c.name, c.make(3000)] as const))("%s", { timeout: 20_000 }, (_name, note) => {
    const reading = readNoteText(note);
    expectBlocksTile(note);
    const saved = htmlToMarkdown(reading.html, reading.frontmatter);
    expect(words(markdownToHtml(saved).html)).toEqual(words(reading.html));
  });
});

describe("reading off the page's thread", () => {
  class FakeWorker implements WorkerLike {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    posted: { id: number; text: string }[] = [];
    terminated = false;
    postMessage(message: unknown): void {
      this.posted.push(message as { id: number; text: string });
    }
    terminate(): void {
      this.terminated = true;
    }
    answer(i = 0): void {
      const { id, text } = this.posted[i];
      this.onmessage?.({ data: { id, reading: readNoteText(text) } } as MessageEvent);
    }
  }

  function reader() {
    const workers: FakeWorker[] = [];
    const r = new NoteReader(() => {
      const w = new FakeWorker();
      workers.push(w);
      return w;
    });
    return { r, workers };
  }

  it("hands back the worker's reading", async () => {
    const { r, workers } = reader();
    const pending = r.read("a *b*\n", 1500);
    workers[0].answer();
    expect(await pending).toMatchObject({ html: "<p>a <em>b</em></p>\n", issues: [], timedOut: false });
  });

  it("gives up after the budget, and the next note gets a fresh worker", async () => {
    vi.useFakeTimers();
    try {
      const { r, workers } = reader();
      const slow = r.read("---\na: 1\n---\nslow\n", 1500);
      const waiting = r.read("next\n", 5000);
      vi.advanceTimersByTime(1500);
      expect(await slow).toEqual({ html: "", frontmatter: "---\na: 1\n---\n", blocks: [], issues: [], timedOut: true });
      expect(workers[0].terminated).toBe(true);
      expect(workers[1].posted.map((m) => m.text)).toEqual(["next\n"]);
      workers[1].answer();
      expect((await waiting).html).toBe("<p>next</p>\n");
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads in place when the worker cannot run", async () => {
    const { r, workers } = reader();
    const pending = r.read("in place\n", 1500);
    workers[0].onerror?.({ message: "blocked", preventDefault() {} } as ErrorEvent);
    expect(await pending).toMatchObject({ html: "<p>in place</p>\n", timedOut: false });
    expect(await r.read("again\n", 1500)).toMatchObject({ html: "<p>again</p>\n" });
    expect(workers).toHaveLength(1);
  });

  it("reads in place where there are no workers", async () => {
    expect(await readNoteForEditor("plain\n")).toMatchObject({ html: "<p>plain</p>\n", timedOut: false });
  });
});
