/**
 * The note graph and its brain-shaped layout: notes joined by resolved wikilinks, tag affinity
 * between notes, two elliptical lobes either side of a fissure, and the force simulation that
 * settles and then slowly drifts the notes. Pure computation: no files, no drawing, no timers.
 *
 * Positions and velocities live in flat typed arrays so a step allocates nothing; the node
 * records read and write their coordinates through them.
 */
import type { CatalogEntry } from "../vault/catalog";
import { linkTargets } from "../vault/links";

export interface GraphNode {
  id: string;
  slug: string;
  title: string;
  tags: string[];
  dominantTag: string | null;
  degree: number;
}

export interface GraphEdge {
  sourceId: string;
  targetId: string;
}

export interface NoteGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  tagAffinity: (a: GraphNode, b: GraphNode) => number;
}

export interface LayoutNode extends GraphNode {
  x: number;
  y: number;
  hemisphere: -1 | 1;
}

export interface AffinityPair {
  i: number;
  j: number;
  strength: number;
}

/** The affinity pairs as three parallel typed arrays of `count` entries. */
export interface AffinityList {
  count: number;
  i: Int32Array;
  j: Int32Array;
  strength: Float64Array;
}

export function affinityEntries(list: AffinityList): AffinityPair[] {
  return Array.from({ length: list.count }, (_, k) => ({ i: list.i[k], j: list.j[k], strength: list.strength[k] }));
}

export interface GraphSimulation {
  nodes: LayoutNode[];
  posX: Float64Array;
  posY: Float64Array;
  velX: Float32Array;
  velY: Float32Array;
  edgeIdx: { a: number; b: number }[];
  affinity: AffinityList;
  /** The random source of the drift's jitter, uniform in [0, 1). */
  random: () => number;
}

export const BrainShape = Object.freeze({
  lobeCenterX: 160,
  lobeRadiusX: 230,
  lobeRadiusY: 175,
  fissureHalfWidth: 14,
});

export const MAX_REPULSION_PUSH = 220;

export interface ForceParams {
  repulsion: number;
  springK: number;
  springLength: number;
  tagAffinityK: number;
  lobeCenterX: number;
  lobeRadiusX: number;
  lobeRadiusY: number;
  containK: number;
  fissureHalfWidth: number;
  fissureK: number;
  damping: number;
  maxVelocity: number;
  noise: number;
}

const SHARED_FORCES = {
  repulsion: 3200,
  springK: 0.028,
  springLength: 120,
  tagAffinityK: 0.018,
  ...BrainShape,
  containK: 0.08,
  fissureK: 0.12,
};

export const SETTLE_FORCES: ForceParams = Object.freeze({ ...SHARED_FORCES, damping: 0.92, maxVelocity: 3.5, noise: 0 });
export const DRIFT_FORCES: ForceParams = Object.freeze({ ...SHARED_FORCES, damping: 0.965, maxVelocity: 0.45, noise: 0.009 });

const AFFINITY_THRESHOLD = 0.3;

// ------------------------------------------------------------------ the graph

export function lastSegment(slug: string): string {
  return slug.slice(slug.lastIndexOf("/") + 1);
}

export function resolveLinkTarget(
  target: string,
  bySlug: ReadonlyMap<string, CatalogEntry>,
  byLastSegment: ReadonlyMap<string, CatalogEntry>,
): CatalogEntry | null {
  const exact = bySlug.get(target);
  if (exact) return exact;
  const bare = target.replace(/\.md$/i, "");
  return bySlug.get(bare) ?? byLastSegment.get(lastSegment(bare)) ?? null;
}

export function tagJaccard(a: Pick<GraphNode, "tags">, b: Pick<GraphNode, "tags">): number {
  if (a.tags.length === 0 || b.tags.length === 0) return 0;
  let shared = 0;
  for (const t of b.tags) if (a.tags.includes(t)) shared++;
  if (shared === 0) return 0;
  const union = new Set(a.tags);
  for (const t of b.tags) union.add(t);
  return shared / union.size;
}

