import { describe, expect, it } from "vitest";
import { curveControl, type Transform } from "./constellationScene";
import {
  bandCuts,
  LINK_SEGMENTS,
  maskChannel,
  maskHost,
  rasterizeLinks,
  scratchSize,
  WORK_ROWS,
  type LinkList,
  type MaskFrame,
  type MaskMessage,
  type MaskReply,
} from "./linkRaster";

const W = 120;
const H = 90;

function linkList(pairs: [number, number, number][]): LinkList {
  return {
    a: Int32Array.from(pairs.map((p) => p[0])),
    b: Int32Array.from(pairs.map((p) => p[1])),
    side: Int8Array.from(pairs.map((p) => p[2])),
  };
}

function frameOf(points: [number, number][], transform: Transform = { tx: 0, ty: 0, scale: 1 }, dpr = 1): MaskFrame {
  return {
    posX: points.map((p) => p[0]),
    posY: points.map((p) => p[1]),
    transform,
    dpr,
    width: W * dpr,
    height: H * dpr,
    widthPx: 1.2,
    opacity: 0.22,
  };
}

function raster(links: LinkList, frame: MaskFrame): Uint8Array {
  const size = frame.width * frame.height;
  return rasterizeLinks(links, frame, new Uint8Array(size), new Float32Array(size));
}

const distanceToSegment = (px: number, py: number, ax: number, ay: number, bx: number, by: number) => {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy || 1)));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
};

/**
 * Stroke by definition: each pixel centre's distance to each link's polyline, coverage falling
 * from full at the stroke's edge to nothing half a pixel out, the links painted one over another.
 * Also tells which pixels lie near a link's end, where the stroke is cut square and not round.
 */
function reference(links: LinkList, frame: MaskFrame): { alpha: Float64Array; nearEnd: Uint8Array } {
  const { width, height, dpr, transform } = frame;
  const k = transform.scale * dpr;
  const reach = (frame.widthPx * dpr) / 2 + 0.5;
  const T = new Float64Array(width * height).fill(1);
  const nearEnd = new Uint8Array(width * height);
  for (let i = 0; i < links.a.length; i++) {
    const a = links.a[i];
    const b = links.b[i];
    if (a < 0 || b < 0) continue;
    const c = curveControl(frame.posX[a], frame.posY[a], frame.posX[b], frame.posY[b], links.side[i], { x: 0, y: 0 });
    const dev = ([x, y]: [number, number]): [number, number] => [(x * k + transform.tx * dpr), (y * k + transform.ty * dpr)];
    const p0 = dev([frame.posX[a], frame.posY[a]]);
    const p1 = dev([c.x, c.y]);
    const p2 = dev([frame.posX[b], frame.posY[b]]);
    const poly = Array.from({ length: LINK_SEGMENTS + 1 }, (_, s) => {
      const t = s / LINK_SEGMENTS;
      const u = 1 - t;
      return [u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0], u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]];
    });
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const cx = x + 0.5;
        const cy = y + 0.5;
        let d = Infinity;
        for (let s = 0; s < LINK_SEGMENTS; s++) d = Math.min(d, distanceToSegment(cx, cy, poly[s][0], poly[s][1], poly[s + 1][0], poly[s + 1][1]));
        const cov = Math.max(0, Math.min(1, reach - d));
        T[y * width + x] *= 1 - frame.opacity * cov;
        if (Math.hypot(cx - p0[0], cy - p0[1]) < reach + 1.5 || Math.hypot(cx - p2[0], cy - p2[1]) < reach + 1.5) nearEnd[y * width + x] = 1;
      }
    }
  }
  return { alpha: T.map((t) => 1 - t), nearEnd };
}

function worstDifference(links: LinkList, frame: MaskFrame): number {
  const got = raster(links, frame);
  const { alpha, nearEnd } = reference(links, frame);
  let worst = 0;
  for (let p = 0; p < alpha.length; p++) if (!nearEnd[p]) worst = Math.max(worst, Math.abs(got[p] / 255 - alpha[p]));
  return worst;
}

