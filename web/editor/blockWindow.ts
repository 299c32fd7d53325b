// Which top-level blocks of a long note are on the page as themselves. The rest stand in as
// light placeholders, so the size of the editable DOM (what the web view's own editing, layout
// and hit-testing walk on every key) does not grow with the note.
//
// The window is a run of block indices around the viewport, wider than the viewport so that a
// scroll of less than a screen, or a caret moved a few lines, finds real blocks already there.

export interface Span {
  from: number;
  /** Inclusive. */
  to: number;
}

/** Where a block stands on the screen, in the same coordinates as the viewport. */
export interface BlockEdges {
  top(index: number): number;
  bottom(index: number): number;
}

/** Notes with no more top-level blocks than this are shown whole. */
export const WHOLE_NOTE_BLOCKS = 300;
/** Blocks shown as themselves before the page is measured (a note opens at its top). */
export const FIRST_WINDOW = 60;

/** The first block whose bottom is at or below `y` (`count` when none). */
export function firstEndingBelow(count: number, edges: BlockEdges, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (edges.bottom(mid) >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The last block whose top is at or above `y` (-1 when none). */
export function lastStartingAbove(count: number, edges: BlockEdges, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (edges.top(mid) <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

/** The blocks that overlap [top - margin, bottom + margin], never empty while `count` > 0. */
export function blocksWithin(count: number, edges: BlockEdges, top: number, bottom: number, margin: number): Span {
  if (count === 0) return { from: 0, to: -1 };
  const from = Math.min(firstEndingBelow(count, edges, top - margin), count - 1);
  const to = Math.max(lastStartingAbove(count, edges, bottom + margin), from);
  return { from, to };
}

/**
 * The window to show next, or null when `current` still serves: it must cover half a screen
 * around the viewport, and it is replaced by one and a half screens around it when it does not,
 * or when it has grown beyond three screens (blocks scrolled past are let go).
 */
export function nextWindow(current: Span, count: number, edges: BlockEdges, top: number, bottom: number): Span | null {
  if (count === 0) return null;
  const screen = Math.max(bottom - top, 1);
  const need = blocksWithin(count, edges, top, bottom, screen / 2);
  const loose = blocksWithin(count, edges, top, bottom, screen * 3);
  const covers = current.from <= need.from && current.to >= need.to;
  const tight = current.from >= loose.from && current.to <= loose.to;
  if (covers && tight) return null;
  const want = blocksWithin(count, edges, top, bottom, screen * 1.5);
  return want.from === current.from && want.to === current.to ? null : want;
}

/** Whether block `index` is shown as itself: inside the window, or holding a selection end. */
export function isShown(index: number, window: Span, pinned: readonly number[]): boolean {
  return (index >= window.from && index <= window.to) || pinned.includes(index);
}
