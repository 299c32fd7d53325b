import { describe, expect, it, vi } from "vitest";
import type { CatalogEntry } from "../vault/catalog";
import { SETTLE_FORCES, plainPasses, stepForces, seedBrainLayout, buildNoteGraph } from "./graph";
import { INITIAL_SETTLE_STEPS } from "./constellationScene";
import {
  layoutChannel,
  layoutHost,
  LayoutRunner,
  repulsionHost,
  repulsionPool,
  type FrameRequest,
  type LayoutReply,
  type RepulsionHelper,
  type RepulsionJob,
  type RepulsionReply,
} from "./layoutRunner";

const V = "/home/ann/Vault";
const catalog: CatalogEntry[] = Array.from({ length: 12 }, (_, i) => ({
  path: `${V}/n${i}.md`,
  slug: `n${i}`,
  title: `n${i}`,
  tags: [i % 2 ? "a" : "abc"],
  body: `[[n${(i + 1) % 12}]]`,
}));

function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0), s / 2 ** 32);
}

const quiet: FrameRequest = { settle: true, released: [], drag: null, pointer: null };

describe("LayoutRunner", () => {
  it("a frame is two steps of the chosen forces after the settle steps, as stepping in place gives", () => {
    const runner = new LayoutRunner(catalog, seeded(2));
    const sim = seedBrainLayout(buildNoteGraph(catalog), seeded(2));
    for (let s = 0; s < INITIAL_SETTLE_STEPS + 2; s++) stepForces(sim, SETTLE_FORCES);
    runner.frame(quiet);
    expect(runner.positions()).toEqual({ posX: sim.posX, posY: sim.posY });
  });

  it("pins a dragged node to the pointer at rest, and a released one starts the next frame at rest", () => {
    const runner = new LayoutRunner(catalog, seeded(3));
    runner.frame({ ...quiet, drag: { index: 4, x: 10, y: -20 } });
    expect([runner.sim.posX[4], runner.sim.posY[4], runner.sim.velX[4], runner.sim.velY[4]]).toEqual([10, -20, 0, 0]);
    runner.sim.velX[5] = 3;
    runner.sim.velY[5] = 3;
    const alone = new LayoutRunner(catalog, seeded(3));
    alone.frame({ ...quiet, drag: { index: 4, x: 10, y: -20 } });
    alone.sim.velX[5] = 0;
    alone.sim.velY[5] = 0;
    runner.frame({ ...quiet, released: [5] });
    alone.frame(quiet);
    expect(runner.positions()).toEqual(alone.positions());
  });

  it("holds the hovered node where it is on screen while the others move, and lets it go when the hover ends", () => {
    const runner = new LayoutRunner(catalog, seeded(5));
    const { posX, posY } = runner.positions();
    // The screen still shows where the node was a few ticks ago.
    const shown = { x: posX[2] - 3, y: posY[2] + 2 };
    const at = { x: shown.x, y: shown.y + 1 };
    for (let f = 0; f < 5; f++) runner.frame({ ...quiet, pointer: at, held: { index: 2, ...shown } });
    expect([runner.sim.posX[2], runner.sim.posY[2], runner.sim.velX[2], runner.sim.velY[2]]).toEqual([shown.x, shown.y, 0, 0]);
    expect(runner.sim.posX[3]).not.toBe(posX[3]);
    runner.frame({ ...quiet, pointer: at, held: null });
    expect(runner.sim.posY[2]).not.toBe(shown.y);
  });

  it("pushes nodes near the pointer away from it and leaves far ones alone", () => {
    const runner = new LayoutRunner(catalog, seeded(4));
    const { posX, posY } = runner.positions();
    const near = new LayoutRunner(catalog, seeded(4));
    const at = { x: posX[0] + 5, y: posY[0] };
    runner.frame({ ...quiet, pointer: at });
    near.frame(quiet);
    // Node 0 lies 5 units left of the pointer: its push points left.
    expect(runner.sim.velX[0]).toBeLessThan(near.sim.velX[0]);
    for (let k = 0; k < catalog.length; k++) {
      if (Math.hypot(near.sim.posX[k] - at.x, near.sim.posY[k] - at.y) >= 90 + 10) expect(runner.sim.velX[k]).toBe(near.sim.velX[k]);
    }
  });

  it("hands out copies, so the positions on screen never change under the simulation", () => {
    const runner = new LayoutRunner(catalog, seeded(5));
    const shown = runner.positions();
    const before = Array.from(shown.posX);
    runner.frame(quiet);
    expect(Array.from(shown.posX)).toEqual(before);
  });
});

