// Content pasted or dropped into a paragraph can bring line feeds in its text: a code block
// taken into the line at the caret keeps its own. The page shows each as a new line, but a save
// writes it as a blank, so the note would reopen with the lines run together. Each becomes a
// hard break, as ProseMirror itself does when a code block turns into a paragraph.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import type { Node as PMNode } from "@tiptap/pm/model";

const isInput = (tr: Transaction) => {
  const event = tr.getMeta("uiEvent");
  return tr.docChanged && (event === "paste" || event === "drop");
};

/** Replaces the line feeds in the non-code textblocks between `from` and `to`. */
export function breakPastedLines(doc: PMNode, from: number, to: number, tr: Transaction): void {
  const lineBreak = doc.type.schema.linebreakReplacement;
  const found: { pos: number; parent: PMNode; index: number }[] = [];
  doc.nodesBetween(from, to, (node, pos, parent, index) => {
    if (node.isTextblock && (node.type.spec.code || node.type.whitespace === "pre")) return false;
    if (node.isText && parent && node.text!.includes("\n")) {
      for (let i = node.text!.indexOf("\n"); i >= 0; i = node.text!.indexOf("\n", i + 1))
        found.push({ pos: pos + i, parent, index });
    }
    return true;
  });
  for (let k = found.length - 1; k >= 0; k--) {
    const { pos, parent, index } = found[k];
    const at = tr.mapping.map(pos);
    if (lineBreak && parent.canReplaceWith(index, index + 1, lineBreak)) tr.replaceWith(at, at + 1, lineBreak.create());
    else tr.insertText(" ", at, at + 1);
  }
}

export const PastedLines = Extension.create({
  name: "pastedLines",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("pastedLines"),
        appendTransaction: (transactions, _old, state) => {
          if (!transactions.some(isInput)) return null;
          // Where the paste or drop put content, in the final document.
          let from = state.doc.content.size;
          let to = 0;
          transactions.forEach((tr, t) => {
            if (!isInput(tr)) return;
            tr.mapping.maps.forEach((map, m) => {
              map.forEach((_a, _b, start, end) => {
                let s = start;
                let e = end;
                for (let k = m + 1; k < tr.mapping.maps.length; k++) {
                  s = tr.mapping.maps[k].map(s, -1);
                  e = tr.mapping.maps[k].map(e, 1);
                }
                for (const later of transactions.slice(t + 1)) {
                  s = later.mapping.map(s, -1);
                  e = later.mapping.map(e, 1);
                }
                from = Math.min(from, s);
                to = Math.max(to, e);
              });
            });
          });
          if (from >= to) return null;
          const tr = state.tr;
          breakPastedLines(state.doc, from, to, tr);
          return tr.docChanged ? tr : null;
        },
      }),
    ];
  },
});
