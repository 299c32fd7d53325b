import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it, vi } from "vitest";
import type { CatalogEntry } from "../vault/catalog";
import { forcesKernelOf } from "./forcesKernel";
import { buildNoteGraph, DRIFT_FORCES, plainPasses, seedBrainLayout, SETTLE_FORCES, type GraphSimulation } from "./graph";
import { LayoutRunner, repulsionHost, repulsionPool, type FrameRequest, type RepulsionHelper, type RepulsionJob, type RepulsionReply } from "./layoutRunner";

// Built by the tests' global setup (tools/build-wasm.mjs), as by the page build.
const kernel = forcesKernelOf(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../generated/wasm/forces.wasm")))!;

function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0), s / 2 ** 32);
}

/** Notes with random links; every note tagged `tag(i)` (a list of tags, or none). */
function vault(n: number, seed: number, tags: (i: number, rnd: () => number) => string[]): CatalogEntry[] {
  const rnd = seeded(seed);
  return Array.from({ length: n }, (_, i) => ({
    path: `/v/n${i}.md`,
    slug: `n${i}`,
    title: `n${i}`,
    tags: tags(i, rnd),
    body: `[[n${Math.floor(rnd() * n)}]] [[n${Math.floor(rnd() * n)}]]`,
  }));
}

type State = Pick<GraphSimulation, "posX" | "posY" | "velX" | "velY">;
/** The exact bits, so a zero's sign counts too. */
const bits = (s: State) => [s.posX, s.posY, s.velX, s.velY].map((a) => Array.from(new Uint32Array(a.slice().buffer)));

/** Two simulations of one vault from one seed, with `stacked` notes moved onto note 0, the last at −0. */
function twins(catalog: CatalogEntry[], stacked = 0): [GraphSimulation, GraphSimulation] {
  const make = () => {
    const sim = seedBrainLayout(buildNoteGraph(catalog), seeded(17));
    for (let k = 1; k <= stacked && k < sim.posX.length; k++) {
      sim.posX[k] = sim.posX[0];
      sim.posY[k] = sim.posY[0];
      sim.velX[k] = -0;
    }
    return sim;
  };
  return [make(), make()];
}

const cases: [string, CatalogEntry[], number][] = [
  ["no notes", [], 0],
  ["one note", vault(1, 1, () => ["a"]), 0],
  ["two notes on one point, one resting at −0", vault(2, 2, () => []), 1],
  ["an odd crowd with stacked notes, two tags of five each", vault(71, 3, (_, r) => [`t${Math.floor(r() * 5)}`, `t${Math.floor(r() * 5)}`]), 4],
  ["every note with the same one tag", vault(60, 4, () => ["shared"]), 3],
  ["notes without tags or links", vault(33, 5, () => []).map((e) => ({ ...e, body: "" })), 0],
];

