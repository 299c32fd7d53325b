import { describe, expect, it } from "vitest";
import { blocksWithin, isShown, nextWindow, type BlockEdges } from "./blockWindow";

/** Blocks stacked from y = 0 with the given heights. */
function stack(heights: number[]): BlockEdges {
  const tops: number[] = [];
  let y = 0;
  for (const h of heights) {
    tops.push(y);
    y += h;
  }
  return { top: (i) => tops[i], bottom: (i) => tops[i] + heights[i] };
}

const even = (n: number, h = 100) => stack(Array.from({ length: n }, () => h));

describe("the blocks around a viewport", () => {
  it.each([
    // [what, heights, top, bottom, margin, expected]
    ["a viewport inside one block", even(10), 250, 290, 0, { from: 2, to: 2 }],
    ["a viewport across block edges", even(10), 150, 420, 0, { from: 1, to: 4 }],
    ["an edge exactly on a border takes both blocks", even(10), 200, 300, 0, { from: 1, to: 3 }],
    ["the margin widens both sides", even(10), 400, 500, 150, { from: 2, to: 6 }],
    ["clamped at the start", even(10), 0, 100, 1000, { from: 0, to: 9 }],
    ["past the end still shows the last block", even(10), 5000, 5400, 0, { from: 9, to: 9 }],
    ["before the start still shows the first block", even(10), -800, -500, 0, { from: 0, to: 0 }],
    ["uneven heights", stack([10, 500, 10, 10, 10, 10, 10, 10, 10, 10]), 100, 200, 0, { from: 1, to: 1 }],
  ] as const)("%s", (_what, edges, top, bottom, margin, expected) => {
    expect(blocksWithin(10, edges, top, bottom, margin)).toEqual(expected);
  });

  it("has nothing to show in an empty note", () => {
    expect(blocksWithin(0, even(0), 0, 100, 0)).toEqual({ from: 0, to: -1 });
    expect(nextWindow({ from: 0, to: 5 }, 0, even(0), 0, 100)).toBeNull();
  });
});

describe("moving the window while scrolling", () => {
  // 1,000 blocks of 100 px, a viewport of 1,000 px.
  const edges = even(1000);
  const at = (y: number) => [y, y + 1000] as const;

  it.each([
    // [what, current window, viewport top, expected next window (null: keep)]
    ["a window around the viewport is kept", { from: 10, to: 40 }, 2000, null],
    ["a small scroll inside the margin keeps it", { from: 10, to: 40 }, 2400, null],
    ["a scroll that leaves half a screen uncovered moves it", { from: 10, to: 40 }, 3000, { from: 14, to: 55 }],
    ["a jump far down moves it there", { from: 0, to: 30 }, 80_000, { from: 784, to: 825 }],
    ["a jump back to the top", { from: 785, to: 825 }, 0, { from: 0, to: 25 }],
    ["a window grown far beyond the viewport is cut back", { from: 0, to: 900 }, 2000, { from: 4, to: 45 }],
  ] as const)("%s", (_what, current, top, expected) => {
    const [t, b] = at(top);
    expect(nextWindow(current, 1000, edges, t, b)).toEqual(expected);
  });

  it("settles: the window it asks for is then kept", () => {
    for (const top of [0, 2500, 31_000, 99_000]) {
      const [t, b] = at(top);
      const next = nextWindow({ from: 0, to: 0 }, 1000, edges, t, b);
      expect(next).not.toBeNull();
      expect(nextWindow(next!, 1000, edges, t, b)).toBeNull();
    }
  });
});

describe("which blocks are shown as themselves", () => {
  it.each([
    [5, { from: 3, to: 8 }, [], true],
    [2, { from: 3, to: 8 }, [], false],
    [9, { from: 3, to: 8 }, [], false],
    [900, { from: 3, to: 8 }, [900], true],
    [0, { from: 3, to: 8 }, [0, 900], true],
    [450, { from: 3, to: 8 }, [0, 900], false],
  ])("block %i, window %o, selection ends in %o: %s", (index, window, pinned, shown) => {
    expect(isShown(index, window, pinned)).toBe(shown);
  });
});
