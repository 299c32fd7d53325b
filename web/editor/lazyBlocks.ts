// A long note keeps only the top-level blocks around the viewport (and those holding the
// selection's ends) on the page as themselves; every other block stands in as one empty box of
// its height, nothing inside. The document itself is whole, so
// selection, copying, undo, saving and every command work on the note as it is; only the DOM
// is light. A plugin that watches scrolling moves the window, keeping the block at the top of
// the viewport where it was.
import { Extension } from "@tiptap/core";
import { DOMSerializer, type Node as PMNode, type Schema } from "@tiptap/pm/model";
import { Plugin, PluginKey, Selection, TextSelection, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor } from "@tiptap/pm/view";
import { FIRST_WINDOW, WHOLE_NOTE_BLOCKS, firstEndingBelow, nextWindow, type BlockEdges, type Span } from "./blockWindow";
import { wikilinkLabel } from "./nodes";

interface LazyState {
  window: Span;
  pinned: number[];
  /** The top-level nodes to show as themselves; null while the whole note is shown. */
  shown: ReadonlySet<PMNode> | null;
}

export const lazyBlocksKey = new PluginKey<LazyState>("lazyBlocks");

/** The top-level indices of the selection's ends. */
function pinnedOf(state: EditorState): number[] {
  const { doc, selection } = state;
  const last = doc.childCount - 1;
  const a = Math.min(selection.$from.index(0), last);
  const b = Math.min(selection.$to.index(0), last);
  return a === b ? [a] : [a, b];
}

function shownNodes(doc: PMNode, window: Span, pinned: number[]): Set<PMNode> | null {
  if (doc.childCount <= WHOLE_NOTE_BLOCKS) return null;
  const nodes = new Set<PMNode>();
  const end = Math.min(window.to, doc.childCount - 1);
  for (let i = Math.max(window.from, 0); i <= end; i++) nodes.add(doc.child(i));
  for (const i of pinned) nodes.add(doc.child(i));
  return nodes;
}

