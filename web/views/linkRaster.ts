/**
 * The Constellation's links, rasterised on the CPU into one alpha mask. All links share one
 * colour and one opacity, so painting them one over another equals painting this mask once: its
 * alpha is 1 − Π(1 − opacity × coverage). The GL rasteriser of a machine without a GPU spends
 * most of a frame on thousands of long, thin triangles; walking the same curves here costs a
 * fraction of it, and runs in a worker beside the simulation.
 *
 * A link is the quadratic curve of `curveControl`, cut into the same pieces the GL renderer uses,
 * stroked `widthPx` wide with the same coverage (full within the stroke, falling to nothing half
 * a pixel beyond its edge), sampled at pixel centres.
 */
import { curveControl, type Point, type Transform } from "./constellationScene";

/** Pieces per curve, here and in the GL renderer: eight keep a curve within a third of a pixel of the true one at 500 px long. */
export const LINK_SEGMENTS = 8;

export interface LinkList {
  /** Node index of each link's ends; −1 where a node is missing (the link is not drawn). */
  a: Int32Array;
  b: Int32Array;
  /** The side each curve bows to (+1 or −1). */
  side: Int8Array;
}

export interface MaskFrame {
  posX: ArrayLike<number>;
  posY: ArrayLike<number>;
  transform: Transform;
  dpr: number;
  /** The whole mask's size in device pixels. */
  width: number;
  height: number;
  widthPx: number;
  opacity: number;
  /** The band of rows to rasterise, [rowFrom, rowTo); the whole mask when left out. */
  rowFrom?: number;
  rowTo?: number;
}

/** Rows per entry of a work profile (see `rasterizeLinks`). */
export const WORK_ROWS = 8;

/**
 * Rasterises `links` into `out`: the frame's band of rows (all of them by default), width bytes
 * a row, top row first. A band holds exactly the bytes of those rows of the whole mask. `scratch`
 * holds the transmittance: at least `scratchSize` floats. When `work` is given (one entry per
 * `WORK_ROWS` rows of the whole mask), the columns walked are added to it by where they lie.
 * Returns `out`.
 */
export function rasterizeLinks(
  links: LinkList,
  frame: MaskFrame,
  out: Uint8Array,
  scratch: Float32Array,
  work: Float64Array | null = null,
): Uint8Array {
  const { posX: X, posY: Y, transform, dpr, width: W, height: H } = frame;
  const from = frame.rowFrom ?? 0;
  const to = frame.rowTo ?? H;
  if (!(Number.isInteger(from) && Number.isInteger(to) && 0 <= from && from <= to && to <= H)) {
    throw new Error("the band of rows lies outside the mask");
  }
  // Half the stroke plus the half pixel its edge's coverage reaches.
  const reach = (frame.widthPx * dpr) / 2 + 0.5;
  // The transmittance also holds a margin of rows either side of the band, which the walk may
  // paint but the bytes leave out: a column that reaches into the band never spans more rows.
  const margin = bandMargin(reach);
  const tFrom = Math.max(0, from - margin);
  const tTo = Math.min(H, to + margin);
  const size = W * (to - from);
  if (out.length < size || scratch.length < W * (tTo - tFrom)) throw new Error("mask buffers are smaller than the band");
  const T = scratch;
  T.fill(1, 0, W * (tTo - tFrom));
  const k = transform.scale * dpr;
  const ox = transform.tx * dpr;
  const oy = transform.ty * dpr;
  const px = new Float64Array(LINK_SEGMENTS + 1);
  const py = new Float64Array(LINK_SEGMENTS + 1);
  const control: Point = { x: 0, y: 0 };
  const band: Band = { from, to, tFrom, tTo };
  for (let i = 0; i < links.a.length; i++) {
    const a = links.a[i];
    const b = links.b[i];
    if (a < 0 || b < 0) continue;
    const ax = X[a];
    const ay = Y[a];
    const bx = X[b];
    const by = Y[b];
    curveControl(ax, ay, bx, by, links.side[i], control);
    const x0 = ax * k + ox;
    const y0 = ay * k + oy;
    const x1 = control.x * k + ox;
    const y1 = control.y * k + oy;
    const x2 = bx * k + ox;
    const y2 = by * k + oy;
    // The curve lies within the triangle of its three points.
    if (Math.max(x0, x1, x2) < -reach || Math.min(x0, x1, x2) > W + reach) continue;
    const yMin = Math.min(y0, y1, y2);
    const yMax = Math.max(y0, y1, y2);
    if (yMax < -reach || yMin > H + reach) continue;
    if (yMax < from - margin || yMin > to + margin) continue;
    for (let s = 0; s <= LINK_SEGMENTS; s++) {
      const t = s / LINK_SEGMENTS;
      const u = 1 - t;
      px[s] = u * u * x0 + 2 * u * t * x1 + t * t * x2;
      py[s] = u * u * y0 + 2 * u * t * y1 + t * t * y2;
    }
    // Walk along the axis the chord runs closer to: the curve bows a fixed 0.15 of its length, so
    // its tangent stays within 17° of the chord and it never turns back along that axis.
    const walked =
      Math.abs(x2 - x0) >= Math.abs(y2 - y0) ? strokeAcross(px, py, W, T, reach, frame.opacity, band) : strokeDown(py, px, W, T, reach, frame.opacity, band);
    // Counted at the row of the curve's middle, within the band.
    if (work && walked > 0) work[Math.floor(Math.min(Math.max(py[LINK_SEGMENTS >> 1], from), to - 1) / WORK_ROWS)] += walked;
  }
  const skip = W * (from - tFrom);
  for (let p = 0; p < size; p++) out[p] = ((1 - T[p + skip]) * 255 + 0.5) | 0;
  return out;
}