export function buildNoteGraph(catalog: readonly CatalogEntry[]): NoteGraph {
  const bySlug = new Map<string, CatalogEntry>();
  const byLastSegment = new Map<string, CatalogEntry>();
  for (const entry of catalog) {
    bySlug.set(entry.slug, entry);
    const last = lastSegment(entry.slug);
    if (last !== "" && !byLastSegment.has(last)) byLastSegment.set(last, entry);
  }
  const nodes: GraphNode[] = catalog.map((e) => ({
    id: e.path,
    slug: e.slug,
    title: e.title,
    tags: e.tags,
    dominantTag: e.tags[0] ?? null,
    degree: 0,
  }));
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const edges: GraphEdge[] = [];
  const seen = new Set<string>();
  for (const entry of catalog) {
    for (const target of linkTargets(entry.body)) {
      const hit = resolveLinkTarget(target, bySlug, byLastSegment);
      if (!hit || hit.path === entry.path) continue;
      const key = entry.path < hit.path ? `${entry.path}\0${hit.path}` : `${hit.path}\0${entry.path}`;
      if (seen.has(key)) continue;
      seen.add(key);
      edges.push({ sourceId: entry.path, targetId: hit.path });
      byId.get(entry.path)!.degree++;
      byId.get(hit.path)!.degree++;
    }
  }
  return { nodes, edges, tagAffinity: tagJaccard };
}

// ------------------------------------------------------------------ seeding

