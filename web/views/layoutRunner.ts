/**
 * The Constellation's simulation between frames: the settle steps at load, then per frame two
 * steps and the pointer's intervention (a dragged node pinned to it, or nodes pushed away).
 * No DOM: the view runs it in a worker, so the steps of the next frame overlap the drawing of
 * this one, or in place where no worker can be started.
 */
import type { CatalogEntry } from "../vault/catalog";
import {
  buildNoteGraph,
  DRIFT_FORCES,
  plainPasses,
  seedBrainLayout,
  SETTLE_FORCES,
  type ForceParams,
  type ForcePasses,
  type GraphSimulation,
} from "./graph";
import { INITIAL_SETTLE_STEPS, repelFromPointer } from "./constellationScene";

export interface FrameRequest {
  settle: boolean;
  /** Nodes let go since the last frame: they rejoin the simulation at rest. */
  released: number[];
  drag: { index: number; x: number; y: number } | null;
  /** The pointer in graph units while it is over the view. */
  pointer: { x: number; y: number } | null;
  /**
   * The hovered node and where it is on screen: it holds still there, so a click lands on it
   * however fast the frames come and however many ticks were on their way to the screen.
   */
  held?: { index: number; x: number; y: number } | null;
}

export interface Positions {
  posX: Float64Array;
  posY: Float64Array;
}

export class LayoutRunner {
  readonly sim: GraphSimulation;

  /**
   * Seeds the layout and runs `settleSteps` steps in place (none when a pool runs them), with
   * `passes` (the same bits whichever form runs them).
   */
  constructor(
    catalog: readonly CatalogEntry[],
    random: () => number = Math.random,
    settleSteps = INITIAL_SETTLE_STEPS,
    private readonly passes: ForcePasses = plainPasses,
  ) {
    this.sim = seedBrainLayout(buildNoteGraph([...catalog]), random);
    for (let s = 0; s < settleSteps; s++) passes.stepForces(this.sim, SETTLE_FORCES);
  }

  async settleWith(pool: RepulsionPool): Promise<void> {
    for (let s = 0; s < INITIAL_SETTLE_STEPS; s++) await this.stepWith(pool, SETTLE_FORCES);
  }

  frame(req: FrameRequest): void {
    const forces = this.before(req);
    this.passes.stepForces(this.sim, forces);
    this.passes.stepForces(this.sim, forces);
    this.after(req);
  }

  /** The same frame with the repulsion shared out to the pool's workers. */
  async frameWith(pool: RepulsionPool, req: FrameRequest): Promise<void> {
    const forces = this.before(req);
    await this.stepWith(pool, forces);
    await this.stepWith(pool, forces);
    this.after(req);
  }

  private async stepWith(pool: RepulsionPool, forces: ForceParams): Promise<void> {
    const repelled = pool.repel(this.sim, forces.repulsion);
    // While the helpers work on the repulsion: the springs' pushes, which need only the positions.
    this.passes.prepareAfterRepulsion?.(this.sim, forces);
    await repelled;
    this.passes.forcesAfterRepulsion(this.sim, forces);
  }

  private before(req: FrameRequest): ForceParams {
    const { sim } = this;
    for (const k of req.released) {
      sim.velX[k] = 0;
      sim.velY[k] = 0;
    }
    const forces = req.settle ? SETTLE_FORCES : DRIFT_FORCES;
    const held = req.drag ? null : (req.held ?? null);
    if (held) {
      sim.posX[held.index] = held.x;
      sim.posY[held.index] = held.y;
    }
    return forces;
  }

  private after(req: FrameRequest): void {
    const { sim } = this;
    const held = req.drag ? null : (req.held ?? null);
    if (req.drag) {
      const k = req.drag.index;
      sim.posX[k] = req.drag.x;
      sim.posY[k] = req.drag.y;
      sim.velX[k] = 0;
      sim.velY[k] = 0;
    } else if (req.pointer) {
      repelFromPointer(sim, req.pointer.x, req.pointer.y);
    }
    if (held) {
      sim.posX[held.index] = held.x;
      sim.posY[held.index] = held.y;
      sim.velX[held.index] = 0;
      sim.velY[held.index] = 0;
    }
  }

  positions(): Positions {
    return { posX: this.sim.posX.slice(), posY: this.sim.posY.slice() };
  }
}

export type LayoutMessage = { kind: "start"; catalog: readonly CatalogEntry[] } | { kind: "frame"; request: FrameRequest };
/** `kernel`: the steps run in the WebAssembly kernel rather than the plain passes. */
export type LayoutReply = { kind: "positions"; positions: Positions; kernel: boolean } | { kind: "error"; message: string };