/** Floats of transmittance `rasterizeLinks` needs for a band of `rows` rows of a `width`-pixel mask. */
export function scratchSize(width: number, rows: number, widthPx: number, dpr: number): number {
  return width * (rows + 2 * bandMargin((widthPx * dpr) / 2 + 0.5));
}

/**
 * Rows either side of a band: a piece runs within 62° of its major axis (45° for the chord, 17°
 * for the bow), so a column paints at most 2 × reach / cos 62° rows.
 */
function bandMargin(reach: number): number {
  return Math.ceil(4.3 * reach) + 1;
}

interface Band {
  from: number;
  to: number;
  /** The rows the transmittance holds. */
  tFrom: number;
  tTo: number;
}

/*
 * The two walks below stroke a polyline that is monotonic along its major axis `m`; `n` is the
 * other axis. Every column of pixel centres between the ends belongs to exactly one piece, so no
 * pixel is painted twice by one link. A pixel within the band gets the same arithmetic as when
 * the whole view is painted: the running sums start where they would for the whole view and run
 * on through what is left out.
 */

/** A polyline along the rows: major axis x, minor axis y. */
function strokeAcross(m: Float64Array, n: Float64Array, W: number, T: Float32Array, reach: number, opacity: number, band: Band): number {
  let walked = 0;
  const last = m.length - 1;
  const forward = m[last] >= m[0];
  const { from, to, tFrom } = band;
  const loMin = tFrom;
  const hiMax = band.tTo - 1;
  const base = -tFrom * W;
  const core = reach - 1;
  const edge = 1 - opacity * reach;
  const solid = 1 - opacity;
  for (let s = 0; s < last; s++) {
    const i0 = forward ? s : last - s;
    const i1 = forward ? s + 1 : last - s - 1;
    const m0 = m[i0];
    const m1 = m[i1];
    const dm = m1 - m0;
    if (!(dm > 0)) continue;
    const n0 = n[i0];
    const n1 = n[i1];
    const slope = (n1 - n0) / dm;
    const cos = 1 / Math.sqrt(1 + slope * slope);
    const span = reach / cos;
    // Pixel centres c + 0.5 in [m0, m1). Indices are clamped to the view before they are made
    // integers, so a point far outside it cannot wrap around.
    let cFirst = Math.ceil(m0 - 0.5);
    if (cFirst < 0) cFirst = 0;
    let cEnd = Math.ceil(m1 - 0.5);
    if (cEnd > W) cEnd = W;
    if (!(cFirst < cEnd)) continue;
    if ((n0 < n1 ? n1 : n0) + span < from - 1 || (n0 < n1 ? n0 : n1) - span > to) continue;
    // The centre line at the first column's pixel centre, less half a pixel: the minor
    // coordinate of pixel r's centre is r + 0.5.
    let centre = n0 + (cFirst + 0.5 - m0) * slope - 0.5;
    let c = cFirst | 0;
    // Columns whose stroke has not reached the band yet.
    for (; c < cEnd && (centre + span < from - 1 || centre - span > to); c++) centre += slope;
    // ... and those that are past it (one or two more are harmless: they paint the margin).
    let stop = cEnd;
    if (slope > 0) stop = Math.min(cEnd, c + Math.ceil((to + span - centre) / slope) + 2);
    else if (slope < 0) stop = Math.min(cEnd, c + Math.ceil((centre + span - from + 1) / -slope) + 2);
    const walkFrom = c;
    for (; c < stop; c++, centre += slope) {
      let lo = Math.ceil(centre - span);
      let hi = Math.floor(centre + span);
      if (lo < loMin) lo = loMin;
      if (hi > hiMax) hi = hiMax;
      if (!(lo <= hi)) continue;
      let r = lo | 0;
      let p = (base + c + r * W) | 0;
      let d = (r - centre) * cos;
      for (; r <= hi; r++, p = (p + W) | 0, d += cos) {
        const a = d < 0 ? -d : d;
        // Within the stroke full coverage; beyond it, falling linearly to nothing at `reach`. The
        // rows lo to hi lie within `reach` of the centre line (give or take rounding, which leaves
        // a factor so near 1 that the float does not change).
        T[p] *= a > core ? edge + opacity * a : solid;
      }
    }
    walked += c - walkFrom;
  }
  return walked;
}

