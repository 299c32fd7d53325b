// Note editor benchmark in jsdom with the real editor: opening a 1 MB note, the time per keystroke
// while typing into it, and the save's conversion. Run with: npx vite-node bench/editor/run.ts
// jsdom does no layout or paint, and its DOM is far slower than a browser's on large documents
// (indexing a long child list is linear there), so opening is dominated by jsdom itself;
// bench/editor/window.mjs measures the same in the real window.
import "./jsdomGlobals";

const { checkRoundTrip, htmlToMarkdown, markdownToHtml } = await import("../../web/vault/index");
const { bigNote } = await import("./bigNote.mjs");
const { NoteEditorController } = await import("../../web/editor/controller");
const { noteEditorExtensions } = await import("../../web/editor/extensions");
const { typeText, caretAfter } = await import("../../web/editor/testing/typing");

const stats = (times: number[]) => {
  const s = [...times].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), min: s[0], max: s[s.length - 1] };
};
const ms = (n: number) => `${n.toFixed(2)} ms`;
const line = (label: string, times: number[]) => {
  const st = stats(times);
  console.log(`${label.padEnd(40)} median ${ms(st.median)}  p95 ${ms(st.p95)}  (min ${ms(st.min)}, max ${ms(st.max)}, ${times.length} runs)`);
};

const note = bigNote(1_000_000);
console.log(`note: ${note.length} UTF-16 code units, round-trip issues: ${JSON.stringify(checkRoundTrip(note).issues)}\n`);

const timeIt = (runs: number, fn: () => void) => {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  return times;
};

line("markdownToHtml", timeIt(5, () => markdownToHtml(note)));

let saved = "";
const element = document.createElement("div");
document.body.append(element);
const controller = new NoteEditorController({
  element,
  extensions: () => noteEditorExtensions(),
  debounceMs: () => 500,
  save: (markdown) => {
    saved = markdown;
  },
  openWikilink: () => {},
  openLink: () => {},
});

// Opening: conversion, schema parse, first render into the DOM, and the baseline HTML.
line("open (convert + create editor + baseline)", timeIt(1, () => controller.open(`/v/note-${Math.random()}.md`, note)));
const editor = controller.editor!;

const keystrokes = (label: string, place: () => void) => {
  place();
  const times: number[] = [];
  for (let i = 0; i < 300; i++) {
    const t = performance.now();
    typeText(editor, i % 7 === 6 ? " " : "x");
    times.push(performance.now() - t);
  }
  line(label, times);
};
keystrokes("keystroke at the end", () => caretAfter(editor, "END-OF-NOTE"));
keystrokes("keystroke in the middle", () => editor.commands.setTextSelection(Math.floor(editor.state.doc.content.size / 2)));

const html = editor.getHTML();
line("save: getHTML", timeIt(3, () => editor.getHTML()));
line("save: htmlToMarkdown", timeIt(3, () => htmlToMarkdown(html, "---\ntitle: Big note\ntags: [bench]\n---\n\n")));
line("save: whole (compare, convert, hand over)", timeIt(3, () => {
  typeText(editor, "y");
  controller.flush();
}));
console.log(`\nsaved ${saved.length} UTF-16 code units`);

// The save of a one-word edit: a word typed at the end of a paragraph, then the pending save.
// Only the edited block is converted, so a long note should cost about what a short one does.
const oneWordSaves = () => {
  const ed = controller.editor!;
  const times: number[] = [];
  for (let i = 0; i < 30; i++) {
    caretAfter(ed, "END-OF-NOTE");
    typeText(ed, " word");
    const t = performance.now();
    controller.flush();
    times.push(performance.now() - t);
  }
  if (!saved.includes("END-OF-NOTE word word")) throw new Error("the edit was not saved");
  return times;
};
line("save of a one-word edit, 1 MB note", oneWordSaves());
controller.open("/v/small.md", bigNote(10_000));
line("save of a one-word edit, 10 KB note", oneWordSaves());
controller.destroy();
process.exit(0);
