import { describe, expect, it } from "vitest";
import type { CatalogEntry } from "../vault/catalog";
import {
  affinityEntries,
  affinityPairs,
  buildNoteGraph,
  DRIFT_FORCES,
  fnv1a32,
  forcesAfterRepulsion,
  graphBounds,
  hemisphereOf,
  repulsionPass,
  repulsionRange,
  seedBrainLayout,
  SETTLE_FORCES,
  stepForces,
  tagJaccard,
  type GraphNode,
} from "./graph";

const V = "/home/ann/Vault";
function entry(slug: string, body = "", tags: string[] = [], title = slug): CatalogEntry {
  return { path: `${V}/${slug}.md`, slug, title, tags, body };
}

/** A seeded uniform source, so drift runs repeat exactly. */
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe("buildNoteGraph", () => {
  it.each([
    ["a path with .md and an alias", "[[Projects/Plan.md|the plan]]", `${V}/Projects/Plan.md`],
    ["the last segment when no note has that slug", "[[Plan]]", `${V}/Projects/Plan.md`],
    ["the slug as written, trimmed", "[[ Projects/Plan ]]", `${V}/Projects/Plan.md`],
  ])("resolves %s", (_, body, target) => {
    const g = buildNoteGraph([entry("A", body), entry("Projects/Plan"), entry("Zeta/Plan", "", [], "Zeta")]);
    expect(g.edges).toEqual([{ sourceId: `${V}/A.md`, targetId: target }]);
  });

  it("picks the note first in title order among notes sharing a last segment", () => {
    const g = buildNoteGraph([entry("A", "[[Plan]]"), entry("x/Plan", "", [], "B"), entry("y/Plan", "", [], "C")]);
    expect(g.edges[0].targetId).toBe(`${V}/x/Plan.md`);
  });

  it("makes one undirected edge per pair, none to itself, and counts degrees", () => {
    const g = buildNoteGraph([entry("A", "[[B]] [[B]] [[A]]"), entry("B", "[[A]]")]);
    expect(g.edges).toEqual([{ sourceId: `${V}/A.md`, targetId: `${V}/B.md` }]);
    expect(g.nodes.map((n) => n.degree)).toEqual([1, 1]);
  });

  it("sees no link past the catalogue body's cut", () => {
    const long = "x".repeat(2500) + "\n[…trimmed…]";
    const g = buildNoteGraph([entry("A", long), entry("B")]);
    expect(g.edges).toEqual([]);
  });
});

describe("tagJaccard", () => {
  it.each([
    [["a", "b"], ["b", "c"], 1 / 3],
    [["a", "b", "c"], ["c", "d", "e", "f"], 1 / 6],
    [["a"], [], 0],
    [["a", "b"], ["a", "b"], 1],
    [["A"], ["a"], 0],
  ])("%j and %j give %d", (a, b, want) => {
    expect(tagJaccard({ tags: a }, { tags: b })).toBeCloseTo(want, 12);
  });

  it("the tag index finds exactly the pairs a loop over all pairs finds, in the same order", () => {
    const rnd = seeded(7);
    const tags = ["a", "b", "c", "d", "e"];
    const nodes: GraphNode[] = Array.from({ length: 60 }, (_, i) => {
      const own = tags.filter(() => rnd() < 0.35);
      return { id: `n${i}`, slug: `n${i}`, title: `n${i}`, tags: own, dominantTag: own[0] ?? null, degree: 0 };
    });
    const brute = [];
    for (let i = 0; i < nodes.length; i++)
      for (let j = i + 1; j < nodes.length; j++) {
        const strength = tagJaccard(nodes[i], nodes[j]);
        if (strength >= 0.3) brute.push({ i, j, strength });
      }
    expect(affinityEntries(affinityPairs(nodes))).toEqual(brute);
  });
});