const sameList = (a: number[], b: number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

function wantsShown(view: EditorView, node: PMNode): boolean {
  const shown = lazyBlocksKey.getState(view.state)?.shown;
  return !shown || shown.has(node);
}

// What each top-level node's view on the page shows. The view walks every top-level block on
// each update and, for each, scans the decorations at the document's level, so the blocks shown
// are not marked with decorations: only a block whose view shows the wrong thing gets one, for
// one update, which makes ProseMirror ask its view to change.
class Rendered {
  // Every view drawing each node: a node may stand at several places (a duplicated block), and
  // a view replaced by another is destroyed after the new one is made; a view that goes takes
  // only itself away.
  readonly asPlaceholder = new Map<PMNode, Set<object>>();
  readonly asItself = new Map<PMNode, Set<object>>();
  private epoch = 0;

  placeholder(node: PMNode, by: object): void {
    add(this.asPlaceholder, node, by);
  }

  itself(node: PMNode, by: object): void {
    add(this.asItself, node, by);
  }

  gone(node: PMNode, by: object): void {
    remove(this.asItself, node, by);
    remove(this.asPlaceholder, node, by);
  }

  /** Node decorations on the blocks whose view shows other than the state wants. */
  corrections(state: EditorState): DecorationSet {
    const shown = lazyBlocksKey.getState(state)?.shown;
    const wrong = new Set<PMNode>();
    if (shown) {
      for (const node of shown) if (this.asPlaceholder.has(node)) wrong.add(node);
      for (const node of this.asItself.keys()) if (!shown.has(node)) wrong.add(node);
    } else {
      state.doc.forEach((node) => {
        if (this.asPlaceholder.has(node)) wrong.add(node);
      });
    }
    if (!wrong.size) return DecorationSet.empty;
    // A fresh spec each time, so a mark left from the last update still counts as a change.
    const spec = { lazyBlockEpoch: ++this.epoch };
    const decorations: Decoration[] = [];
    const doc = state.doc;
    for (let i = 0, pos = 0; i < doc.childCount; i++) {
      const node = doc.child(i);
      const end = pos + node.nodeSize;
      if (wrong.has(node)) decorations.push(Decoration.node(pos, end, {}, spec));
      pos = end;
    }
    return DecorationSet.create(state.doc, decorations);
  }
}

function add(map: Map<PMNode, Set<object>>, node: PMNode, by: object): void {
  const views = map.get(node);
  if (views) views.add(by);
  else map.set(node, new Set([by]));
}

function remove(map: Map<PMNode, Set<object>>, node: PMNode, by: object): void {
  const views = map.get(node);
  if (views?.delete(by) && views.size === 0) map.delete(node);
}

const rendered = new WeakMap<EditorView, Rendered>();

function renderedOf(view: EditorView): Rendered {
  let r = rendered.get(view);
  if (!r) rendered.set(view, (r = new Rendered()));
  return r;
}

// ------------------------------------------------------------------ placeholders

/** The room a block shown as itself last took (to the next block's top), by node (nodes are immutable). */
const heights = new WeakMap<PMNode, number>();

function leafText(leaf: PMNode): string {
  if (leaf.type.name === "wikilink") return wikilinkLabel(leaf.attrs);
  return leaf.type.name === "hardBreak" ? "\n" : "";
}

/** The plain text of a block, one line per text block. */
function plainText(node: PMNode): string {
  return node.textBetween(0, node.content.size, "\n", leafText);
}

// A guess for a block never shown: its lines of text at the column's width, and the space
// between blocks. Scrolling keeps the text in view steady whatever the guess.
const LINE_PX = 29;
const CHARS_PER_LINE = 80;
const GAP_PX = 24;

function estimatedHeight(node: PMNode): number {
  let lines = 0;
  for (const line of plainText(node).split("\n")) lines += Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  return lines * LINE_PX + GAP_PX;
}

function size(dom: HTMLElement, node: PMNode): void {
  dom.style.height = `${heights.get(node) ?? estimatedHeight(node)}px`;
}

// An empty inline box: the web view's editing and layout cost grows with every block-level
// child of the editable element, and with every bit of text in it, while a run of inline
// boxes lines up as one anonymous block that nothing re-lays out while typing elsewhere.
function placeholder(node: PMNode, view: EditorView): NodeView {
  const r = renderedOf(view);
  const dom = document.createElement("span");
  dom.className = "lazy-block";
  // Editable like its neighbours (a non-editable box costs the web view more on each paint);
  // a selection end inside makes the block show as itself.
  dom.setAttribute("contenteditable", "inherit");
  size(dom, node);
  r.placeholder(node, dom);
  return {
    dom,
    update(next) {
      if (!next.sameMarkup(node) || wantsShown(view, next)) return false;
      if (next !== node) {
        r.gone(node, dom);
        size(dom, (node = next));
        r.placeholder(node, dom);
      }
      return true;
    },
    destroy: () => r.gone(node, dom),
    // Whatever lands in it is never read back as content.
    ignoreMutation: (mutation) => mutation.type !== "selection",
  };
}

// ------------------------------------------------------------------ node views

/** The top-level nodes of a document, for telling a top-level block from a nested one. */
const topLevel = new WeakMap<PMNode, { nodes: Set<PMNode>; starts: Set<number> }>();

/**
 * Whether `node` stands at the top level, at `pos` when given: a block dropped as a copy is the
 * dragged node itself, so the same object can stand nested too. Both looked up in sets made once
 * per document: resolving a position walks the top level's children.
 */
function isTopLevel(view: EditorView, node: PMNode, pos?: number): boolean {
  const doc = view.state.doc;
  let top = topLevel.get(doc);
  if (!top) {
    const made = { nodes: new Set<PMNode>(), starts: new Set<number>() };
    doc.forEach((child, offset) => {
      made.nodes.add(child);
      made.starts.add(offset);
    });
    topLevel.set(doc, (top = made));
  }
  return top.nodes.has(node) && (pos === undefined || top.starts.has(pos));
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
      const pos = getPos();
      if (pos === undefined || !isTopLevel(view, node, pos)) {
        return ownView ? ownView(node, view, getPos, decorations, inner) : (null as unknown as NodeView);
      }
      if (!wantsShown(view, node)) return placeholder(node, view);
      const r = renderedOf(view);
      const shown = ownView ? ownView(node, view, getPos, decorations, inner) : defaultView(node);
      const update = shown.update?.bind(shown);
      const destroy = shown.destroy?.bind(shown);
      let current = node;
      r.itself(node, shown);
      shown.update = (next, decos, innerDecos) => {
        if (!wantsShown(view, next)) return false;
        if (update ? !update(next, decos, innerDecos) : !next.sameMarkup(current)) return false;
        if (next !== current) {
          r.gone(current, shown);
          r.itself((current = next), shown);
        }
        return true;
      };
      shown.destroy = () => {
        r.gone(current, shown);
        destroy?.();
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
    let drawn: EditorView | null = null;
    return [
      new Plugin<LazyState>({
        key: lazyBlocksKey,
        state: {
          init: (_, state) => {
            const window = { from: 0, to: FIRST_WINDOW - 1 };
            const pinned = pinnedOf(state);
            return { window, pinned, shown: shownNodes(state.doc, window, pinned) };
          },
          apply: (tr, value, _old, state) => {
            const moved = tr.getMeta(lazyBlocksKey) as Span | undefined;
            if (!moved && !tr.docChanged && !tr.selectionSet) return value;
            const window = moved ?? value.window;
            const pinned = pinnedOf(state);
            if (window === value.window && sameList(pinned, value.pinned) && !tr.docChanged) return value;
            return { window, pinned, shown: shownNodes(state.doc, window, pinned) };
          },
        },
        props: {
          // Asked for with the state about to be drawn, against what the last one drew.
          decorations: (state) => (drawn ? renderedOf(drawn).corrections(state) : DecorationSet.empty),
        },
        view: (view) => {
          drawn = view;
          return new WindowWatcher(view);
        },
      }),
    ];
  },
});