/**
 * Answers the view's messages; the worker's whole body. With a pool the steps share the
 * repulsion out and the answers come later, still one at a time and in order.
 */
export function layoutHost(
  post: (reply: LayoutReply, transfer: Transferable[]) => void,
  pool: RepulsionPool | null = null,
  passes: ForcePasses = plainPasses,
): (msg: LayoutMessage) => void {
  let runner: LayoutRunner | null = null;
  const kernel = passes !== plainPasses;
  const send = () => {
    const positions = runner!.positions();
    post({ kind: "positions", positions, kernel }, [positions.posX.buffer, positions.posY.buffer]);
  };
  const fail = (err: unknown) => post({ kind: "error", message: err instanceof Error ? err.message : String(err) }, []);
  if (!pool) {
    return (msg) => {
      try {
        if (msg.kind === "start") runner = new LayoutRunner(msg.catalog, Math.random, INITIAL_SETTLE_STEPS, passes);
        else runner!.frame(msg.request);
        send();
      } catch (err) {
        fail(err);
      }
    };
  }
  const shared = pool;
  let queue: Promise<void> = Promise.resolve();
  const answer = async (msg: LayoutMessage) => {
    try {
      if (msg.kind === "start") {
        runner = null;
        const fresh = new LayoutRunner(msg.catalog, Math.random, 0, passes);
        await fresh.settleWith(shared);
        runner = fresh;
      } else await runner!.frameWith(shared, msg.request);
      send();
    } catch (err) {
      fail(err);
    }
  };
  return (msg) => {
    queue = queue.then(() => answer(msg));
  };
}

// ------------------------------------------------------------------ the repulsion pool

/** Below this many nodes a pass is over before the messages to and from the workers would be. */
export const POOL_MIN_NODES = 1500;

/**
 * Helpers for the repulsion; the layout's own thread only hands out their ranges and runs the
 * other passes. Each pair is worked out from both sides, so fewer than three would gain nothing.
 */
export function poolHelpers(cores: number | undefined): number {
  const threads = Math.min(4, Math.max(1, (cores ?? 1) - 2));
  return threads >= 3 ? threads : 0;
}

export interface RepulsionJob {
  X: Float64Array;
  Y: Float64Array;
  vx: Float32Array;
  vy: Float32Array;
  from: number;
  to: number;
  repulsion: number;
}
export type RepulsionReply = { vx: Float32Array; vy: Float32Array } | { error: string };

/** A repulsion worker's whole body: its range's velocities after the pass. */
export function repulsionHost(
  post: (reply: RepulsionReply, transfer: Transferable[]) => void,
  passes: ForcePasses = plainPasses,
): (job: RepulsionJob) => void {
  return ({ X, Y, vx, vy, from, to, repulsion }) => {
    try {
      passes.repulsionRange(X, Y, vx, vy, from, from, to, repulsion);
      post({ vx, vy }, [vx.buffer, vy.buffer]);
    } catch (err) {
      post({ error: err instanceof Error ? err.message : String(err) }, []);
    }
  };
}

/** Ranges a pass is cut into for each helper. */
const RANGES_PER_HELPER = 4;
/** Ranges a helper holds at once, so it has the next one while its answer is on its way. */
const RANGES_IN_FLIGHT = 2;

