// The link and placeholder extensions as TipTap ships them, minus work per keystroke that grows
// with the note: both walk the document from its start on every change (resolving positions,
// comparing the old and new document, reading text between positions), which in a long note
// costs milliseconds per key for a change they then find nothing to do about. Each skips only
// the changes for which the original provably does nothing, and otherwise runs as it is.
import { Link } from "@tiptap/extension-link";
import { Placeholder } from "@tiptap/extensions";
import { isNodeEmpty } from "@tiptap/core";
import { isHistoryTransaction } from "@tiptap/pm/history";
import type { Fragment } from "@tiptap/pm/model";
import { DecorationSet } from "@tiptap/pm/view";
import type { EditorState, Plugin, Transaction } from "@tiptap/pm/state";
import { ReplaceStep } from "@tiptap/pm/transform";

// The widest whitespace the autolink looks for at the end of typed text (it takes DOMPurify's
// set); anything in it sends the change to the original.
const ENDS_IN_SPACE = /[\u0000-\u0020\u00A0\u1680\u180E\u2000-\u2029\u205F\u3000\s]$/u;

const endsInSpace = (content: Fragment, leaf: string) => ENDS_IN_SPACE.test(content.textBetween(0, content.size, leaf, leaf));

/**
 * Whether the transactions are one plain edit inside one textblock, outside history, that does
 * not end in whitespace: typing or deleting a character. The autolink acts only on text ending
 * in whitespace, on changes spanning several textblocks, and on undo/redo.
 */
export function isPlainTyping(transactions: readonly Transaction[]): boolean {
  let only: ReplaceStep | undefined;
  let before: Transaction["doc"] | undefined;
  for (const tr of transactions) {
    if (isHistoryTransaction(tr)) return false;
    for (let i = 0; i < tr.steps.length; i++) {
      const step = tr.steps[i];
      if (only || !(step instanceof ReplaceStep)) return false;
      only = step;
      before = tr.docs[i];
    }
  }
  if (!only || !before) return false;
  const { from, to, slice } = only;
  if (slice.openStart || slice.openEnd) return false;
  for (let i = 0; i < slice.content.childCount; i++) if (!slice.content.child(i).isInline) return false;
  const $from = before.resolve(from);
  if (!$from.parent.isTextblock || to > $from.end()) return false;
  // The original reads the inserted text with atoms as U+FFFC, and the changed text with them as spaces.
  return !endsInSpace(slice.content, "\uFFFC") && !endsInSpace(slice.content, " ");
}

export const NoteLink = Link.extend({
  addProseMirrorPlugins() {
    const plugins: Plugin[] = this.parent?.() ?? [];
    for (const plugin of plugins) {
      const spec = plugin.spec;
      const append = spec.appendTransaction;
      if (!append || !(plugin as unknown as { key: string }).key.startsWith("autolink$")) continue;
      spec.appendTransaction = (transactions, oldState, newState) =>
        isPlainTyping(transactions) ? undefined : append.call(plugin, transactions, oldState, newState);
    }
    return plugins;
  },
});

/** Whether the selection's anchor sits in an empty textblock, the one place the placeholder shows. */
function anchorInEmptyTextblock({ doc, selection }: EditorState): boolean {
  const $anchor = doc.resolve(selection.anchor);
  const node = $anchor.depth > 0 ? $anchor.node(1) : $anchor.nodeAfter;
  return !!node && node.isTextblock && isNodeEmpty(node);
}

export const NotePlaceholder = Placeholder.extend({
  addProseMirrorPlugins() {
    const plugins: Plugin[] = this.parent?.() ?? [];
    for (const plugin of plugins) {
      const decorations = plugin.props.decorations;
      if (!decorations) continue;
      // Otherwise it first asks whether the whole note is empty, child by child.
      plugin.props.decorations = function (this: Plugin, state: EditorState) {
        return anchorInEmptyTextblock(state) ? decorations.call(this, state) : DecorationSet.empty;
      };
    }
    return plugins;
  },
});
