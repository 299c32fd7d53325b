// A save changes only what the user changed: notes are opened in the real editor, one block is
// edited, and the saved file is compared with the old one line by line.
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { checkRoundTrip, markdownToHtml } from "../vault";
import { createTestEditor } from "../vault/testing/editorHarness";
import { generateNotes, seededRandom } from "../vault/testing/noteCorpus";
import { loadNote } from "./sourceSave";
import { RICH_NOTE } from "./testing/fixtures";
import { closeEditor, openInEditor } from "./testing/saves";
import { caretAfter, pressKey, typeText } from "./testing/typing";

afterEach(closeEditor);
let editing: ReturnType<typeof openInEditor>;

/** Opens `note` in the editor, applies `edit`, and gives back what the save writes. */
function saveAfter(note: string, edit: (editor: Editor) => void): string | null {
  editing = openInEditor(note);
  edit(editing.controller.editor!);
  editing.controller.flush();
  return editing.saves.at(-1) ?? null;
}

const typeAfter = (text: string, typed: string) => (editor: Editor) => {
  caretAfter(editor, text);
  typeText(editor, typed);
};

/** Every word a reader of the note sees or that an address, target or comment holds. */
function words(note: string): string[] {
  const doc = new DOMParser().parseFromString(markdownToHtml(note).html, "text/html");
  const parts: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) parts.push(node.nodeValue ?? "");
    if (node.nodeType === Node.ELEMENT_NODE) {
      const el = node as Element;
      for (const name of ["href", "title", "data-wikilink", "data-alias", "data-callout", "data-callout-title", "data-twr-comment"]) {
        parts.push(el.getAttribute(name) ?? "");
      }
    }
    node.childNodes.forEach(walk);
  };
  walk(doc.body);
  return (parts.join(" ").match(/[\p{L}\p{N}]+/gu) ?? []).sort();
}

function lostWords(before: string, after: string): string[] {
  const left = words(after);
  return words(before).filter((w) => {
    const i = left.indexOf(w);
    if (i === -1) return true;
    left.splice(i, 1);
    return false;
  });
}

/** The old lines that differ from the new text, as a range of line indexes (or null). */
function changedLines(before: string, after: string): [number, number] | null {
  const a = before.split("\n");
  const b = after.split("\n");
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  if (start === a.length && start === b.length) return null;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  return [start, Math.max(start, endA - 1)];
}

/** Line range of each top-level node's block in `note`. */
function blockLines(note: string): [number, number][] {
  const loaded = loadNote(createTestEditor("").schema, note);
  const ranges: [number, number][] = [];
  const count = (s: string) => s.split("\n").length - 1;
  let line = count(loaded.frontmatter);
  for (const e of loaded.entries) {
    for (let k = 0; k < e.nodes.length; k++) ranges.push([line, line + count(e.text)]);
    line += count(e.text + e.trail);
  }
  return ranges;
}

/** Puts the caret at the end of the last text of the top-level node `index`; false if none. */
function caretInBlock(editor: Editor, index: number): boolean {
  const doc = editor.state.doc;
  let start = 0;
  for (let k = 0; k < index; k++) start += doc.child(k).nodeSize;
  let pos = -1;
  doc.child(index).descendants((node, at) => {
    if (node.isText) pos = start + 1 + at + node.nodeSize;
  });
  if (pos < 0) return false;
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(doc, pos)));
  return true;
}

/** Types a word into each block in turn; only that block's lines may change, no word is lost. */
function expectEachBlockEditStaysLocal(note: string, pick?: (count: number) => number[]): number {
  const ranges = blockLines(note);
  const indexes = pick ? pick(ranges.length) : ranges.map((_, i) => i);
  let edited = 0;
  for (const index of indexes) {
    let hadText = true;
    const saved = saveAfter(note, (editor) => {
      hadText = caretInBlock(editor, index);
      if (hadText) typeText(editor, " Zqx");
    });
    if (!hadText) continue;
    edited++;
    expect(saved, `block ${index} of:\n${note}`).not.toBeNull();
    const changed = changedLines(note, saved!);
    const [from, to] = ranges[index];
    expect(changed, `block ${index} (lines ${from}-${to}) of:\n${note}\nsaved as:\n${saved}`).not.toBeNull();
    expect(changed![0] >= from && changed![1] <= to, `block ${index} (lines ${from}-${to}) of:\n${note}\nsaved as:\n${saved}`).toBe(true);
    expect(lostWords(note, saved!), `saved as:\n${saved}`).toEqual([]);
    expect(words(saved!)).toContain("Zqx");
  }
  return edited;
}