describe("seedBrainLayout", () => {
  it("places keys by the parity of their 32-bit FNV-1a hash", () => {
    expect(fnv1a32("a")).toBe(0xe40c292c);
    expect(hemisphereOf("a")).toBe(-1);
    expect(fnv1a32("abc")).toBe(0x1a47e90b);
    expect(hemisphereOf("abc")).toBe(1);
  });

  it("puts notes sharing a first tag in one lobe, and a tagless note by its path", () => {
    const g = buildNoteGraph([entry("A", "", ["abc"]), entry("B", "", ["abc", "a"]), entry("C")]);
    const sim = seedBrainLayout(g);
    expect(sim.nodes.map((n) => n.hemisphere)).toEqual([1, 1, hemisphereOf(`${V}/C.md`)]);
  });

  it("seeds a lone note at the lobe's spiral edge", () => {
    const sim = seedBrainLayout(buildNoteGraph([entry("A", "", ["a"])]));
    expect(sim.nodes[0].x).toBeCloseTo(-160 + 184, 9);
    expect(sim.nodes[0].y).toBeCloseTo(0, 9);
  });

  it("an empty graph gives an empty simulation that steps without change", () => {
    const sim = seedBrainLayout(buildNoteGraph([]));
    stepForces(sim, DRIFT_FORCES);
    expect(sim.nodes).toEqual([]);
    expect(graphBounds(sim.nodes)).toEqual({ minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity });
  });
});

describe("stepForces", () => {
  it("keeps speeds within the limit of each regime, and velocities in single precision", () => {
    const g = buildNoteGraph([entry("A", "[[B]]", ["t"]), entry("B", "", ["t"])]);
    for (const [forces, limit] of [
      [SETTLE_FORCES, 3.5],
      [DRIFT_FORCES, 0.45],
    ] as const) {
      const sim = seedBrainLayout(g, seeded(1));
      sim.nodes[1].x = sim.nodes[0].x + 0.05;
      sim.nodes[1].y = sim.nodes[0].y;
      for (let s = 0; s < 50; s++) {
        stepForces(sim, forces);
        for (let k = 0; k < 2; k++) {
          expect(Math.hypot(sim.velX[k], sim.velY[k])).toBeLessThanOrEqual(limit * (1 + 1e-6));
          expect(Math.fround(sim.velX[k])).toBe(sim.velX[k]);
        }
      }
    }
  });

  it("never yields NaN over 1,000 steps: one note, two notes on one point, a crowded vault", () => {
    const crowd = Array.from({ length: 40 }, (_, i) => entry(`n${i}`, i > 0 ? `[[n${i - 1}]]` : "", ["same"]));
    for (const catalog of [[entry("A")], [entry("A"), entry("B")], crowd]) {
      const sim = seedBrainLayout(buildNoteGraph(catalog), seeded(3));
      if (catalog.length === 2) {
        sim.nodes[1].x = sim.nodes[0].x;
        sim.nodes[1].y = sim.nodes[0].y;
      }
      for (let s = 0; s < 1000; s++) stepForces(sim, s < 180 ? SETTLE_FORCES : DRIFT_FORCES);
      const b = graphBounds(sim.nodes);
      for (const v of [b.minX, b.maxX, b.minY, b.maxY]) expect(Number.isFinite(v)).toBe(true);
    }
  });

  it("settles notes into their own lobes, out of the fissure", () => {
    const catalog = Array.from({ length: 30 }, (_, i) => entry(`n${i}`, "", [i % 2 ? "a" : "abc"]));
    const sim = seedBrainLayout(buildNoteGraph(catalog), seeded(5));
    for (let s = 0; s < 600; s++) stepForces(sim, s < 180 ? SETTLE_FORCES : DRIFT_FORCES);
    for (const n of sim.nodes) expect(n.x * n.hemisphere).toBeGreaterThan(0);
  });

  it("reproduces a recorded run to the last bit, so faster code cannot quietly move the layout", () => {
    const tags = [["a", "b"], ["b", "c"], ["a"], [], ["c", "a", "b"], ["b"]];
    const catalog = tags.map((t, i) => entry(`n${i}`, `[[n${(i + 1) % 6}]] [[n${(i + 3) % 6}]]`, t));
    const sim = seedBrainLayout(buildNoteGraph(catalog), seeded(11));
    for (let s = 0; s < 240; s++) stepForces(sim, s < 180 ? SETTLE_FORCES : DRIFT_FORCES);
    // Recorded from the plain one-loop-per-pass form of the step.
    expect([Array.from(sim.posX), Array.from(sim.posY), Array.from(sim.velX), Array.from(sim.velY)]).toEqual([
      [-86.00321762387539, 72.98527628166102, -13.502336924129537, 12.55400622946209, -13.604715476536853, 50.61703088867466],
      [-25.380516831064597, 5.0019965474312045, -133.46238673952615, -14.179190467911923, 88.98958060713736, -63.317929905550216],
      [-0.04313096031546593, 0.025370897725224495, 0.06873403489589691, -0.05091596022248268, 0.0047912453301250935, 0.015098999254405499],
      [0.011929381638765335, 0.007838881574571133, -0.029799018055200577, 0.07174426317214966, 0.0535564050078392, 0.04729226976633072],
    ]);
  });

  it("the same seed gives the same drift", () => {
    const catalog = Array.from({ length: 10 }, (_, i) => entry(`n${i}`, "", ["t"]));
    const run = () => {
      const sim = seedBrainLayout(buildNoteGraph(catalog), seeded(9));
      for (let s = 0; s < 300; s++) stepForces(sim, DRIFT_FORCES);
      return Array.from(sim.posX);
    };
    expect(run()).toEqual(run());
  });
});

