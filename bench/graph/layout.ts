// Layout benchmark: seeding and stepping the brain layout on generated vaults, the passes of
// graph.ts and the same in WebAssembly (built first: node tools/build-wasm.mjs).
//   npx vite-node bench/graph/layout.ts
import { readFileSync } from "node:fs";
import { buildNoteGraph, repulsionPass, repulsionRange, seedBrainLayout, SETTLE_FORCES, stepForces } from "../../web/views/graph";
import { forcesKernelOf } from "../../web/views/forcesKernel";
import type { CatalogEntry } from "../../web/vault/catalog";
import { buildKernels } from "../../tools/build-wasm.mjs";

const kernel = forcesKernelOf(readFileSync(buildKernels().find((path) => path.endsWith("/forces.wasm"))!))!;

function seeded(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0), s / 2 ** 32);
}

function catalog(n: number, oneTag: boolean): CatalogEntry[] {
  const rnd = seeded(n);
  const tags = Array.from({ length: 40 }, (_, i) => `tag-${i}`);
  return Array.from({ length: n }, (_, i) => {
    const own = oneTag ? ["shared"] : [tags[Math.floor(rnd() * 40)], tags[Math.floor(rnd() * 40)]];
    const links = Array.from({ length: 3 }, () => `[[note-${Math.floor(rnd() * n)}]]`).join(" ");
    return { path: `/v/note-${i}.md`, slug: `note-${i}`, title: `Note ${i}`, tags: own, body: `Text ${links}` };
  });
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

console.log("| vault | build graph | seed | seed heap | one step (median) | the same in WebAssembly | affinity pairs |");
console.log("|---|---|---|---|---|---|---|");
for (const [n, oneTag] of [
  [500, false],
  [2000, false],
  [5000, false],
  [2000, true],
] as const) {
  const cat = catalog(n, oneTag);
  let t = performance.now();
  const graph = buildNoteGraph(cat);
  const buildMs = performance.now() - t;
  globalThis.gc?.();
  const heap0 = process.memoryUsage().heapUsed;
  t = performance.now();
  const sim = seedBrainLayout(graph, seeded(1));
  const seedMs = performance.now() - t;
  const heapMb = (process.memoryUsage().heapUsed - heap0) / 2 ** 20;
  const steps: number[] = [];
  const wasmSteps: number[] = [];
  for (let s = 0; s < 15; s++) {
    t = performance.now();
    stepForces(sim, SETTLE_FORCES);
    steps.push(performance.now() - t);
    t = performance.now();
    kernel.stepForces(sim, SETTLE_FORCES);
    wasmSteps.push(performance.now() - t);
  }
  console.log(
    `| ${n}${oneTag ? ", one shared tag" : ""} | ${buildMs.toFixed(1)} ms | ${seedMs.toFixed(1)} ms | ${heapMb.toFixed(1)} MB | ${median(steps).toFixed(2)} ms | ${median(wasmSteps).toFixed(2)} ms | ${sim.affinity.count} |`,
  );
}

// The repulsion alone: the pass over all pairs, and the same result by node ranges (each pair
// from both sides), all ranges on this one thread; a quarter of it is one of four threads' share.
console.log("");
console.log("| vault | repulsion over all pairs | by node ranges, all of them | one quarter of the ranges | WebAssembly: all pairs | WebAssembly: one quarter |");
console.log("|---|---|---|---|---|---|");
for (const n of [500, 1000, 2000, 5000]) {
  const sim = seedBrainLayout(buildNoteGraph(catalog(n, false)), seeded(1));
  const { posX: X, posY: Y, velX: VX, velY: VY } = sim;
  const time = (run: () => void) => {
    const runs: number[] = [];
    for (let r = 0; r < 9; r++) {
      const t = performance.now();
      run();
      runs.push(performance.now() - t);
    }
    return median(runs).toFixed(2);
  };
  const all = time(() => repulsionPass(X, Y, VX, VY, SETTLE_FORCES.repulsion));
  const ranges = time(() => repulsionRange(X, Y, VX, VY, 0, 0, n, SETTLE_FORCES.repulsion));
  const quarter = time(() => repulsionRange(X, Y, VX, VY, 0, 0, n >> 2, SETTLE_FORCES.repulsion));
  const wasmAll = time(() => kernel.repulsionPass(X, Y, VX, VY, SETTLE_FORCES.repulsion));
  const wasmQuarter = time(() => kernel.repulsionRange(X, Y, VX, VY, 0, 0, n >> 2, SETTLE_FORCES.repulsion));
  console.log(`| ${n} | ${all} ms | ${ranges} ms | ${quarter} ms | ${wasmAll} ms | ${wasmQuarter} ms |`);
}
