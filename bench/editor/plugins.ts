// Where a keystroke at the end of the 1 MB note goes, plugin by plugin, in jsdom with the real
// editor: each plugin's state update, appended transaction and decorations, the view's update
// and the whole dispatch, per key. Run with: npx vite-node bench/editor/plugins.ts
// (TW_BENCH_NOTE_SIZE for another size). Opening the note in jsdom takes a minute or two.
import "./jsdomGlobals";
const { bigNote } = await import("./bigNote.mjs");
const { NoteEditorController } = await import("../../web/editor/controller");
const { noteEditorExtensions } = await import("../../web/editor/extensions");
const { typeText, caretAfter } = await import("../../web/editor/testing/typing");
const size = Number(process.env.TW_BENCH_NOTE_SIZE ?? 1_000_000);
const note = bigNote(size);
const element = document.createElement("div");
document.body.append(element);
const controller = new NoteEditorController({ element, extensions: () => noteEditorExtensions(), debounceMs: () => 500, save: () => {}, openWikilink: () => {}, openLink: () => {} });
let t0 = performance.now();
controller.open(`/v/n.md`, note);
console.log("open", (performance.now() - t0).toFixed(0), "ms; blocks", controller.editor!.state.doc.childCount);
const editor = controller.editor!;
const acc = new Map<string, number>();
const add = (k: string, d: number) => acc.set(k, (acc.get(k) ?? 0) + d);
const wrap = (obj: any, prop: string, label: string) => {
  const f = obj[prop];
  if (typeof f !== "function") return;
  obj[prop] = function (...a: any[]) { const t = performance.now(); try { return f.apply(this, a); } finally { add(label, performance.now() - t); } };
};
const state = editor.state as any;
for (const p of state.plugins) {
  const name = p.key;
  if (p.spec.appendTransaction) wrap(p.spec, "appendTransaction", name + " append");
  if (p.props.decorations) wrap(p.props, "decorations", name + " decorations");
}
for (const f of state.config.fields) wrap(f, "apply", f.name + " apply");
const view = editor.view as any;
for (const [i, pv] of view.pluginViews.entries()) if (pv.update) wrap(pv, "update", `plugin view ${i} ${pv.constructor?.name ?? ""}`);
wrap(view, "updateState", "view.updateState");
wrap(view, "dispatch", "view.dispatch(total)");
caretAfter(editor, "END-OF-NOTE");
const N = 200;
for (let i = 0; i < 20; i++) typeText(editor, "x");
acc.clear();
t0 = performance.now();
for (let i = 0; i < N; i++) typeText(editor, i % 7 === 6 ? " " : "x");
const total = performance.now() - t0;
console.log("per key total", (total / N).toFixed(3));
for (const [k, v] of [...acc].sort((a, b) => b[1] - a[1])) if (v / N > 0.005) console.log(k.padEnd(50), (v / N).toFixed(3), "ms");
process.exit(0);
