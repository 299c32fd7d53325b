// Link mask benchmark: rasterising the settled 2,000-note vault's links into a view-sized mask.
//   npx vite-node bench/graph/masks.ts            (V8)
import { buildNoteGraph, seedBrainLayout, SETTLE_FORCES, stepForces } from "../../web/views/graph";
import { curveSide, fitTransform } from "../../web/views/constellationScene";
import { bandCuts, rasterizeLinks, scratchSize, WORK_ROWS, type LinkList, type MaskFrame } from "../../web/views/linkRaster";
import type { CatalogEntry } from "../../web/vault/catalog";

function seeded(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0), s / 2 ** 32);
}

function catalog(n: number): CatalogEntry[] {
  const rnd = seeded(n);
  const tags = Array.from({ length: 40 }, (_, i) => `tag-${i}`);
  return Array.from({ length: n }, (_, i) => {
    const own = [tags[Math.floor(rnd() * 40)], tags[Math.floor(rnd() * 40)]];
    const links = Array.from({ length: 3 }, () => `[[note-${Math.floor(rnd() * n)}]]`).join(" ");
    return { path: `/v/note-${i}.md`, slug: `note-${i}`, title: `Note ${i}`, tags: own, body: `Text ${links}` };
  });
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const W = 1232;
const H = 800;
console.log("| notes | links | empty mask | all links | first band | second band | rows |");
console.log("|---|---|---|---|---|---|---|");
for (const n of [500, 2000, 5000]) {
  const sim = seedBrainLayout(buildNoteGraph(catalog(n)), seeded(1));
  for (let s = 0; s < 60; s++) stepForces(sim, SETTLE_FORCES);
  const m = sim.edgeIdx.length;
  const all: LinkList = {
    a: Int32Array.from(sim.edgeIdx, (e) => e.a),
    b: Int32Array.from(sim.edgeIdx, (e) => e.b),
    side: Int8Array.from(sim.edgeIdx, (e) => curveSide(sim.nodes[e.a], sim.nodes[e.b])),
  };
  const nodes = sim.nodes.map((node, i) => ({ ...node, x: sim.posX[i], y: sim.posY[i] }));
  const frame: MaskFrame = {
    posX: sim.posX,
    posY: sim.posY,
    transform: fitTransform(nodes, W, H),
    dpr: 1,
    width: W,
    height: H,
    widthPx: 1.2,
    opacity: 0.22,
  };
  const out = new Uint8Array(W * H);
  const scratch = new Float32Array(scratchSize(W, H, frame.widthPx, frame.dpr));
  const time = (links: LinkList, rowFrom = 0, rowTo = H) => {
    const runs: number[] = [];
    for (let r = 0; r < 25; r++) {
      const t = performance.now();
      rasterizeLinks(links, { ...frame, rowFrom, rowTo }, out, scratch);
      runs.push(performance.now() - t);
    }
    return median(runs).toFixed(2) + " ms";
  };
  // The two mask workers' bands, cut by where the work of a frame lay.
  const work = new Float64Array(Math.ceil(H / WORK_ROWS));
  rasterizeLinks(all, frame, out, scratch, work);
  const cuts = bandCuts(H, W, 2, work);
  const none: LinkList = { a: new Int32Array(0), b: new Int32Array(0), side: new Int8Array(0) };
  console.log(
    `| ${n} | ${m} | ${time(none)} | ${time(all)} | ${time(all, cuts[0], cuts[1])} | ${time(all, cuts[1], cuts[2])} | ${cuts.join("–")} |`,
  );
}