/** 32-bit FNV-1a over UTF-16 code units. */
export function fnv1a32(key: string): number {
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) {
    h ^= key.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function hemisphereOf(key: string): -1 | 1 {
  return fnv1a32(key) % 2 === 0 ? -1 : 1;
}

/**
 * Pairs i < j with tag affinity of at least 0.3, in the order of a loop over all pairs (i, then
 * j, ascending). Only notes sharing a tag can reach it, so candidates come from a tag index, and
 * the affinity is counted without allocating.
 */
export function affinityPairs(nodes: readonly GraphNode[]): AffinityList {
  const n = nodes.length;
  const distinct = nodes.map((node) => [...new Set(node.tags)]);
  const byTag = new Map<string, number[]>();
  distinct.forEach((tags, k) => {
    for (const t of tags) {
      let list = byTag.get(t);
      if (!list) byTag.set(t, (list = []));
      list.push(k);
    }
  });
  let cap = 1024;
  let I = new Int32Array(cap);
  let J = new Int32Array(cap);
  let S = new Float64Array(cap);
  let count = 0;
  const mark = new Int32Array(n).fill(-1);
  const candidates: number[] = [];
  for (let i = 0; i < n; i++) {
    const a = nodes[i].tags;
    if (a.length === 0) continue;
    candidates.length = 0;
    for (const t of distinct[i]) {
      for (const j of byTag.get(t)!) {
        if (j <= i || mark[j] === i) continue;
        mark[j] = i;
        candidates.push(j);
      }
    }
    candidates.sort((x, y) => x - y);
    const aDistinct = distinct[i].length;
    for (const j of candidates) {
      const b = nodes[j].tags;
      let shared = 0;
      for (let k = 0; k < b.length; k++) if (a.includes(b[k])) shared++;
      let union = aDistinct;
      const bd = distinct[j];
      for (let k = 0; k < bd.length; k++) if (!a.includes(bd[k])) union++;
      const strength = shared / union;
      if (strength < AFFINITY_THRESHOLD) continue;
      if (count === cap) {
        cap *= 2;
        const grow = <T extends Int32Array | Float64Array>(old: T, fresh: T) => (fresh.set(old), fresh);
        I = grow(I, new Int32Array(cap));
        J = grow(J, new Int32Array(cap));
        S = grow(S, new Float64Array(cap));
      }
      I[count] = i;
      J[count] = j;
      S[count] = strength;
      count++;
    }
  }
  return { count, i: I.subarray(0, count), j: J.subarray(0, count), strength: S.subarray(0, count) };
}

export function seedBrainLayout(graph: NoteGraph, random: () => number = Math.random): GraphSimulation {
  const n = graph.nodes.length;
  const count = Math.max(1, n);
  const posX = new Float64Array(n);
  const posY = new Float64Array(n);
  const sides = new Map<string, -1 | 1>();
  const nodes: LayoutNode[] = graph.nodes.map((node, p) => {
    const key = node.dominantTag ?? node.id;
    let side = sides.get(key);
    if (side === undefined) sides.set(key, (side = hemisphereOf(key)));
    const r = Math.sqrt((p + 1) / count);
    const theta = p * 2.39996;
    posX[p] = side * BrainShape.lobeCenterX + r * BrainShape.lobeRadiusX * 0.8 * Math.cos(theta);
    posY[p] = r * BrainShape.lobeRadiusY * 0.8 * Math.sin(theta);
    return layoutNode(node, side, p, posX, posY);
  });
  const index = new Map(graph.nodes.map((node, i) => [node.id, i]));
  const edgeIdx: { a: number; b: number }[] = [];
  for (const e of graph.edges) {
    const a = index.get(e.sourceId);
    const b = index.get(e.targetId);
    if (a !== undefined && b !== undefined) edgeIdx.push({ a, b });
  }
  return {
    nodes,
    posX,
    posY,
    velX: new Float32Array(n),
    velY: new Float32Array(n),
    edgeIdx,
    affinity: affinityPairs(graph.nodes),
    random,
  };
}

function layoutNode(node: GraphNode, hemisphere: -1 | 1, k: number, posX: Float64Array, posY: Float64Array): LayoutNode {
  return Object.defineProperties(
    { ...node, hemisphere } as LayoutNode,
    {
      x: { get: () => posX[k], set: (v: number) => void (posX[k] = v), enumerable: true },
      y: { get: () => posY[k], set: (v: number) => void (posY[k] = v), enumerable: true },
    },
  );
}

// ------------------------------------------------------------------ one step

/**
 * A step's passes. The functions below are the reference; a faster form (forcesKernel.ts) must
 * leave exactly the same bits.
 */
export interface ForcePasses {
  stepForces(sim: GraphSimulation, P: ForceParams): void;
  forcesAfterRepulsion(sim: GraphSimulation, P: ForceParams): void;
  repulsionPass(X: Float64Array, Y: Float64Array, VX: Float32Array, VY: Float32Array, repulsion: number): void;
  repulsionRange(X: Float64Array, Y: Float64Array, VX: Float32Array, VY: Float32Array, offset: number, from: number, to: number, repulsion: number): void;
  /**
   * Works out ahead what `forcesAfterRepulsion` needs of the positions alone, while the repulsion
   * runs elsewhere; optional, and no change to any result.
   */
  prepareAfterRepulsion?(sim: GraphSimulation, P: ForceParams): void;
}

export function stepForces(sim: GraphSimulation, P: ForceParams): void {
  const { posX: X, posY: Y, velX: VX, velY: VY } = sim;
  // Each pass is its own small function: JavaScriptCore optimises a short hot loop far better
  // than the same loop inside one long function.
  repulsionPass(X, Y, VX, VY, P.repulsion);
  forcesAfterRepulsion(sim, P);
}

/** The rest of a step once the repulsion is in the velocities. */
export function forcesAfterRepulsion(sim: GraphSimulation, P: ForceParams): void {
  const { posX: X, posY: Y, velX: VX, velY: VY } = sim;
  linkSpringPass(sim.edgeIdx, X, Y, VX, VY, P.springK, P.springLength);
  const { count, i, j, strength } = sim.affinity;
  tagSpringPass(count, i, j, strength, X, Y, VX, VY, P.tagAffinityK, 1.3 * P.springLength);
  nodePass(sim, P);
}

/** Repulsion over every pair. */
export function repulsionPass(X: Float64Array, Y: Float64Array, VX: Float32Array, VY: Float32Array, repulsion: number): void {
  const n = X.length;
  for (let i = 0; i < n; i++) {
    const xi = X[i];
    const yi = Y[i];
    for (let j = i + 1; j < n; j++) {
      const dx = xi - X[j];
      const dy = yi - Y[j];
      const d2 = dx * dx + dy * dy + 0.01;
      const d = Math.sqrt(d2);
      const f = Math.min(repulsion / d2, MAX_REPULSION_PUSH);
      const fx = (dx / d) * f;
      const fy = (dy / d) * f;
      VX[i] += fx;
      VY[i] += fy;
      VX[j] -= fx;
      VY[j] -= fy;
    }
  }
}

/**
 * The repulsion for the nodes from..to-1 alone, bit for bit what the pass over all pairs leaves
 * in their velocities: a node's velocity takes its pairs' pushes one rounding at a time, first
 * from every lower node (subtracted, as the pass does), then to every higher one, and no other
 * node's sums touch it. So ranges can run apart, at twice the pairs in all. `VX[k - offset]`
 * holds node k's velocity.
 */
export function repulsionRange(
  X: Float64Array,
  Y: Float64Array,
  VX: Float32Array,
  VY: Float32Array,
  offset: number,
  from: number,
  to: number,
  repulsion: number,
): void {
  for (let k = from; k < to; k++) {
    const v = pushesFromLower(X, Y, k, VX[k - offset], VY[k - offset], repulsion);
    pushesToHigher(X, Y, k, v, VX, VY, k - offset, repulsion);
  }
}

// Two numbers out of one call without an allocation per node.
const folded = new Float64Array(2);

function pushesFromLower(X: Float64Array, Y: Float64Array, k: number, vx: number, vy: number, repulsion: number): Float64Array {
  const xk = X[k];
  const yk = Y[k];
  for (let i = 0; i < k; i++) {
    const dx = X[i] - xk;
    const dy = Y[i] - yk;
    const d2 = dx * dx + dy * dy + 0.01;
    const d = Math.sqrt(d2);
    const f = Math.min(repulsion / d2, MAX_REPULSION_PUSH);
    vx = Math.fround(vx - (dx / d) * f);
    vy = Math.fround(vy - (dy / d) * f);
  }
  folded[0] = vx;
  folded[1] = vy;
  return folded;
}

function pushesToHigher(
  X: Float64Array,
  Y: Float64Array,
  k: number,
  v: Float64Array,
  VX: Float32Array,
  VY: Float32Array,
  slot: number,
  repulsion: number,
): void {
  const n = X.length;
  const xk = X[k];
  const yk = Y[k];
  let vx = v[0];
  let vy = v[1];
  for (let j = k + 1; j < n; j++) {
    const dx = xk - X[j];
    const dy = yk - Y[j];
    const d2 = dx * dx + dy * dy + 0.01;
    const d = Math.sqrt(d2);
    const f = Math.min(repulsion / d2, MAX_REPULSION_PUSH);
    vx = Math.fround(vx + (dx / d) * f);
    vy = Math.fround(vy + (dy / d) * f);
  }
  VX[slot] = vx;
  VY[slot] = vy;
}

function linkSpringPass(
  edges: readonly { a: number; b: number }[],
  X: Float64Array,
  Y: Float64Array,
  VX: Float32Array,
  VY: Float32Array,
  springK: number,
  springLength: number,
): void {
  for (let e = 0; e < edges.length; e++) {
    const { a, b } = edges[e];
    const dx = X[b] - X[a];
    const dy = Y[b] - Y[a];
    const d = Math.sqrt(dx * dx + dy * dy) + 0.01;
    const f = springK * (d - springLength);
    VX[a] += (dx / d) * f;
    VY[a] += (dy / d) * f;
    VX[b] -= (dx / d) * f;
    VY[b] -= (dy / d) * f;
  }
}

function tagSpringPass(
  count: number,
  AI: Int32Array,
  AJ: Int32Array,
  AS: Float64Array,
  X: Float64Array,
  Y: Float64Array,
  VX: Float32Array,
  VY: Float32Array,
  tagAffinityK: number,
  tagRest: number,
): void {
  for (let p = 0; p < count; p++) {
    const i = AI[p];
    const j = AJ[p];
    const strength = AS[p];
    const dx = X[j] - X[i];
    const dy = Y[j] - Y[i];
    const d = Math.sqrt(dx * dx + dy * dy) + 0.01;
    const f = tagAffinityK * strength * (d - tagRest);
    VX[i] += (dx / d) * f;
    VY[i] += (dy / d) * f;
    VX[j] -= (dx / d) * f;
    VY[j] -= (dy / d) * f;
  }
}

/** Per node: containment, fissure, noise, damping, speed limit, move. */
function nodePass(sim: GraphSimulation, P: ForceParams): void {
  const { posX: X, posY: Y, velX: VX, velY: VY } = sim;
  const n = X.length;
  const rx2 = P.lobeRadiusX * P.lobeRadiusX;
  const ry2 = P.lobeRadiusY * P.lobeRadiusY;
  for (let k = 0; k < n; k++) {
    const h = sim.nodes[k].hemisphere;
    const x = X[k];
    const y = Y[k];
    const ex = x - h * P.lobeCenterX;
    const ey = y;
    const s = (ex * ex) / rx2 + (ey * ey) / ry2;
    if (s > 1) {
      const excess = Math.sqrt(s) - 1;
      const nx = -ex / rx2;
      const ny = -ey / ry2;
      const L = Math.sqrt(nx * nx + ny * ny) + 0.000001;
      const push = excess * P.containK * 60;
      VX[k] += (nx / L) * push;
      VY[k] += (ny / L) * push;
    }
    if (x * h < P.fissureHalfWidth) VX[k] += h * (P.fissureHalfWidth - x * h) * P.fissureK;
    if (P.noise > 0) {
      VX[k] += (sim.random() - 0.5) * P.noise;
      VY[k] += (sim.random() - 0.5) * P.noise;
    }
    VX[k] *= P.damping;
    VY[k] *= P.damping;
    const vx = VX[k];
    const vy = VY[k];
    const speed = Math.sqrt(vx * vx + vy * vy);
    if (speed > P.maxVelocity) {
      const scale = P.maxVelocity / speed;
      VX[k] = vx * scale;
      VY[k] = vy * scale;
    }
    X[k] = x + VX[k];
    Y[k] = y + VY[k];
  }
}

export const plainPasses: ForcePasses = Object.freeze({ stepForces, forcesAfterRepulsion, repulsionPass, repulsionRange });

export interface GraphBounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

export function graphBounds(nodes: readonly Pick<LayoutNode, "x" | "y">[]): GraphBounds {
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const { x, y } of nodes) {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  return { minX, maxX, minY, maxY };
}