describe("rasterizeLinks", () => {
  // Points in graph units; the view is 120 × 90 CSS pixels.
  const cases: { name: string; points: [number, number][]; links: [number, number, number][]; transform?: Transform; dpr?: number }[] = [
    { name: "a flat link bowing down", points: [[10, 40], [110, 45]], links: [[0, 1, 1]] },
    { name: "the same, bowing up and drawn backwards", points: [[10, 40], [110, 45]], links: [[1, 0, -1]] },
    { name: "a steep link", points: [[50, 5], [70, 85]], links: [[0, 1, 1]] },
    { name: "a diagonal", points: [[5, 5], [100, 88]], links: [[0, 1, -1]] },
    { name: "a short link", points: [[30, 30], [36, 33]], links: [[0, 1, 1]] },
    { name: "two links over each other", points: [[10, 20], [110, 70]], links: [[0, 1, 1], [0, 1, 1]] },
    { name: "crossing links", points: [[10, 10], [110, 80], [10, 80], [110, 10]], links: [[0, 1, 1], [2, 3, 1]] },
    { name: "links running out of the view", points: [[-200, 30], [300, 60], [60, -500], [70, 400]], links: [[0, 1, 1], [2, 3, -1]] },
    { name: "a link to a note far outside the view", points: [[60, 45], [3e9, 1e9], [-4e9, 50], [20, 30]], links: [[0, 1, 1], [2, 3, -1]] },
    { name: "zoomed and panned", points: [[0, 0], [40, 20]], links: [[0, 1, 1]], transform: { tx: 15, ty: 10, scale: 2.3 } },
    {
      name: "panned, on a screen of two device pixels per pixel",
      points: [[10, 30], [100, 60]],
      links: [[0, 1, -1]],
      transform: { tx: 7, ty: -4, scale: 0.8 },
      dpr: 2,
    },
  ];
  it.each(cases)("matches the stroke drawn by definition: $name", ({ points, links, transform, dpr }) => {
    expect(worstDifference(linkList(links), frameOf(points, transform, dpr))).toBeLessThan(0.03);
  });

  it("leaves out links to a missing note and links wholly outside the view", () => {
    const frame = frameOf([[10, 10], [100, 80], [500, 500], [900, 520]]);
    const mask = raster(linkList([[0, -1, 1], [-1, 1, 1], [2, 3, 1]]), frame);
    expect(mask.every((v) => v === 0)).toBe(true);
  });

  it("refuses buffers smaller than the band and bands outside the mask rather than drawing into a wrong row", () => {
    const frame = frameOf([[10, 10], [100, 80]]);
    const links = linkList([[0, 1, 1]]);
    const scratch = new Float32Array(scratchSize(W, H, frame.widthPx, 1));
    expect(() => rasterizeLinks(links, frame, new Uint8Array(W * H - 1), scratch)).toThrow();
    expect(() => rasterizeLinks(links, { ...frame, rowFrom: 10, rowTo: 20 }, new Uint8Array(W * 10), new Float32Array(W * 10))).toThrow();
    for (const [rowFrom, rowTo] of [[-1, 20], [50, H + 1], [30, 29], [0.5, 10]]) {
      expect(() => rasterizeLinks(links, { ...frame, rowFrom, rowTo }, new Uint8Array(W * H), scratch)).toThrow();
    }
  });
});

describe("a band of rows", () => {
  // Steep and shallow links, ends just outside a cut, a link leaving the view, crossings.
  const points: [number, number][] = [[5, 41.2], [115, 46], [60, 2], [52, 88], [20, 44.6], [32, 30], [-40, 47], [300, 40], [90, 10], [70, 60]];
  const links = linkList([[0, 1, 1], [2, 3, -1], [4, 5, 1], [6, 7, -1], [8, 9, 1], [9, 4, -1], [2, 3, -1]]);
  const cases: { name: string; cuts: number[]; dpr?: number; transform?: Transform }[] = [
    { name: "two halves", cuts: [0, 45, 90] },
    { name: "a cut at a link's end and one through its middle", cuts: [0, 40, 44, 90] },
    { name: "bands of one row and none", cuts: [0, 1, 1, 2, 60, 89, 90] },
    { name: "a screen of two device pixels per pixel", cuts: [0, 83, 84, 130, 180], dpr: 2 },
    { name: "zoomed in", cuts: [0, 30, 31, 90], transform: { tx: -60, ty: -50, scale: 2.5 } },
  ];
  it.each(cases)("holds exactly those rows of the whole mask: $name", ({ cuts, dpr = 1, transform }) => {
    const frame = frameOf(points, transform, dpr);
    const whole = raster(links, frame);
    const work = new Float64Array(Math.ceil(frame.height / WORK_ROWS));
    for (let k = 0; k + 1 < cuts.length; k++) {
      const band = { ...frame, rowFrom: cuts[k], rowTo: cuts[k + 1] };
      const out = new Uint8Array(frame.width * (cuts[k + 1] - cuts[k]));
      rasterizeLinks(links, band, out, new Float32Array(scratchSize(frame.width, cuts[k + 1] - cuts[k], frame.widthPx, dpr)), work);
      expect(out).toEqual(whole.subarray(cuts[k] * frame.width, cuts[k + 1] * frame.width));
    }
    // The work is counted where the links lie: nothing below the lowest link.
    expect(work.some((w) => w > 0)).toBe(true);
  });
});

