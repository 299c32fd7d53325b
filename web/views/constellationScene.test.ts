import { describe, expect, it } from "vitest";
import type { LayoutNode } from "./graph";
import {
  advancePulses,
  coreAt,
  ellipseCurves,
  displayOnlyLinks,
  fitTransform,
  footerText,
  nodeRadius,
  pointOnCurvedEdge,
  zoomAt,
  type Pulse,
} from "./constellationScene";

const node = (id: string, x: number, y: number): LayoutNode =>
  ({ id, slug: id, title: id, tags: [], dominantTag: null, degree: 0, x, y, hemisphere: 1 }) as LayoutNode;

describe("pulses", () => {
  it("none before tick 180; with three links each first pulses when (tick + 7k) divides by 110", () => {
    let pulses: Pulse[] = [];
    const first = new Map<number, Pulse>();
    for (let tick = 1; tick <= 230; tick++) {
      pulses = advancePulses(pulses, tick, 3, null);
      for (const p of pulses) if (!first.has(p.edgeIndex)) first.set(p.edgeIndex, p);
    }
    expect([0, 1, 2].map((k) => first.get(k))).toEqual([
      { edgeIndex: 0, startTick: 220, reverse: true },
      { edgeIndex: 1, startTick: 213, reverse: false },
      { edgeIndex: 2, startTick: 206, reverse: true },
    ]);
  });

  it("a hovered dot sends one pulse along each of its links, outwards, every tenth drift tick", () => {
    const hovered = [
      { edgeIndex: 4, reverseFromHere: false },
      { edgeIndex: 9, reverseFromHere: true },
    ];
    expect(advancePulses([], 190, 20, hovered).filter((p) => p.startTick === 190)).toEqual([
      { edgeIndex: 4, startTick: 190, reverse: false },
      { edgeIndex: 9, startTick: 190, reverse: true },
    ]);
    expect(advancePulses([], 191, 20, hovered)).toEqual([]);
    expect(advancePulses([], 170, 20, hovered)).toEqual([]);
  });

  it("a pulse lives 38 ticks", () => {
    const p = { edgeIndex: 0, startTick: 200, reverse: false };
    expect(advancePulses([p], 237, 1, null)).toEqual([p]);
    expect(advancePulses([p], 238, 1, null)).toEqual([]);
  });
});

describe("view geometry", () => {
  it("fits one note in the middle at 1.2; a huge graph at 0.15; an empty vault at 1", () => {
    expect(fitTransform([node("a", 24, 0)], 800, 600)).toEqual({ tx: 400 - 24 * 1.2, ty: 300, scale: 1.2 });
    expect(fitTransform([node("a", -1e6, 0), node("b", 1e6, 0)], 800, 600).scale).toBe(0.15);
    const empty = fitTransform([], 800, 600);
    expect([empty.tx, empty.ty, empty.scale].every(Number.isFinite)).toBe(true);
  });

  it("zooms within 0.15 and 4, keeping the graph point under the pointer", () => {
    const t = { tx: 100, ty: 50, scale: 1 };
    const z = zoomAt(t, 300, 200, -200);
    expect((300 - z.tx) / z.scale).toBeCloseTo((300 - t.tx) / t.scale, 9);
    expect(zoomAt(t, 0, 0, -1e5).scale).toBe(4);
    expect(zoomAt(t, 0, 0, 1e5).scale).toBe(0.15);
  });

  it("curves start and end on the dots", () => {
    const a = node("ab", 0, 0);
    const b = node("c", 10, 0);
    expect(pointOnCurvedEdge(a, b, 0)).toEqual({ x: 0, y: 0 });
    expect(pointOnCurvedEdge(a, b, 1)).toEqual({ x: 10, y: 0 });
  });

  it("two lonely neighbours get a display link each way; one note none", () => {
    const nodes = [node("a", 0, 0), node("b", 5, 0), node("c", 100, 0), node("d", 200, 0)];
    expect(displayOnlyLinks(nodes, [{ sourceId: "c", targetId: "d" }])).toEqual([
      { sourceId: "a", targetId: "b" },
      { sourceId: "b", targetId: "a" },
    ]);
    expect(displayOnlyLinks([node("a", 0, 0)], [])).toEqual([]);
  });

  it("sizes dots by degree and words the footer", () => {
    expect([0, 1, 100].map((degree) => nodeRadius({ degree }))).toEqual([3, 4.4, 9]);
    expect(footerText(1)).toBe("1 notes · drag a dot · scroll to zoom");
  });
});

describe("the pointer over the drawing", () => {
  // Three nodes of radius 10 (cores of 5.5): A alone, B and C overlapping, C painted last.
  const posX = [0, 100, 104];
  const posY = [0, 0, 0];
  const radius = [10, 10, 10];
  it.each([
    ["the centre of a core", 0, 0, 0],
    ["just inside a core's edge", 5.4, 0, 0],
    ["just outside it, over the glow", 5.6, 0, null],
    ["where two cores overlap: the one painted on top", 102, 0, 2],
    ["the part of the lower core that shows", 95, 0, 1],
    ["empty space", 50, 50, null],
  ])("%s", (_, gx, gy, want) => {
    expect(coreAt(posX, posY, radius, gx, gy)).toBe(want);
  });
});

describe("the brain outline", () => {
  it("keeps its curves on the ellipse, end to end and closed", () => {
    const curves = ellipseCurves(-160, 0, 230, 175, 64);
    let worst = 0;
    curves.forEach(([x0, y0, cx, cy, x2, y2], i) => {
      const next = curves[(i + 1) % curves.length];
      expect(Math.hypot(next[0] - x2, next[1] - y2)).toBeLessThan(1e-9);
      for (let t = 0; t <= 1; t += 0.125) {
        const u = 1 - t;
        const x = u * u * x0 + 2 * u * t * cx + t * t * x2;
        const y = u * u * y0 + 2 * u * t * cy + t * t * y2;
        worst = Math.max(worst, Math.abs(((x + 160) / 230) ** 2 + (y / 175) ** 2 - 1));
      }
    });
    // A relative error of 1e-4 is about a hundredth of a unit on these radii.
    expect(worst).toBeLessThan(1e-4);
  });
});