// ------------------------------------------------------------------ hand-written notes

const README = `Tidewright Sync
===============

Status: **stable**, tested on Debian and Fedora.

A small tool that keeps a folder of notes in step with a server. It is _fast_, __safe__ and
written for people who keep notes in git.

Installation
------------

* Download the archive for your system from the [releases page][releases].
* Unpack it somewhere on your \`PATH\`.
* Run \`tw-sync --init\` once.

Configuration
-------------

| Key        | Default | Meaning                          |
|:-----------|:-------:|---------------------------------:|
| \`interval\` |   60    | seconds between two runs         |
| \`remote\`   |         | the server's address             |
| \`dry_run\`  |  false  | print what would change, nothing else |

Costs about ~46% less than a full copy; see [the FAQ] and [the design notes][design].

1) Stop the service.
2) Edit \`config.toml\`.
3) Start it again.

[releases]: https://example.com/releases
[the FAQ]: https://example.com/faq
[design]: https://example.com/design "Design notes"
`;

const CHANGELOG = `# Changelog

All notable changes to this project are documented here.
The format follows [Keep a Changelog](https://keepachangelog.com/en/1.1.0/).

## [2.1.0] - 2024-05-02

### Added
- \`--since\` flag for \`tw log\`.
- Reading of notes with CRLF line ends.

### Fixed
- A crash when a note held only front matter (#214).
- Wrong totals in the \`summary\` view, see [#220].

## [2.0.0] - 2024-03-11

### Changed
- **Breaking:** the \`sync_dir\` setting is now \`vault\`.
- Dropped support for Node 16.

***

[2.1.0]: https://example.com/compare/v2.0.0...v2.1.0
[2.0.0]: https://example.com/compare/v1.9.0...v2.0.0
[#220]: https://example.com/issues/220
`;

const MANUAL = `---
title: Field manual
tags: [manual]
---

# Field manual

> **Note:** read the whole section before you start.
> Every step matters.

## Before you go

+ Check the tide table.
+ Pack *two* lamps:
  + one for the boat
  + one spare

Steps, in order:

1. Launch from the north slip.

2. Keep the buoy on your left.

3. Call in at the harbour office.

~~~sh
tw check --all
tw report > out.txt
~~~

    indented example
    kept as it is

Line one of an address\\
Line two of the address  
Line three.

- [ ] Review the checklist
- [x] Book the slip

> [!warning] Weather
> Do not go out in a north wind above force 5.

<!-- Updated after the 2023 season. -->

See [[procedures/launch|launch procedure]] and <https://example.com/tides>.
`;

