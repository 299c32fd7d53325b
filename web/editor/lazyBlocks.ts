// A long note keeps only the top-level blocks around the viewport (and those holding the
// selection's ends) on the page as themselves; every other block stands in as one element with
// its plain text, no marks, links or list items inside. The document itself is whole, so
// selection, copying, undo, saving and every command work on the note as it is; only the DOM
// is light. A plugin that watches scrolling moves the window, keeping the block at the top of
// the viewport where it was.
import { Extension } from "@tiptap/core";
import { DOMSerializer, type Node as PMNode, type Schema } from "@tiptap/pm/model";
import { Plugin, PluginKey, Selection, TextSelection, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor } from "@tiptap/pm/view";
import { FIRST_WINDOW, WHOLE_NOTE_BLOCKS, firstEndingBelow, isShown, nextWindow, type BlockEdges, type Span } from "./blockWindow";
import { wikilinkLabel } from "./nodes";

interface LazyState {
  window: Span;
  pinned: number[];
  decorations: DecorationSet;
}

// The mark of a top-level block shown as itself; the node views read it.
const SHOWN = { lazyBlockShown: true };
export const lazyBlocksKey = new PluginKey<LazyState>("lazyBlocks");

function shownIn(decorations: readonly Decoration[]): boolean {
  for (const d of decorations) if ((d.spec as { lazyBlockShown?: boolean }).lazyBlockShown) return true;
  return false;
}

/** The top-level indices of the selection's ends. */
function pinnedOf(state: EditorState): number[] {
  const { doc, selection } = state;
  const last = doc.childCount - 1;
  const a = Math.min(selection.$from.index(0), last);
  const b = Math.min(selection.$to.index(0), last);
  return a === b ? [a] : [a, b];
}

function decorate(doc: PMNode, window: Span, pinned: number[]): DecorationSet {
  const all = doc.childCount <= WHOLE_NOTE_BLOCKS;
  const end = all ? doc.childCount - 1 : Math.min(Math.max(window.to, ...pinned), doc.childCount - 1);
  const decorations: Decoration[] = [];
  let pos = 0;
  for (let i = 0; i <= end; i++) {
    const child = doc.child(i);
    if (all || isShown(i, window, pinned)) decorations.push(Decoration.node(pos, pos + child.nodeSize, {}, SHOWN));
    pos += child.nodeSize;
  }
  return DecorationSet.create(doc, decorations);
}

