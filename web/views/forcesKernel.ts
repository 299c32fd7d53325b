/**
 * The force step in WebAssembly (kernels/forces.c): the same arithmetic in the same order as the
 * passes in graph.ts, so it leaves the same bits; the repulsion runs 1.3 (over all pairs) to 1.8
 * (by node ranges) times as fast in JavaScriptCore, its pair pushes two at a time in 128-bit lanes. The arrays are copied into the module's memory and back on each
 * call; what a simulation never changes (links, affinity pairs, hemispheres) is copied once.
 */
import { plainPasses, type ForceParams, type ForcePasses, type GraphSimulation } from "./graph";

interface Exports {
  memory: WebAssembly.Memory;
  heap_base(): number;
  repel_all(X: number, Y: number, VX: number, VY: number, n: number, rep: number, CX: number, CY: number): void;
  repel_range(X: number, Y: number, VX: number, VY: number, n: number, from: number, to: number, rep: number): void;
  link_springs(E: number, m: number, X: number, Y: number, VX: number, VY: number, springK: number, springLength: number): void;
  tag_springs(I: number, J: number, S: number, count: number, X: number, Y: number, VX: number, VY: number, tagK: number, rest: number): void;
  tag_terms(I: number, J: number, S: number, p0: number, m: number, X: number, Y: number, T: number, tagK: number, rest: number): void;
  tag_fold(I: number, J: number, p0: number, m: number, VX: number, VY: number, T: number): void;
  node_pass(H: number, X: number, Y: number, VX: number, VY: number, n: number, P: number, RND: number): void;
}

/** The passes of graph.ts, run in the module. */
export type ForcesKernel = ForcePasses;

/**
 * The module compiled and started from its bytes (small enough to compile at once); null where
 * WebAssembly or its SIMD is missing, or the bytes are not the module.
 */
export function forcesKernelOf(bytes: BufferSource): ForcesKernel | null {
  if (typeof WebAssembly === "undefined") return null;
  try {
    const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes));
    return forcesKernel(instance.exports as unknown as Exports);
  } catch {
    return null;
  }
}