describe("a save changes only the block that was edited", () => {
  it.each([
    ["a README", README],
    ["a change log", CHANGELOG],
    ["a manual", MANUAL],
    ["the rich note", RICH_NOTE],
  ])("in %s, block by block", { timeout: 60_000 }, (_name, note) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expect(expectEachBlockEditStaysLocal(note)).toBeGreaterThan(5);
  });

  it("over a generated corpus", { timeout: 240_000 }, () => {
    const rnd = seededRandom(99);
    let edited = 0;
    for (const note of generateNotes(31337, 160)) {
      if (!checkRoundTrip(note).supported) continue;
      edited += expectEachBlockEditStaysLocal(note, (count) => [Math.floor(rnd() * count)]);
    }
    expect(edited).toBeGreaterThan(60);
  });

  it("keeps carriage-return line ends on every line, written or kept", () => {
    const note = README.replace(/\n/g, "\r\n");
    const saved = saveAfter(note, typeAfter("once.", " Now"))!;
    expect(saved).toBe(note.replace("once.", "once. Now"));
  });

  it("keeps what the first save wrote when a second edit follows", () => {
    const saved = saveAfter(README, typeAfter("once.", " Now"));
    expect(saved).toBe(README.replace("once.", "once. Now"));
    typeAfter("Installation", " guide")(editing.controller.editor!);
    typeAfter("Start it again.", " Done.")(editing.controller.editor!);
    editing.controller.flush();
    expect(editing.saves).toHaveLength(2);
    expect(editing.saves[1]).toBe(
      README.replace("once.", "once. Now").replace("Installation\n------------", "Installation guide\n------------").replace("Start it again.", "Start it again. Done."),
    );
  });

  it("keeps the rest of the note when a block is removed or a new one is typed", () => {
    const note = "# Title\n\nFirst paragraph.\n\n\nSecond paragraph.\n\n* a\n* b\n";
    const removed = saveAfter(note, (editor) => {
      const doc = editor.state.doc;
      const start = doc.child(0).nodeSize;
      editor.view.dispatch(editor.state.tr.delete(start, start + doc.child(1).nodeSize));
    });
    expect(removed).toBe("# Title\n\n\nSecond paragraph.\n\n* a\n* b\n");
    const added = saveAfter(note, (editor) => {
      caretAfter(editor, "First paragraph.");
      pressKey(editor, "Enter");
      typeText(editor, "Between.");
    });
    expect(added).toBe("# Title\n\nFirst paragraph.\n\n\nBetween.\n\nSecond paragraph.\n\n* a\n* b\n");
    const list = saveAfter(note, (editor) => {
      caretAfter(editor, "Second paragraph.");
      pressKey(editor, "Enter");
      typeText(editor, "- c");
    });
    // The new list must not join the kept one below it.
    expect(list).toBe("# Title\n\nFirst paragraph.\n\n\nSecond paragraph.\n\n- c\n\n* a\n* b\n");
    expect(markdownToHtml(list!).html).toContain("<ul>\n<li>c</li>\n</ul>\n<ul>");
  });
});

// ------------------------------------------------------------------ faults that lost content

describe("a save keeps what it used to lose", () => {
  it.each([
    ["a link whose text is inline code", "See [`PoolOptions`](Pool.md#options) for details.\n", "details.", " Now", "See [`PoolOptions`](Pool.md#options) for details. Now\n"],
    ["bold around inline code", "Run **`npm ci`** first.\n", "first.", " Now", "Run **`npm ci`** first. Now\n"],
    ["a backslash hard break", "First line\\\nsecond line\n", "second line", "!", "First line\\\nsecond line!\n"],
    ["table alignment", "| a | b | c |\n| :--- | :---: | ---: |\n| 1 | 2 | 3 |\n", "1", "0", "| a | b | c |\n| :--- | :---: | ---: |\n| 10 | 2 | 3 |\n"],
    ["spaces around a line break in a cell", "| a | b |\n|---|---|\n| ok <br> sure | x |\n", "x", "!", "| a | b |\n|---|---|\n| ok <br> sure | x! |\n"],
    [
      "a reference definition given twice",
      "Read [the guide][g] first.\n\n[g]: https://a.example/guide\n[g]: https://b.example/guide\n",
      "first.",
      " Now",
      "Read [the guide][g] first. Now\n\n[g]: https://a.example/guide\n[g]: https://b.example/guide\n",
    ],
    [
      "a definition inside an edited list item",
      "- Read [the guide][g] first.\n\n  [g]: https://a.example/guide\n",
      "first.",
      " Now",
      "- Read [the guide][g] first. Now\n\n[g]: https://a.example/guide\n",
    ],
    ["a thematic break at the start", "****\n## foo\n****\n", "foo", "!", "****\n## foo!\n****\n"],
  ])("%s", (_name, note, after, typed, expected) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expect(saveAfter(note, typeAfter(after, typed))).toBe(expected);
  });

  it("keeps a definition held in a removed block, for the links that use it", () => {
    const note = "Use [the tool][t].\n\n- a list\n\n  [t]: https://t.example\n\nSee [the tool][t] again.\n";
    const saved = saveAfter(note, (editor) => {
      const start = editor.state.doc.child(0).nodeSize;
      editor.view.dispatch(editor.state.tr.delete(start, start + editor.state.doc.child(1).nodeSize));
      caretAfter(editor, "again.");
      typeText(editor, " Now");
    });
    expect(saved).toBe("Use [the tool][t].\n\nSee [the tool][t] again. Now\n\n[t]: https://t.example\n");
    // Only the list goes: deleting it alone keeps its definition in its place.
    const removed = saveAfter(note, (editor) => {
      const start = editor.state.doc.child(0).nodeSize;
      editor.view.dispatch(editor.state.tr.delete(start, start + editor.state.doc.child(1).nodeSize));
    });
    expect(removed).toBe("Use [the tool][t].\n\n[t]: https://t.example\n\nSee [the tool][t] again.\n");
  });

  it("never writes a break that would open front matter at the start of a note", () => {
    const note = "Intro\n\n---\n\nText\n\n---\n";
    const saved = saveAfter(note, (editor) => editor.view.dispatch(editor.state.tr.delete(0, editor.state.doc.child(0).nodeSize)));
    expect(saved).toBe("***\n\nText\n\n---\n");
    expect(markdownToHtml(saved!).frontmatter).toBe("");
  });
});