describe("the force step in WebAssembly", () => {
  it("loads here, and a build without the module falls back to nothing", () => {
    expect(kernel).not.toBeNull();
    expect(forcesKernelOf(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 99]))).toBeNull();
  });

  it.each(cases)("%s: its steps keep every bit of the steps in graph.ts, settling and drifting", (_, catalog, stacked) => {
    const [plain, fast] = twins(catalog, stacked);
    for (let s = 0; s < 400; s++) {
      const forces = s < 180 ? SETTLE_FORCES : DRIFT_FORCES;
      plainPasses.stepForces(plain, forces);
      kernel.stepForces(fast, forces);
      if (s % 100 === 0 || s === 399) expect(bits(fast)).toEqual(bits(plain));
    }
  });

  it.each(cases)("%s: its repulsion alone, over all pairs and by node ranges, keeps every bit", (_, catalog, stacked) => {
    const [plain, fast] = twins(catalog, stacked);
    const n = plain.posX.length;
    // Empty ranges, a range of one node, and ranges that split an odd crowd unevenly.
    const cuts = [0, Math.floor(n / 3), Math.floor(n / 3) + 1, n - 1, n].map((c) => Math.max(0, Math.min(n, c))).sort((a, b) => a - b);
    for (let s = 0; s < 150; s++) {
      const forces = s < 100 ? SETTLE_FORCES : DRIFT_FORCES;
      plainPasses.repulsionPass(plain.posX, plain.posY, plain.velX, plain.velY, forces.repulsion);
      if (s % 2) kernel.repulsionPass(fast.posX, fast.posY, fast.velX, fast.velY, forces.repulsion);
      else
        for (let r = 0; r + 1 < cuts.length; r++) {
          // Each range on its own copy of its velocities, as a helper gets it.
          const [from, to] = [cuts[r], cuts[r + 1]];
          const vx = fast.velX.slice(from, to);
          const vy = fast.velY.slice(from, to);
          kernel.repulsionRange(fast.posX, fast.posY, vx, vy, from, from, to, forces.repulsion);
          fast.velX.set(vx, from);
          fast.velY.set(vy, from);
        }
      plainPasses.forcesAfterRepulsion(plain, forces);
      kernel.forcesAfterRepulsion(fast, forces);
    }
    expect(bits(fast)).toEqual(bits(plain));
  });

  it("folds affinity pairs in list order even when they are not sorted by their first note", () => {
    const [plain, fast] = twins(vault(12, 6, () => []));
    // Runs of one first note, broken and resumed, and a pair whose second note was a first one.
    const pairs = [[3, 5], [3, 7], [1, 3], [3, 4], [4, 4], [0, 11], [5, 3], [5, 6], [2, 9], [2, 10], [9, 2]];
    for (const sim of [plain, fast])
      sim.affinity = {
        count: pairs.length,
        i: Int32Array.from(pairs, (p) => p[0]),
        j: Int32Array.from(pairs, (p) => p[1]),
        strength: Float64Array.from(pairs, (_, k) => 0.3 + k / 20),
      };
    for (let s = 0; s < 200; s++) {
      plainPasses.stepForces(plain, DRIFT_FORCES);
      kernel.stepForces(fast, DRIFT_FORCES);
    }
    expect(bits(fast)).toEqual(bits(plain));
  });

  it("springs worked out ahead keep every bit, and are worked out anew once a note moved or for another simulation", () => {
    const [plain, fast] = twins(vault(60, 11, (i) => (i % 4 ? ["shared"] : ["shared", "odd"])), 3);
    const [other, otherFast] = twins(vault(30, 12, () => ["x"]));
    for (let s = 0; s < 240; s++) {
      const forces = s < 180 ? SETTLE_FORCES : DRIFT_FORCES;
      kernel.prepareAfterRepulsion!(fast, forces);
      plainPasses.repulsionPass(plain.posX, plain.posY, plain.velX, plain.velY, forces.repulsion);
      kernel.repulsionPass(fast.posX, fast.posY, fast.velX, fast.velY, forces.repulsion);
      if (s % 7 === 3)
        // A dragged note put down between the two.
        for (const sim of [plain, fast]) sim.posX[5] += 30;
      if (s % 11 === 4) {
        // Another simulation's step in between.
        kernel.prepareAfterRepulsion!(otherFast, forces);
        plainPasses.stepForces(other, forces);
        kernel.stepForces(otherFast, forces);
      }
      plainPasses.forcesAfterRepulsion(plain, forces);
      kernel.forcesAfterRepulsion(fast, forces);
    }
    expect([bits(fast), bits(otherFast)]).toEqual([bits(plain), bits(other)]);
  });

  it("a vault too large for the module's memory is stepped in graph.ts, with the same bits", () => {
    const wasm = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../generated/wasm/forces.wasm"));
    const fresh = forcesKernelOf(wasm)!;
    // Every note with one tag: some 180,000 affinity pairs, more than the module starts with.
    const [plain, fast] = twins(vault(600, 10, () => ["shared"]));
    const grow = vi.spyOn(WebAssembly.Memory.prototype, "grow").mockImplementation(() => {
      throw new RangeError("out of memory");
    });
    try {
      for (let s = 0; s < 3; s++) {
        plainPasses.stepForces(plain, DRIFT_FORCES);
        fresh.stepForces(fast, DRIFT_FORCES);
      }
      expect(grow).toHaveBeenCalled();
    } finally {
      grow.mockRestore();
    }
    expect(bits(fast)).toEqual(bits(plain));
  });

  it("one kernel serves one simulation after another, each with its own links and pairs", () => {
    const small = twins(vault(20, 7, () => ["x"]));
    const large = twins(vault(45, 8, (i) => [i % 2 ? "x" : "y"]));
    for (let s = 0; s < 60; s++)
      for (const [plain, fast] of [small, large, small]) {
        plainPasses.stepForces(plain, SETTLE_FORCES);
        kernel.stepForces(fast, SETTLE_FORCES);
      }
    expect([bits(small[1]), bits(large[1])]).toEqual([bits(small[0]), bits(large[0])]);
  });

  it("frames with the kernel in the layout thread and in the repulsion helpers end where plain frames do", async () => {
    const helper = (): RepulsionHelper => {
      const h: RepulsionHelper = {
        onmessage: null,
        onerror: null,
        terminate() {},
        postMessage(job: RepulsionJob) {
          const copy = structuredClone(job);
          setTimeout(() => repulsionHost((reply: RepulsionReply) => h.onmessage?.(new MessageEvent("message", { data: reply })), kernel)(copy));
        },
      };
      return h;
    };
    const catalog = vault(90, 9, (i) => [i % 3 ? "a" : "b"]);
    const pool = repulsionPool(helper, 3, 10, kernel);
    const shared = new LayoutRunner(catalog, seeded(6), 0, kernel);
    await shared.settleWith(pool);
    const alone = new LayoutRunner(catalog, seeded(6));
    const drift: FrameRequest = { settle: false, released: [], drag: null, pointer: { x: 0, y: 0 } };
    for (let f = 0; f < 20; f++) {
      await shared.frameWith(pool, drift);
      alone.frame(drift);
    }
    expect(bits(shared.sim)).toEqual(bits(alone.sim));
    pool.close();
  });
});