/** The module as the page build ships it, fetched and started; null where that fails. */
export async function fetchForcesKernel(): Promise<ForcesKernel | null> {
  try {
    const response = await fetch(new URL("../generated/wasm/forces.wasm", import.meta.url));
    return response.ok ? forcesKernelOf(await response.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

const WASM_PAGE = 65536;
/**
 * Up to this many affinity pairs their pushes are worked out ahead and kept, 16 bytes a pair;
 * beyond it they no longer stay in the cache until the fold, and working them out would keep the
 * helpers waiting for their next ranges longer than it saves.
 */
const AHEAD_MAX_PAIRS = 400_000;

function forcesKernel(wasm: Exports): ForcesKernel {
  const base = (wasm.heap_base() + 15) & ~15;
  // What one simulation keeps: where its fixed arrays are, and where the step's arrays start.
  // T, the tag springs' pushes worked out ahead, has its room once they first are (−1 before).
  let fixed: { edges: object; affinity: object; nodes: object; n: number; H: number; E: number; m: number; I: number; J: number; S: number; T: number; end: number } | null = null;
  // The positions and forces the pushes in T were worked out for.
  let ahead: { sim: GraphSimulation; X: Float64Array; Y: Float64Array; tagK: number; rest: number } | null = null;

  const ensure = (end: number) => {
    const have = wasm.memory.buffer.byteLength;
    if (end > have) wasm.memory.grow(Math.ceil((end - have) / WASM_PAGE));
  };
  const align = (at: number) => (at + 15) & ~15;
  const f64 = (at: number, length: number) => new Float64Array(wasm.memory.buffer, at, length);
  const f32 = (at: number, length: number) => new Float32Array(wasm.memory.buffer, at, length);
  const i32 = (at: number, length: number) => new Int32Array(wasm.memory.buffer, at, length);

  /** Places the positions and velocities at `at`: X, Y, VX, VY. */
  const place = (at: number, X: Float64Array, Y: Float64Array, VX: Float32Array, VY: Float32Array) => {
    const n = X.length;
    const v = VX.length;
    const x = align(at);
    const y = align(x + 8 * n);
    const vx = align(y + 8 * n);
    const vy = align(vx + 4 * v);
    // Room for the serial pass's two rows of pushes on the later columns.
    const cx = align(vy + 4 * v);
    const cy = align(cx + 16 * n);
    const end = align(cy + 16 * n);
    ensure(end);
    f64(x, n).set(X);
    f64(y, n).set(Y);
    f32(vx, v).set(VX);
    f32(vy, v).set(VY);
    return { x, y, vx, vy, cx, cy, end };
  };

  const fixedOf = (sim: GraphSimulation) => {
    const n = sim.posX.length;
    if (fixed && fixed.edges === sim.edgeIdx && fixed.affinity === sim.affinity && fixed.nodes === sim.nodes && fixed.n === n) return fixed;
    const m = sim.edgeIdx.length;
    const c = sim.affinity.count;
    const H = base;
    const E = align(H + 8 * n);
    const I = align(E + 8 * m);
    const J = align(I + 4 * c);
    const S = align(J + 4 * c);
    const end = align(S + 8 * c);
    ensure(end);
    const h = f64(H, n);
    for (let k = 0; k < n; k++) h[k] = sim.nodes[k].hemisphere;
    const e = i32(E, 2 * m);
    for (let k = 0; k < m; k++) {
      e[2 * k] = sim.edgeIdx[k].a;
      e[2 * k + 1] = sim.edgeIdx[k].b;
    }
    i32(I, c).set(sim.affinity.i.subarray(0, c));
    i32(J, c).set(sim.affinity.j.subarray(0, c));
    f64(S, c).set(sim.affinity.strength.subarray(0, c));
    fixed = { edges: sim.edgeIdx, affinity: sim.affinity, nodes: sim.nodes, n, H, E, m, I, J, S, T: -1, end };
    ahead = null;
    return fixed;
  };

  const back = (at: { x: number; y: number; vx: number; vy: number }, sim: Pick<GraphSimulation, "posX" | "posY" | "velX" | "velY">) => {
    const n = sim.posX.length;
    sim.posX.set(f64(at.x, n));
    sim.posY.set(f64(at.y, n));
    sim.velX.set(f32(at.vx, sim.velX.length));
    sim.velY.set(f32(at.vy, sim.velY.length));
  };

  const aheadFits = (sim: GraphSimulation, tagK: number, rest: number) => {
    if (!ahead || ahead.sim !== sim || ahead.tagK !== tagK || ahead.rest !== rest) return false;
    const { posX, posY } = sim;
    // Object.is: a zero that changed its sign changes the sign of a zero push.
    for (let k = 0; k < posX.length; k++) if (!Object.is(posX[k], ahead.X[k]) || !Object.is(posY[k], ahead.Y[k])) return false;
    return true;
  };

  /** The passes after the repulsion, on arrays already placed. */
  const rest = (sim: GraphSimulation, P: ForceParams, f: NonNullable<typeof fixed>, at: ReturnType<typeof place>) => {
    const n = sim.posX.length;
    wasm.link_springs(f.E, f.m, at.x, at.y, at.vx, at.vy, P.springK, P.springLength);
    const tagRest = 1.3 * P.springLength;
    const count = sim.affinity.count;
    if (aheadFits(sim, P.tagAffinityK, tagRest)) wasm.tag_fold(f.I, f.J, 0, count, at.vx, at.vy, f.T);
    else wasm.tag_springs(f.I, f.J, f.S, count, at.x, at.y, at.vx, at.vy, P.tagAffinityK, tagRest);
    ahead = null;
    const params = at.end;
    const rnd = align(params + 8 * 9);
    ensure(align(rnd + 16 * n));
    f64(params, 9).set([P.lobeCenterX, P.lobeRadiusX, P.lobeRadiusY, P.containK, P.fissureHalfWidth, P.fissureK, P.damping, P.maxVelocity, P.noise]);
    if (P.noise > 0) {
      // The draws in the order the pass in graph.ts makes them: x then y, node by node.
      const draws = f64(rnd, 2 * n);
      for (let k = 0; k < 2 * n; k++) draws[k] = sim.random();
    }
    wasm.node_pass(f.H, at.x, at.y, at.vx, at.vy, n, params, rnd);
  };

  const fast: ForcePasses = {
    repulsionPass(X, Y, VX, VY, repulsion) {
      const at = place(fixed?.end ?? base, X, Y, VX, VY);
      wasm.repel_all(at.x, at.y, at.vx, at.vy, X.length, repulsion, at.cx, at.cy);
      VX.set(f32(at.vx, VX.length));
      VY.set(f32(at.vy, VY.length));
    },
    repulsionRange(X, Y, VX, VY, offset, from, to, repulsion) {
      if (to <= from) return;
      // The module takes the range's velocities from slot 0.
      const at = place(fixed?.end ?? base, X, Y, VX.subarray(from - offset, to - offset), VY.subarray(from - offset, to - offset));
      wasm.repel_range(at.x, at.y, at.vx, at.vy, X.length, from, to, repulsion);
      VX.set(f32(at.vx, to - from), from - offset);
      VY.set(f32(at.vy, to - from), from - offset);
    },
    stepForces(sim, P) {
      const f = fixedOf(sim);
      const at = place(f.end, sim.posX, sim.posY, sim.velX, sim.velY);
      wasm.repel_all(at.x, at.y, at.vx, at.vy, sim.posX.length, P.repulsion, at.cx, at.cy);
      rest(sim, P, f, at);
      back(at, sim);
    },
    forcesAfterRepulsion(sim, P) {
      const f = fixedOf(sim);
      const at = place(f.end, sim.posX, sim.posY, sim.velX, sim.velY);
      rest(sim, P, f, at);
      back(at, sim);
    },
    prepareAfterRepulsion(sim, P) {
      const count = sim.affinity.count;
      if (count > AHEAD_MAX_PAIRS) return;
      const f = fixedOf(sim);
      if (f.T < 0) {
        ensure(align(f.end + 16 * count));
        f.T = f.end;
        f.end = align(f.T + 16 * count);
      }
      const at = place(f.end, sim.posX, sim.posY, sim.velX, sim.velY);
      const tagRest = 1.3 * P.springLength;
      wasm.tag_terms(f.I, f.J, f.S, 0, count, at.x, at.y, f.T, P.tagAffinityK, tagRest);
      ahead = { sim, X: sim.posX.slice(), Y: sim.posY.slice(), tagK: P.tagAffinityK, rest: tagRest };
    },
  };
  // Where the module's memory cannot grow to a vault's arrays (it stops at 4 GB, and before that
  // at what the engine grants), the step runs in graph.ts: the arrays are only written at the
  // end, so a failed call leaves them as they were.
  return {
    repulsionPass: (...a) => guarded(() => fast.repulsionPass(...a), () => plainPasses.repulsionPass(...a)),
    repulsionRange: (...a) => guarded(() => fast.repulsionRange(...a), () => plainPasses.repulsionRange(...a)),
    stepForces: (...a) => guarded(() => fast.stepForces(...a), () => plainPasses.stepForces(...a)),
    forcesAfterRepulsion: (...a) => guarded(() => fast.forcesAfterRepulsion(...a), () => plainPasses.forcesAfterRepulsion(...a)),
    prepareAfterRepulsion: (...a) => guarded(() => fast.prepareAfterRepulsion!(...a), () => {}),
  };
}

function guarded(fast: () => void, plain: () => void): void {
  try {
    fast();
  } catch {
    plain();
  }
}