// ------------------------------------------------------------------ the note's own forms

describe("an edited block is written in the note's forms", () => {
  it.each([
    ["'*' bullets, tight", "* one\n* two\n", "two", "!", "* one\n* two!\n"],
    ["'+' bullets, loose", "+ one\n\n+ two\n", "two", "!", "+ one\n\n+ two!\n"],
    ["numbered with ')' and one repeated number", "1) a\n1) b\n", "b", "!", "1) a\n1) b!\n"],
    ["task lines with '*'", "* [ ] a\n* [x] b\n", "a", "!", "* [ ] a!\n* [x] b\n"],
    ["a box ticked with 'X'", "- [X] a\n- [x] b\n", "a", "!", "- [X] a!\n- [x] b\n"],
    ["'_' and '__' emphasis", "Some _em_ and __strong__ text\n", "text", "!", "Some _em_ and __strong__ text!\n"],
    ["setext headings", "Title\n=====\n\nPart\n----\n", "Part", "!", "Title\n=====\n\nPart!\n----\n"],
    [
      "reference links in all three forms",
      "See [docs][d], [Guide][] and [Guide].\n\n[d]: https://d.example\n[guide]: https://g.example\n",
      "and",
      " also",
      "See [docs][d], [Guide][] and also [Guide].\n\n[d]: https://d.example\n[guide]: https://g.example\n",
    ],
    ["an autolink", "Go to <https://x.example> now\n", "now", "!", "Go to <https://x.example> now!\n"],
    ["no needless escapes", "Costs ~46% of snake_case names\n", "names", "!", "Costs ~46% of snake_case names!\n"],
    ["a tilde fence", "~~~sh\nrun\n~~~\n", "run", "!", "~~~sh\nrun!\n~~~\n"],
    [
      "a padded table with aligned columns",
      "| Left | Centre | Right |\n|:-----|:------:|------:|\n| a    |   b    |     c |\n",
      "b",
      "bb",
      "| Left | Centre | Right |\n|:-----|:------:|------:|\n| a    |  bbb   |     c |\n",
    ],
    ["a table without outer pipes", "a | b\n--- | ---\n1 | 2\n", "2", "!", "a | b\n--- | ---\n1 | 2!\n"],
  ])("%s", (_name, note, after, typed, expected) => {
    expect(saveAfter(note, typeAfter(after, typed))).toBe(expected);
  });
});

// ------------------------------------------------------------------ loading

describe("loading block by block", () => {
  it("gives the editor the same document as reading the whole body", { timeout: 120_000 }, () => {
    const schema = createTestEditor("").schema;
    for (const note of generateNotes(4242, 150)) {
      if (!checkRoundTrip(note).supported || /<br\s*\/?> /.test(note)) continue;
      const whole = createTestEditor(markdownToHtml(note).html);
      try {
        const blocks = schema.topNodeType.create(null, loadNote(schema, note).content);
        expect(blocks.toJSON(), note).toEqual(whole.state.doc.toJSON());
      } finally {
        whole.destroy();
      }
    }
  });
});