describe("the layout's messages", () => {
  it("answers start and frames with positions, and a failure with its message", () => {
    const replies: LayoutReply[] = [];
    const handle = layoutHost((r) => replies.push(r));
    handle({ kind: "frame", request: quiet });
    handle({ kind: "start", catalog });
    handle({ kind: "frame", request: quiet });
    expect(replies.map((r) => r.kind)).toEqual(["error", "positions", "positions"]);
    // Which passes stepped is reported, so a kernel that failed to load shows.
    expect(replies.map((r) => r.kind === "positions" && r.kernel)).toEqual([false, false, false]);
    const withKernel: LayoutReply[] = [];
    layoutHost((r) => withKernel.push(r), null, { ...plainPasses })({ kind: "start", catalog });
    expect(withKernel.map((r) => r.kind === "positions" && r.kernel)).toEqual([true]);
  });

  it("without a worker answers in place", async () => {
    const channel = layoutChannel(null);
    const first = await channel.start(catalog);
    const second = await channel.frame(quiet);
    expect(first.posX).toHaveLength(catalog.length);
    expect(second.posX).not.toEqual(first.posX);
    await expect(layoutChannel(() => { throw new Error("no workers here"); }).frame(quiet)).rejects.toThrow();
  });
});

describe("the repulsion pool", () => {
  /** A helper answering later (after `delay` ms), on copies, as a worker does; `fails` makes it break instead. */
  function helper(fails: "" | "error" | "reply" = "", delay = 0): RepulsionHelper & { jobs: number } {
    const h: RepulsionHelper & { jobs: number } = {
      jobs: 0,
      onmessage: null,
      onerror: null,
      terminate() {},
      postMessage(job: RepulsionJob) {
        h.jobs++;
        const copy = structuredClone(job);
        setTimeout(() => {
          if (fails === "error") return h.onerror?.(new ErrorEvent("error", { message: "gone" }));
          if (fails === "reply") return h.onmessage?.(new MessageEvent("message", { data: { error: "broken" } }));
          repulsionHost((reply: RepulsionReply) => h.onmessage?.(new MessageEvent("message", { data: reply })))(copy);
        }, delay);
      },
    };
    return h;
  }
  const vault: CatalogEntry[] = Array.from({ length: 90 }, (_, i) => ({
    path: `${V}/m${i}.md`,
    slug: `m${i}`,
    title: `m${i}`,
    tags: [i % 3 ? "a" : "b"],
    body: `[[m${(i * 7) % 90}]]`,
  }));
  const drift: FrameRequest = { settle: false, released: [], drag: null, pointer: null };

  it.each([
    ["three working helpers", () => [helper(), helper(), helper()]],
    ["a helper that stops with an error", () => [helper(), helper("error"), helper()]],
    ["a helper that answers with a failure", () => [helper("reply"), helper()]],
  ])("with %s, frames end exactly where frames in place do", async (_, make) => {
    const made = make();
    let next = 0;
    const pool = repulsionPool(() => made[next++], made.length, 10);
    const shared = new LayoutRunner(vault, seeded(6), 0);
    await shared.settleWith(pool);
    const alone = new LayoutRunner(vault, seeded(6));
    for (let f = 0; f < 30; f++) {
      const req = f === 3 ? { ...drift, drag: { index: 7, x: 1, y: 2 } } : drift;
      await shared.frameWith(pool, req);
      alone.frame(req);
    }
    expect(shared.positions()).toEqual(alone.positions());
    expect([shared.sim.velX, shared.sim.velY]).toEqual([alone.sim.velX, alone.sim.velY]);
    expect(made.every((h) => h.jobs > 0)).toBe(true);
    pool.close();
  });

  it("a slow helper takes fewer ranges than quick ones, and the frames stay exact", async () => {
    const made = [helper(), helper("", 15), helper()];
    let next = 0;
    const pool = repulsionPool(() => made[next++], made.length, 10);
    const shared = new LayoutRunner(vault, seeded(7), 0);
    await shared.settleWith(pool);
    expect(shared.positions()).toEqual(new LayoutRunner(vault, seeded(7)).positions());
    expect(made[1].jobs).toBeLessThan(Math.min(made[0].jobs, made[2].jobs));
    pool.close();
  });

  it("starts no helper for a small graph, and one that cannot be started leaves the work here", async () => {
    let started = 0;
    const small = repulsionPool(() => (started++, helper()), 3, 200);
    const failing = repulsionPool(() => {
      throw new Error("no workers here");
    }, 3, 10);
    for (const pool of [small, failing]) {
      const shared = new LayoutRunner(vault, seeded(8), 0);
      await shared.settleWith(pool);
      expect(shared.positions()).toEqual(new LayoutRunner(vault, seeded(8)).positions());
    }
    expect(started).toBe(0);
  });

  it("answers the view's messages in order, and a frame before the start with an error", async () => {
    const replies: LayoutReply[] = [];
    const handle = layoutHost((r) => replies.push(r), repulsionPool(() => helper(), 2, 10));
    handle({ kind: "frame", request: quiet });
    handle({ kind: "start", catalog: vault });
    handle({ kind: "frame", request: quiet });
    await vi.waitFor(() => expect(replies).toHaveLength(3));
    expect(replies.map((r) => r.kind)).toEqual(["error", "positions", "positions"]);
  });
});
