/**
 * The Constellation's simulation between frames: the settle steps at load, then per frame two
 * steps and the pointer's intervention (a dragged node pinned to it, or nodes pushed away).
 * No DOM: the view runs it in a worker, so the steps of the next frame overlap the drawing of
 * this one, or in place where no worker can be started.
 */
import type { CatalogEntry } from "../vault/catalog";
import { buildNoteGraph, DRIFT_FORCES, seedBrainLayout, SETTLE_FORCES, stepForces, type GraphSimulation } from "./graph";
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

  constructor(catalog: readonly CatalogEntry[], random: () => number = Math.random) {
    this.sim = seedBrainLayout(buildNoteGraph([...catalog]), random);
    for (let s = 0; s < INITIAL_SETTLE_STEPS; s++) stepForces(this.sim, SETTLE_FORCES);
  }

  frame(req: FrameRequest): void {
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
    stepForces(sim, forces);
    stepForces(sim, forces);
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
export type LayoutReply = { kind: "positions"; positions: Positions } | { kind: "error"; message: string };

/** Answers the view's messages; the worker's whole body. */
export function layoutHost(post: (reply: LayoutReply, transfer: Transferable[]) => void): (msg: LayoutMessage) => void {
  let runner: LayoutRunner | null = null;
  const send = () => {
    const positions = runner!.positions();
    post({ kind: "positions", positions }, [positions.posX.buffer, positions.posY.buffer]);
  };
  return (msg) => {
    try {
      if (msg.kind === "start") runner = new LayoutRunner(msg.catalog);
      else runner!.frame(msg.request);
      send();
    } catch (err) {
      post({ kind: "error", message: err instanceof Error ? err.message : String(err) }, []);
    }
  };
}

/** The view's side: one request at a time, each answered with the positions after it. */
export interface LayoutChannel {
  start(catalog: readonly CatalogEntry[]): Promise<Positions>;
  frame(request: FrameRequest): Promise<Positions>;
  close(): void;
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
    return { start: (catalog) => ask({ kind: "start", catalog }), frame: (request) => ask({ kind: "frame", request }), close() {} };
  }
  const w = worker;
  let waiting: { resolve: (p: Positions) => void; reject: (e: Error) => void } | null = null;
  w.onmessage = (event: MessageEvent<LayoutReply>) => {
    const r = waiting;
    waiting = null;
    if (!r) return;
    if (event.data.kind === "positions") r.resolve(event.data.positions);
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
  };
}