/** A polyline down the columns: major axis y, minor axis x. */
function strokeDown(m: Float64Array, n: Float64Array, W: number, T: Float32Array, reach: number, opacity: number, band: Band): number {
  let walked = 0;
  const last = m.length - 1;
  const forward = m[last] >= m[0];
  const { from, to } = band;
  const top = W - 1;
  const base = -band.tFrom * W;
  const core = reach - 1;
  const edge = 1 - opacity * reach;
  const solid = 1 - opacity;
  for (let s = 0; s < last; s++) {
    const i0 = forward ? s : last - s;
    const i1 = forward ? s + 1 : last - s - 1;
    const m0 = m[i0];
    const m1 = m[i1];
    const dm = m1 - m0;
    if (!(dm > 0)) continue;
    const slope = (n[i1] - n[i0]) / dm;
    const cos = 1 / Math.sqrt(1 + slope * slope);
    const span = reach / cos;
    let cFirst = Math.ceil(m0 - 0.5);
    if (cFirst < 0) cFirst = 0;
    let cEnd = Math.ceil(m1 - 0.5);
    if (cEnd > to) cEnd = to;
    if (!(cFirst < cEnd)) continue;
    let centre = n[i0] + (cFirst + 0.5 - m0) * slope - 0.5;
    let c = cFirst | 0;
    // Rows above the band.
    for (; c < from && c < cEnd; c++) centre += slope;
    const walkFrom = c;
    for (; c < cEnd; c++, centre += slope) {
      let lo = Math.ceil(centre - span);
      let hi = Math.floor(centre + span);
      if (lo < 0) lo = 0;
      if (hi > top) hi = top;
      if (!(lo <= hi)) continue;
      let r = lo | 0;
      let p = (base + c * W + r) | 0;
      let d = (r - centre) * cos;
      for (; r <= hi; r++, p++, d += cos) {
        const a = d < 0 ? -d : d;
        T[p] *= a > core ? edge + opacity * a : solid;
      }
    }
    walked += c - walkFrom;
  }
  return walked;
}

// ------------------------------------------------------------------ off the page's thread

export type MaskMessage =
  | { kind: "links"; links: LinkList }
  | { kind: "frame"; frame: MaskFrame; reuse: Uint8Array | null };
export type MaskReply =
  | { kind: "mask"; mask: Uint8Array; work: Float64Array }
  | { kind: "error"; message: string };

/**
 * Answers the view's messages: the frame's band of the mask of the links it was last given, and
 * where in the band the work lay.
 */
export function maskHost(post: (reply: MaskReply, transfer: Transferable[]) => void): (msg: MaskMessage) => void {
  let links: LinkList = { a: new Int32Array(0), b: new Int32Array(0), side: new Int8Array(0) };
  let scratch = new Float32Array(0);
  return (msg) => {
    if (msg.kind === "links") {
      links = msg.links;
      return;
    }
    try {
      const { frame } = msg;
      const rows = (frame.rowTo ?? frame.height) - (frame.rowFrom ?? 0);
      const size = frame.width * rows;
      const need = scratchSize(frame.width, rows, frame.widthPx, frame.dpr);
      if (scratch.length < need) scratch = new Float32Array(need);
      // Bands change size from frame to frame: a buffer holding the whole mask fits any of them.
      const buffer = msg.reuse && msg.reuse.buffer.byteLength >= size ? msg.reuse.buffer : new ArrayBuffer(frame.width * frame.height);
      const out = new Uint8Array(buffer, 0, size);
      const work = new Float64Array(Math.ceil(frame.height / WORK_ROWS));
      rasterizeLinks(links, frame, out, scratch, work);
      post({ kind: "mask", mask: out, work }, [buffer, work.buffer]);
    } catch (err) {
      post({ kind: "error", message: err instanceof Error ? err.message : String(err) }, []);
    }
  };
}

/**
 * Where the view is cut into `parts` bands of rows so that each holds about the same work: the
 * columns walked in each stretch of `WORK_ROWS` rows at the last frame, and each row's clearing
 * and conversion to bytes (about a twelfth of a column's cost a pixel). Returns parts + 1 row
 * indices from 0 to `height`.
 */
