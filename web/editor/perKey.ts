// The link, placeholder and table extensions as TipTap ships them, minus work per keystroke that
// grows with the note: their plugins walk the document from its start on every change (comparing
// the old and new document, reading text between positions, looking for changed tables, asking
// whether the note is empty), which in a long note costs milliseconds per key for a change they
// then find nothing to do about. Each skips only the changes for which the original provably
// does nothing, and otherwise runs as it is.
import { Link } from "@tiptap/extension-link";
import { Placeholder } from "@tiptap/extensions";
import { Table } from "@tiptap/extension-table";
import { isNodeEmpty } from "@tiptap/core";
import { isHistoryTransaction } from "@tiptap/pm/history";
import type { Fragment, Node as PMNode, ResolvedPos } from "@tiptap/pm/model";
import { DecorationSet } from "@tiptap/pm/view";
import { TextSelection, type EditorState, type Plugin, type Transaction } from "@tiptap/pm/state";
import { ReplaceStep } from "@tiptap/pm/transform";

// The widest whitespace the autolink looks for at the end of typed text (it takes DOMPurify's
// set); anything in it sends the change to the original.
const ENDS_IN_SPACE = /[\u0000-\u0020\u00A0\u1680\u180E\u2000-\u2029\u205F\u3000\s]$/u;

const endsInSpace = (content: Fragment, leaf: string) => ENDS_IN_SPACE.test(content.textBetween(0, content.size, leaf, leaf));

/**
 * The one step of the transactions when it is a plain edit of one textblock's inline content
 * outside history (typing, deleting, replacing a selection inside the block), with the
 * position of its start before it.
 */
function textblockEdit(transactions: readonly Transaction[]): { step: ReplaceStep; $from: ResolvedPos } | undefined {
  let only: ReplaceStep | undefined;
  let before: PMNode | undefined;
  for (const tr of transactions) {
    if (isHistoryTransaction(tr)) return undefined;
    for (let i = 0; i < tr.steps.length; i++) {
      const step = tr.steps[i];
      if (only || !(step instanceof ReplaceStep)) return undefined;
      only = step;
      before = tr.docs[i];
    }
  }
  if (!only || !before) return undefined;
  const { to, slice } = only;
  if (slice.openStart || slice.openEnd) return undefined;
  for (let i = 0; i < slice.content.childCount; i++) if (!slice.content.child(i).isInline) return undefined;
  const $from = before.resolve(only.from);
  if (!$from.parent.isTextblock || to > $from.end()) return undefined;
  return { step: only, $from };
}

/**
 * Whether the transactions are one plain edit inside one textblock that does not end in
 * whitespace: typing or deleting a character. The autolink acts only on text ending in
 * whitespace, on changes spanning several textblocks, and on undo/redo.
 */
export function isPlainTyping(transactions: readonly Transaction[]): boolean {
  const edit = textblockEdit(transactions);
  if (!edit) return false;
  const { content } = edit.step.slice;
  // The original reads the inserted text with atoms as U+FFFC, and the changed text with them as spaces.
  return !endsInSpace(content, "\uFFFC") && !endsInSpace(content, " ");
}

/**
 * Makes the `appendTransaction` of the plugin whose key starts with `keyPrefix` answer nothing
 * for the transactions `skip` accepts, and call the original otherwise.
 */
function skipAppend(
  plugins: Plugin[],
  keyPrefix: string,
  skip: (transactions: readonly Transaction[], state: EditorState) => boolean,
): Plugin[] {
  for (const plugin of plugins) {
    const spec = plugin.spec;
    const append = spec.appendTransaction;
    if (!append || !(plugin as unknown as { key: string }).key.startsWith(keyPrefix)) continue;
    spec.appendTransaction = (transactions, oldState, newState) =>
      skip(transactions, newState) ? undefined : append.call(plugin, transactions, oldState, newState);
  }
  return plugins;
}

export const NoteLink = Link.extend({
  addProseMirrorPlugins() {
    return skipAppend(this.parent?.() ?? [], "autolink$", isPlainTyping);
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

/**
 * Whether the table plugin has nothing to do after the transactions: one edit of a textblock
 * outside any table leaves every table as it was (it repairs only tables that changed), and a
 * caret needs no turning into a cell selection.
 */
export function leavesTablesAlone(transactions: readonly Transaction[], state: EditorState): boolean {
  const edit = textblockEdit(transactions);
  if (!edit || !(state.selection instanceof TextSelection) || !state.selection.empty) return false;
  for (let d = edit.$from.depth; d > 0; d--) if (edit.$from.node(d).type.spec.tableRole) return false;
  return true;
}

export const NoteTable = Table.extend({
  addProseMirrorPlugins() {
    return skipAppend(this.parent?.() ?? [], "selectingCells$", leavesTablesAlone);
  },
});