const sameList = (a: number[], b: number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

// ------------------------------------------------------------------ placeholders

/** The room a block shown as itself last took (to the next block's top), by node (nodes are immutable). */
const heights = new WeakMap<PMNode, number>();

function leafText(leaf: PMNode): string {
  if (leaf.type.name === "wikilink") return wikilinkLabel(leaf.attrs);
  return leaf.type.name === "hardBreak" ? "\n" : "";
}

/** The plain text of a block, one line per text block. */
export function placeholderText(node: PMNode): string {
  return node.textBetween(0, node.content.size, "\n", leafText);
}

// A guess for a block never shown: its lines of text at the column's width, and the space
// between blocks. Scrolling keeps the text in view steady whatever the guess.
const LINE_PX = 29;
const CHARS_PER_LINE = 80;
const GAP_PX = 24;

export function estimatedHeight(node: PMNode): number {
  let lines = 0;
  for (const line of placeholderText(node).split("\n")) lines += Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  return lines * LINE_PX + GAP_PX;
}

function size(dom: HTMLElement, node: PMNode): void {
  dom.style.height = `${heights.get(node) ?? estimatedHeight(node)}px`;
}

// An empty inline box: the web view's editing and layout cost grows with every block-level
// child of the editable element, and with every bit of text in it, while a run of inline
// boxes lines up as one anonymous block that nothing re-lays out while typing elsewhere.
function placeholder(node: PMNode): NodeView {
  const dom = document.createElement("span");
  dom.className = "lazy-block";
  // Editable like its neighbours (a non-editable box costs the web view more on each paint);
  // a selection end inside makes the block show as itself.
  dom.setAttribute("contenteditable", "inherit");
  size(dom, node);
  return {
    dom,
    update(next, decorations) {
      if (!next.sameMarkup(node) || shownIn(decorations)) return false;
      if (next !== node) size(dom, (node = next));
      return true;
    },
    // Whatever lands in it is never read back as content.
    ignoreMutation: (mutation) => mutation.type !== "selection",
  };
}

// ------------------------------------------------------------------ node views

/** The top-level nodes of a document, for telling a top-level block from a nested one. */
const topLevel = new WeakMap<PMNode, Set<PMNode>>();

function isTopLevel(view: EditorView, node: PMNode): boolean {
  const doc = view.state.doc;
  let set = topLevel.get(doc);
  if (!set) {
    set = new Set();
    doc.forEach((child) => set!.add(child));
    topLevel.set(doc, set);
  }
  return set.has(node);
}

function defaultView(node: PMNode): NodeView {
  const { dom, contentDOM } = DOMSerializer.renderSpec(document, node.type.spec.toDOM!(node));
  return { dom, contentDOM: contentDOM ?? undefined };
}

/**
 * Node views for every block that can stand at the top level: a placeholder while the block is
 * outside the window, the node's own view (`own`) or its plain rendering while inside. Nested
 * blocks are left to `own` or the default.
 */
export function lazyNodeViews(schema: Schema, own: Record<string, NodeViewConstructor>): Record<string, NodeViewConstructor> {
  const views: Record<string, NodeViewConstructor> = { ...own };
  for (const type of Object.values(schema.nodes)) {
    // Leaf blocks too: a comment is a non-editable box, which the web view pays for on every paint.
    if (!type.isBlock || type === schema.topNodeType || !type.spec.toDOM) continue;
    const ownView = own[type.name];
    views[type.name] = (node, view, getPos, decorations, inner) => {
      if (!isTopLevel(view, node)) return ownView ? ownView(node, view, getPos, decorations, inner) : (null as unknown as NodeView);
      if (!shownIn(decorations)) return placeholder(node);
      const shown = ownView ? ownView(node, view, getPos, decorations, inner) : defaultView(node);
      const update = shown.update?.bind(shown);
      let current = node;
      shown.update = (next, decos, innerDecos) => {
        if (!shownIn(decos)) return false;
        if (update) return update(next, decos, innerDecos);
        if (!next.sameMarkup(current)) return false;
        current = next;
        return true;
      };
      return shown;
    };
  }
  return views;
}

// ------------------------------------------------------------------ the window

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

class WindowWatcher {
  private frame = 0;
  private scroller: HTMLElement | null | undefined;

  constructor(private readonly view: EditorView) {
    document.addEventListener("scroll", this.onScroll, { capture: true, passive: true });
    window.addEventListener("resize", this.schedule);
    this.schedule();
  }

  update(view: EditorView, prev: EditorState): void {
    // A loaded or reshaped document: the blocks in view may be others now.
    if (view.state.doc !== prev.doc && view.state.doc.childCount !== prev.doc.childCount) this.schedule();
  }

  destroy(): void {
    document.removeEventListener("scroll", this.onScroll, { capture: true });
    window.removeEventListener("resize", this.schedule);
    if (this.frame) cancelAnimationFrame(this.frame);
  }

  private onScroll = (event: Event) => {
    const target = event.target;
    if (target instanceof Node && (target === document || target.contains(this.view.dom))) this.schedule();
  };

  private schedule = () => {
    if (!this.frame) this.frame = requestAnimationFrame(this.check);
  };

  private blockDOM(index: number): HTMLElement {
    const view = this.view;
    const kids = view.dom.children;
    if (kids.length === view.state.doc.childCount) return kids[index] as HTMLElement;
    let pos = 0;
    for (let i = 0; i < index; i++) pos += view.state.doc.child(i).nodeSize;
    return view.nodeDOM(pos) as HTMLElement;
  }

  private check = () => {
    this.frame = 0;
    const view = this.view;
    if (view.isDestroyed || !view.dom.isConnected) return;
    const state = lazyBlocksKey.getState(view.state);
    const doc = view.state.doc;
    const count = doc.childCount;
    if (!state || count <= WHOLE_NOTE_BLOCKS) return;
    if (this.scroller === undefined) this.scroller = scrollParent(view.dom);
    const box = this.scroller?.getBoundingClientRect();
    const top = Math.max(box?.top ?? 0, 0);
    const bottom = Math.min(box?.bottom ?? window.innerHeight, window.innerHeight);
    if (bottom <= top) return;
    const edges: BlockEdges = {
      top: (i) => this.blockDOM(i).getBoundingClientRect().top,
      bottom: (i) => this.blockDOM(i).getBoundingClientRect().bottom,
    };
    const next = nextWindow(state.window, count, edges, top, bottom);
    if (!next) return;
    // Blocks about to be let go keep their room (margins included), so their placeholders
    // take the same.
    for (let i = state.window.from; i <= Math.min(state.window.to, count - 2); i++) {
      if (i >= next.from && i <= next.to) continue;
      const room = edges.top(i + 1) - edges.top(i);
      if (room > 0) heights.set(doc.child(i), room);
    }
    const anchor = firstEndingBelow(count, edges, top);
    const before = anchor < count ? edges.top(anchor) : 0;
    view.dispatch(view.state.tr.setMeta(lazyBlocksKey, next).setMeta("addToHistory", false));
    // The web view does not anchor scrolling: blocks above that changed size would move the text.
    const shift = anchor < count ? edges.top(anchor) - before : 0;
    if (shift && this.scroller) this.scroller.scrollTop += shift;
    else if (shift) window.scrollBy(0, shift);
  };
}

/** Shows only the top-level blocks near the viewport of a long note as themselves. */
export const LazyBlocks = Extension.create({
  name: "lazyBlocks",

  // The browser's own move to either end finds no caret place in a stand-in block, so it would
  // stop at the last block shown; the editor moves there itself.
  addKeyboardShortcuts() {
    const to = (end: boolean, extend: boolean) => () => {
      const { state, view } = this.editor;
      const target = end ? Selection.atEnd(state.doc) : Selection.atStart(state.doc);
      const selection = extend ? TextSelection.between(state.selection.$anchor, target.$head) : target;
      view.dispatch(state.tr.setSelection(selection).scrollIntoView());
      return true;
    };
    return {
      "Mod-End": to(true, false),
      "Mod-Home": to(false, false),
      "Shift-Mod-End": to(true, true),
      "Shift-Mod-Home": to(false, true),
    };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin<LazyState>({
        key: lazyBlocksKey,
        state: {
          init: (_, state) => {
            const window = { from: 0, to: FIRST_WINDOW - 1 };
            const pinned = pinnedOf(state);
            return { window, pinned, decorations: decorate(state.doc, window, pinned) };
          },
          apply: (tr, value, _old, state) => {
            const moved = tr.getMeta(lazyBlocksKey) as Span | undefined;
            if (!moved && !tr.docChanged && !tr.selectionSet) return value;
            const window = moved ?? value.window;
            const pinned = pinnedOf(state);
            const same = window === value.window && sameList(pinned, value.pinned);
            if (same && !tr.docChanged) return value;
            // Typing inside a block: the same blocks stay shown, and mapping is cheaper than
            // walking the note again.
            if (same && tr.before.childCount === state.doc.childCount) {
              const decorations = value.decorations.map(tr.mapping, state.doc);
              // A block replaced whole loses its mark; then the marks are laid anew.
              if (decorations.find().length === value.decorations.find().length) return { window, pinned, decorations };
            }
            return { window, pinned, decorations: decorate(state.doc, window, pinned) };
          },
        },
        props: {
          decorations: (state) => lazyBlocksKey.getState(state)?.decorations,
        },
        view: (view) => new WindowWatcher(view),
      }),
    ];
  },
});