export function bandCuts(height: number, width: number, parts: number, work: Float64Array | null): number[] {
  const buckets = Math.ceil(height / WORK_ROWS);
  // Cost up to each stretch's end.
  const upTo = new Float64Array(buckets + 1);
  for (let b = 0; b < buckets; b++) {
    const rows = Math.min(WORK_ROWS, height - b * WORK_ROWS);
    upTo[b + 1] = upTo[b] + rows * (width / 12) + (work && work.length === buckets ? work[b] : 0);
  }
  const cuts = [0];
  let b = 0;
  for (let j = 1; j < parts; j++) {
    const target = (upTo[buckets] * j) / parts;
    while (b < buckets && upTo[b + 1] - target < target - upTo[b]) b++;
    cuts.push(Math.min(height, b * WORK_ROWS));
  }
  cuts.push(height);
  return cuts;
}

/**
 * The view cut into bands of rows, one for each of a few workers, each rasterising every link
 * into its band; the bands make up the one mask of a frame, the same bytes as one thread would
 * make. The cuts follow where the last frame's work lay. Without workers, the mask is made in
 * place.
 */
export interface MaskChannel {
  readonly parts: number;
  setLinks(links: LinkList): void;
  /**
   * The mask of one frame (a list of one); `reuse` hands back an earlier frame's to fill again. A
   * frame may be asked for before the last one is done: the workers start it as soon as they are
   * free, and the masks come in the order asked.
   */
  render(frame: MaskFrame, reuse: readonly Uint8Array[]): Promise<Uint8Array[]>;
  close(): void;
}

export function maskChannel(makeWorker: (() => Worker) | null, parts: number): MaskChannel {
  const workers: Worker[] = [];
  try {
    for (let k = 0; makeWorker && k < parts; k++) workers.push(makeWorker());
  } catch {
    for (const w of workers) w.terminate();
    workers.length = 0;
  }
  if (workers.length === 0) {
    let reply: MaskReply | null = null;
    const handle = maskHost((r) => (reply = r));
    return {
      parts: 1,
      setLinks: (links) => handle({ kind: "links", links }),
      render(frame, reuse) {
        const whole = reuse[0]?.length === frame.width * frame.height ? reuse[0] : null;
        handle({ kind: "frame", frame: { ...frame, rowFrom: 0, rowTo: frame.height }, reuse: whole });
        const r = reply!;
        return r.kind === "mask" ? Promise.resolve([r.mask]) : Promise.reject(new Error(r.message));
      },
      close() {},
    };
  }
  interface Waiting {
    mask: Uint8Array;
    width: number;
    cuts: number[];
    work: Float64Array;
    left: number;
    resolve: (m: Uint8Array[]) => void;
    reject: (e: Error) => void;
  }
  // Frames on their way, oldest first; each worker answers its frames in the order they came.
  const pending: Waiting[] = [];
  const asked: Waiting[][] = workers.map(() => []);
  // Each worker's band buffers, sent back to it with later frames.
  const pools: Uint8Array[][] = workers.map(() => []);
  let lastWork: Float64Array | null = null;
  const fail = (message: string) => {
    const lost = pending.splice(0);
    for (const list of asked) list.length = 0;
    for (const w of lost) w.reject(new Error(message));
  };
  workers.forEach((worker, k) => {
    worker.onmessage = (event: MessageEvent<MaskReply>) => {
      const w = asked[k].shift();
      if (!w) return;
      const reply = event.data;
      if (reply.kind === "error") return fail(reply.message);
      w.mask.set(reply.mask, w.cuts[k] * w.width);
      pools[k].push(reply.mask);
      if (reply.work.length === w.work.length) for (let b = 0; b < w.work.length; b++) w.work[b] += reply.work[b];
      if (--w.left === 0) {
        pending.splice(pending.indexOf(w), 1);
        lastWork = w.work;
        w.resolve([w.mask]);
      }
    };
    worker.onerror = (event) => fail(event.message || "the link rasteriser stopped");
  });
  return {
    parts: workers.length,
    setLinks(links) {
      for (const worker of workers) worker.postMessage({ kind: "links", links } satisfies MaskMessage);
    },
    render(frame, reuse) {
      return new Promise((resolve, reject) => {
        const { width, height } = frame;
        const cuts = bandCuts(height, width, workers.length, lastWork);
        const mask = reuse[0]?.length === width * height ? reuse[0] : new Uint8Array(width * height);
        const w: Waiting = { mask, width, cuts, work: new Float64Array(Math.ceil(height / WORK_ROWS)), left: workers.length, resolve, reject };
        pending.push(w);
        workers.forEach((worker, k) => {
          asked[k].push(w);
          const old = pools[k].pop() ?? null;
          const band: MaskFrame = { ...frame, rowFrom: cuts[k], rowTo: cuts[k + 1] };
          worker.postMessage({ kind: "frame", frame: band, reuse: old } satisfies MaskMessage, old ? [old.buffer] : []);
        });
      });
    },
    close() {
      for (const w of workers) w.terminate();
    },
  };
}