describe("repulsionRange", () => {
  /** The exact bits, so a zero's sign counts too. */
  const bits = (sim: { posX: Float64Array; posY: Float64Array; velX: Float32Array; velY: Float32Array }) => [
    Array.from(new Uint32Array(sim.posX.slice().buffer)),
    Array.from(new Uint32Array(sim.posY.slice().buffer)),
    Array.from(new Uint32Array(sim.velX.slice().buffer)),
    Array.from(new Uint32Array(sim.velY.slice().buffer)),
  ];
  /** Node ranges cut at the given fractions, each run on its own copy of its velocities. */
  function repelByRanges(sim: { posX: Float64Array; posY: Float64Array; velX: Float32Array; velY: Float32Array }, cuts: number[], repulsion: number) {
    const n = sim.posX.length;
    const ends = [0, ...cuts.map((c) => Math.round(c * n)), n];
    for (let r = 0; r + 1 < ends.length; r++) {
      const [from, to] = [ends[r], ends[r + 1]];
      const vx = sim.velX.slice(from, to);
      const vy = sim.velY.slice(from, to);
      repulsionRange(sim.posX, sim.posY, vx, vy, from, from, to, repulsion);
      sim.velX.set(vx, from);
      sim.velY.set(vy, from);
    }
  }
  const crowd = (n: number, seed: number) => {
    const rnd = seeded(seed);
    return Array.from({ length: n }, (_, i) =>
      entry(`n${i}`, `[[n${Math.floor(rnd() * n)}]] [[n${Math.floor(rnd() * n)}]]`, rnd() < 0.5 ? ["a"] : ["a", "b"]),
    );
  };

  it.each([
    ["one note", 1, [0.5], 0],
    ["two notes", 2, [0.5], 0],
    ["two notes on one point", 2, [0.5], 2],
    ["a crowd with stacked notes, in three ranges", 70, [0.2, 0.61], 12],
    ["a crowd, one range per node", 25, Array.from({ length: 24 }, (_, i) => (i + 1) / 25), 5],
    ["a crowd, an empty range and a whole one", 40, [0, 0], 6],
  ])("%s: stepping by ranges keeps every bit of stepping over all pairs", (_, n, cuts, stacked) => {
    const catalog = crowd(n, n);
    const serial = seedBrainLayout(buildNoteGraph(catalog), seeded(21));
    const split = seedBrainLayout(buildNoteGraph(catalog), seeded(21));
    for (const sim of [serial, split])
      for (let k = 1; k <= stacked && k < n; k++) {
        // Several notes on one point, one of them resting at a negative zero.
        sim.posX[k] = sim.posX[0];
        sim.posY[k] = sim.posY[0];
        sim.velX[k] = -0;
      }
    for (let s = 0; s < 2000; s++) {
      const forces = s < 180 ? SETTLE_FORCES : DRIFT_FORCES;
      repulsionPass(serial.posX, serial.posY, serial.velX, serial.velY, forces.repulsion);
      forcesAfterRepulsion(serial, forces);
      repelByRanges(split, cuts, forces.repulsion);
      forcesAfterRepulsion(split, forces);
      if (s % 250 === 0 || s === 1999) expect(bits(split)).toEqual(bits(serial));
    }
  });

  it("a negative zero velocity keeps its sign against a note on the same point, as the pass over all pairs leaves it", () => {
    const X = new Float64Array([3, 3]);
    const Y = new Float64Array([-1, -1]);
    const serial = new Float32Array([0, -0]);
    repulsionPass(X, Y, serial, new Float32Array(2), 400);
    const split = new Float32Array([0, -0]);
    repulsionRange(X, Y, split, new Float32Array(2), 0, 0, 2, 400);
    expect(Object.is(serial[1], -0)).toBe(true);
    expect(Array.from(new Uint32Array(split.buffer))).toEqual(Array.from(new Uint32Array(serial.buffer)));
  });
});