/** What the pool needs of a worker. */
export interface RepulsionHelper {
  postMessage(job: RepulsionJob, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<RepulsionReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  terminate(): void;
}

export interface RepulsionPool {
  /** Adds the repulsion over every pair to the velocities, bit for bit as `repulsionPass` does. */
  repel(sim: Pick<GraphSimulation, "posX" | "posY" | "velX" | "velY">, repulsion: number): Promise<void>;
  close(): void;
}

/**
 * Splits each pass by node ranges over `count` helpers. The helpers start with the first large
 * pass; a helper that fails is dropped and its ranges done here, so a pass always ends with the
 * exact result.
 */
export function repulsionPool(
  makeHelper: () => RepulsionHelper,
  count: number,
  minNodes = POOL_MIN_NODES,
  passes: ForcePasses = plainPasses,
): RepulsionPool {
  const { repulsionPass, repulsionRange } = passes;
  let helpers: RepulsionHelper[] | null = null;
  const start = (): RepulsionHelper[] => {
    const made: RepulsionHelper[] = [];
    try {
      for (let h = 0; h < count; h++) made.push(makeHelper());
    } catch {
      // As many as could be started.
    }
    return made;
  };
  return {
    async repel({ posX: X, posY: Y, velX: VX, velY: VY }, repulsion) {
      const n = X.length;
      if (n < minNodes || count === 0) return repulsionPass(X, Y, VX, VY, repulsion);
      helpers ??= start();
      const live = helpers;
      if (live.length === 0) return repulsionPass(X, Y, VX, VY, repulsion);
      // Many small ranges, handed out as helpers come free: a helper that other work slows down
      // takes fewer, and the pass does not wait long for the last one.
      const ranges = Math.min(n, RANGES_PER_HELPER * live.length);
      const bound = (r: number) => Math.round((n * r) / ranges);
      const here = (r: number) => repulsionRange(X, Y, VX, VY, 0, bound(r), bound(r + 1), repulsion);
      let next = 0;
      const lost = new Set<RepulsionHelper>();
      // The ranges of helpers that failed, done here at the end.
      const left: number[] = [];
      const served = live.map(
        (helper) =>
          new Promise<void>((done) => {
            // A worker answers its messages in order.
            const held: number[] = [];
            const fail = () => {
              if (lost.has(helper)) return;
              lost.add(helper);
              left.push(...held.splice(0));
              helper.onmessage = null;
              helper.onerror = null;
              done();
            };
            const give = () => {
              if (next >= ranges || lost.has(helper)) return;
              const r = next++;
              const [from, to] = [bound(r), bound(r + 1)];
              held.push(r);
              const job: RepulsionJob = { X, Y, vx: VX.slice(from, to), vy: VY.slice(from, to), from, to, repulsion };
              try {
                helper.postMessage(job, [job.vx.buffer, job.vy.buffer]);
              } catch {
                fail();
              }
            };
            helper.onmessage = (event) => {
              if ("error" in event.data) return fail();
              const r = held.shift()!;
              VX.set(event.data.vx, bound(r));
              VY.set(event.data.vy, bound(r));
              give();
              if (held.length === 0) done();
            };
            helper.onerror = (event) => {
              event.preventDefault?.();
              fail();
            };
            for (let k = 0; k < RANGES_IN_FLIGHT; k++) give();
            if (held.length === 0) done();
          }),
      );
      await Promise.all(served);
      for (const r of left) here(r);
      for (const helper of lost) helper.terminate();
      if (lost.size) helpers = live.filter((helper) => !lost.has(helper));
    },
    close() {
      for (const helper of helpers ?? []) helper.terminate();
      helpers = [];
    },
  };
}

/** The view's side: one request at a time, each answered with the positions after it. */
export interface LayoutChannel {
  start(catalog: readonly CatalogEntry[]): Promise<Positions>;
  frame(request: FrameRequest): Promise<Positions>;
  close(): void;
  /** Whether the last answer's steps ran in the WebAssembly kernel. */
  readonly kernel: boolean;
}

export function layoutChannel(makeWorker: (() => Worker) | null): LayoutChannel {
  let worker: Worker | null = null;
  try {
    worker = makeWorker ? makeWorker() : null;
  } catch {
    worker = null;
  }
  if (!worker) {
    // In place: the same host, answering at once.
    let answer: LayoutReply | null = null;
    const handle = layoutHost((reply) => (answer = reply));
    const ask = (msg: LayoutMessage) => {
      handle(msg);
      const reply = answer!;
      return reply.kind === "positions" ? Promise.resolve(reply.positions) : Promise.reject(new Error(reply.message));
    };
    return { start: (catalog) => ask({ kind: "start", catalog }), frame: (request) => ask({ kind: "frame", request }), close() {}, kernel: false };
  }
  const w = worker;
  let waiting: { resolve: (p: Positions) => void; reject: (e: Error) => void } | null = null;
  let kernel = false;
  w.onmessage = (event: MessageEvent<LayoutReply>) => {
    const r = waiting;
    waiting = null;
    if (!r) return;
    if (event.data.kind === "positions") {
      kernel = event.data.kernel;
      r.resolve(event.data.positions);
    }
    else r.reject(new Error(event.data.message));
  };
  w.onerror = (event) => {
    const r = waiting;
    waiting = null;
    r?.reject(new Error(event.message || "the layout stopped"));
  };
  const ask = (msg: LayoutMessage) =>
    new Promise<Positions>((resolve, reject) => {
      waiting = { resolve, reject };
      w.postMessage(msg);
    });
  return {
    start: (catalog) => ask({ kind: "start", catalog }),
    frame: (request) => ask({ kind: "frame", request }),
    close: () => w.terminate(),
    get kernel() {
      return kernel;
    },
  };
}