describe("bandCuts", () => {
  it("cuts the rows by the work found there, each stretch's clearing included", () => {
    expect(bandCuts(800, 1000, 2, null)).toEqual([0, 400, 800]);
    expect(bandCuts(801, 1000, 3, null)).toEqual([0, 264, 536, 801]);
    // All the links in the top 80 rows: the first band is a small part of the view.
    const top = new Float64Array(100);
    top.fill(50_000, 0, 10);
    const cuts = bandCuts(800, 1000, 2, top);
    expect(cuts[1]).toBeGreaterThan(0);
    expect(cuts[1]).toBeLessThanOrEqual(80);
    // A profile of another height (the view was resized) is left out.
    expect(bandCuts(600, 1000, 2, top)).toEqual([0, 296, 600]);
    // More bands than stretches of rows: some are empty, none is out of order.
    expect(bandCuts(10, 100, 4, null)).toEqual([0, 0, 8, 8, 10]);
  });
});

/** A worker that runs the mask host on this thread, answering after the current task. */
class InPlaceWorker {
  onmessage: ((event: MessageEvent<MaskReply>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  frames: MaskFrame[] = [];
  private handle = maskHost((reply) => setTimeout(() => this.onmessage?.({ data: structuredClone(reply) } as MessageEvent<MaskReply>)));
  constructor(private readonly failFrames = false) {}
  postMessage(msg: MaskMessage): void {
    const copy = structuredClone(msg);
    if (copy.kind === "frame") this.frames.push(copy.frame);
    if (this.failFrames && copy.kind === "frame") {
      setTimeout(() => this.onmessage?.({ data: { kind: "error", message: "no memory" } } as MessageEvent<MaskReply>));
      return;
    }
    this.handle(copy);
  }
  terminate(): void {
    this.terminated = true;
  }
}

describe("maskChannel", () => {
  const points: [number, number][] = [[10, 10], [110, 80], [10, 80], [110, 10], [60, 5], [62, 88], [20, 45]];
  const links = linkList([[0, 1, 1], [2, 3, -1], [4, 5, 1], [6, 1, 1], [6, 3, -1], [0, 1, 1], [2, 5, 1]]);
  const frame = frameOf(points);

  it("cuts the view into bands, one a worker, that make up the whole mask byte for byte, and follows the work", async () => {
    const workers: InPlaceWorker[] = [];
    const channel = maskChannel(() => {
      const w = new InPlaceWorker();
      workers.push(w);
      return w as unknown as Worker;
    }, 3);
    channel.setLinks(links);
    const [mask] = await channel.render(frame, []);
    expect(mask).toEqual(raster(links, frame));
    // Bands of about the same rows while no work is known, end to end over the view.
    const first = workers.map((w) => [w.frames[0].rowFrom!, w.frames[0].rowTo!]);
    expect(first[0][0]).toBe(0);
    expect(first[2][1]).toBe(H);
    for (let k = 0; k < 3; k++) {
      expect(first[k][1] - first[k][0]).toBeGreaterThan(H / 4);
      if (k > 0) expect(first[k][0]).toBe(first[k - 1][1]);
    }
    // The links moved into the top third: the next frame's cuts move up after them, and the mask
    // handed back is filled again, not left stale.
    const high = frameOf(points.map(([x, y]) => [x, y / 3]));
    const [again] = await channel.render(high, [mask]);
    expect(again).toBe(mask);
    expect(again).toEqual(raster(links, high));
    const [third] = await channel.render(high, []);
    expect(third).toEqual(raster(links, high));
    expect(workers[1].frames[2].rowTo!).toBeLessThan(workers[1].frames[0].rowTo!);
    channel.close();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it("takes a frame before the last one is done and answers both in order, each with its own mask", async () => {
    const channel = maskChannel(() => new InPlaceWorker() as unknown as Worker, 2);
    channel.setLinks(links);
    const moved = frameOf(points.map(([x, y]) => [x + 9, y - 7]));
    const order: string[] = [];
    const first = channel.render(frame, []).then((m) => (order.push("first"), m));
    const second = channel.render(moved, []).then((m) => (order.push("second"), m));
    const [[a], [b]] = await Promise.all([first, second]);
    expect(order).toEqual(["first", "second"]);
    expect(a).toEqual(raster(links, frame));
    expect(b).toEqual(raster(links, moved));
    // Both of a failed worker's frames are refused.
    const failing = maskChannel(() => new InPlaceWorker(true) as unknown as Worker, 2);
    failing.setLinks(links);
    const results = await Promise.allSettled([failing.render(frame, []), failing.render(moved, [])]);
    expect(results.map((r) => r.status)).toEqual(["rejected", "rejected"]);
  });

  it("reports a failed worker as a rejected frame", async () => {
    const channel = maskChannel(() => new InPlaceWorker(true) as unknown as Worker, 2);
    channel.setLinks(links);
    await expect(channel.render(frame, [])).rejects.toThrow("no memory");
  });

  it("without workers makes one mask in place", async () => {
    for (const make of [null, () => { throw new Error("no workers here"); }]) {
      const channel = maskChannel(make, 3);
      channel.setLinks(links);
      const masks = await channel.render(frame, []);
      expect(masks).toEqual([raster(links, frame)]);
    }
  });
});
