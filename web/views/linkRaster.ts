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
  /** The mask's size in device pixels. */
  width: number;
  height: number;
  widthPx: number;
  opacity: number;
}

/**
 * Rasterises `links` into `out` (width × height alpha bytes, row-major, top row first), using
 * `scratch` (at least width × height floats) for the transmittance. Returns `out`.
 */
export function rasterizeLinks(links: LinkList, frame: MaskFrame, out: Uint8Array, scratch: Float32Array): Uint8Array {
  const { posX: X, posY: Y, transform, dpr, width: W, height: H } = frame;
  const size = W * H;
  if (out.length < size || scratch.length < size) throw new Error("mask buffers are smaller than the view");
  const T = scratch;
  T.fill(1, 0, size);
  const k = transform.scale * dpr;
  const ox = transform.tx * dpr;
  const oy = transform.ty * dpr;
  // Half the stroke plus the half pixel its edge's coverage reaches.
  const reach = (frame.widthPx * dpr) / 2 + 0.5;
  const px = new Float64Array(LINK_SEGMENTS + 1);
  const py = new Float64Array(LINK_SEGMENTS + 1);
  const control: Point = { x: 0, y: 0 };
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
    if (Math.max(y0, y1, y2) < -reach || Math.min(y0, y1, y2) > H + reach) continue;
    for (let s = 0; s <= LINK_SEGMENTS; s++) {
      const t = s / LINK_SEGMENTS;
      const u = 1 - t;
      px[s] = u * u * x0 + 2 * u * t * x1 + t * t * x2;
      py[s] = u * u * y0 + 2 * u * t * y1 + t * t * y2;
    }
    // Walk along the axis the chord runs closer to: the curve bows a fixed 0.15 of its length, so
    // its tangent stays within 17° of the chord and it never turns back along that axis.
    if (Math.abs(x2 - x0) >= Math.abs(y2 - y0)) strokePolyline(px, py, W, H, 1, W, T, reach, frame.opacity);
    else strokePolyline(py, px, H, W, W, 1, T, reach, frame.opacity);
  }
  for (let p = 0; p < size; p++) out[p] = ((1 - T[p]) * 255 + 0.5) | 0;
  return out;
}

/**
 * Strokes a polyline that is monotonic along its major axis `m`; `n` is the other axis. A pixel
 * is (major index, minor index); its place in `T` is major × majorStride + minor × minorStride.
 * Every column of pixel centres between the ends belongs to exactly one piece, so no pixel is
 * painted twice by one link.
 */
function strokePolyline(
  m: Float64Array,
  n: Float64Array,
  majorSize: number,
  minorSize: number,
  majorStride: number,
  minorStride: number,
  T: Float32Array,
  reach: number,
  opacity: number,
): void {
  const last = m.length - 1;
  const forward = m[last] >= m[0];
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
    // Pixel centres c + 0.5 in [m0, m1). Indices are clamped to the view before they are made
    // integers, so a point far outside it cannot wrap around.
    let cFirst = Math.ceil(m0 - 0.5);
    if (cFirst < 0) cFirst = 0;
    let cEnd = Math.ceil(m1 - 0.5);
    if (cEnd > majorSize) cEnd = majorSize;
    if (!(cFirst < cEnd)) continue;
    // The centre line at the first column's pixel centre, less half a pixel: the minor
    // coordinate of pixel r's centre is r + 0.5.
    let centre = n[i0] + (cFirst + 0.5 - m0) * slope - 0.5;
    const top = minorSize - 1;
    const core = reach - 1;
    const edge = 1 - opacity * reach;
    const solid = 1 - opacity;
    for (let c = cFirst | 0; c < cEnd; c++, centre += slope) {
      let lo = Math.ceil(centre - span);
      let hi = Math.floor(centre + span);
      if (lo < 0) lo = 0;
      if (hi > top) hi = top;
      if (!(lo <= hi)) continue;
      let r = lo | 0;
      let p = (c * majorStride + r * minorStride) | 0;
      let d = (r - centre) * cos;
      for (; r <= hi; r++, p = (p + minorStride) | 0, d += cos) {
        const a = d < 0 ? -d : d;
        // Within the stroke full coverage; beyond it, falling linearly to nothing at `reach`.
        if (a < reach) T[p] *= a > core ? edge + opacity * a : solid;
      }
    }
  }
}

// ------------------------------------------------------------------ off the page's thread

export type MaskMessage =
  | { kind: "links"; links: LinkList }
  | { kind: "frame"; frame: MaskFrame; reuse: Uint8Array | null };
export type MaskReply = { kind: "mask"; mask: Uint8Array } | { kind: "error"; message: string };

/** Answers the view's messages: one mask per frame, of the links it was last given. */
export function maskHost(post: (reply: MaskReply, transfer: Transferable[]) => void): (msg: MaskMessage) => void {
  let links: LinkList = { a: new Int32Array(0), b: new Int32Array(0), side: new Int8Array(0) };
  let scratch = new Float32Array(0);
  return (msg) => {
    if (msg.kind === "links") {
      links = msg.links;
      return;
    }
    try {
      const size = msg.frame.width * msg.frame.height;
      if (scratch.length < size) scratch = new Float32Array(size);
      const out = msg.reuse && msg.reuse.length === size ? msg.reuse : new Uint8Array(size);
      rasterizeLinks(links, msg.frame, out, scratch);
      post({ kind: "mask", mask: out }, [out.buffer]);
    } catch (err) {
      post({ kind: "error", message: err instanceof Error ? err.message : String(err) }, []);
    }
  };
}

/**
 * The links split over a few workers, each rasterising its share into a mask of its own; the
 * masks are painted one over another. Without workers, one mask is made in place.
 */
export interface MaskChannel {
  readonly parts: number;
  setLinks(links: LinkList): void;
  /** The masks of one frame; `reuse` hands back the masks of an earlier frame to fill again. */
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
        handle({ kind: "frame", frame, reuse: reuse[0] ?? null });
        const r = reply!;
        return r.kind === "mask" ? Promise.resolve([r.mask]) : Promise.reject(new Error(r.message));
      },
      close() {},
    };
  }
  let waiting: { masks: Uint8Array[]; left: number; resolve: (m: Uint8Array[]) => void; reject: (e: Error) => void } | null = null;
  const fail = (message: string) => {
    const w = waiting;
    waiting = null;
    w?.reject(new Error(message));
  };
  workers.forEach((worker, k) => {
    worker.onmessage = (event: MessageEvent<MaskReply>) => {
      const w = waiting;
      if (!w) return;
      if (event.data.kind === "error") return fail(event.data.message);
      w.masks[k] = event.data.mask;
      if (--w.left === 0) {
        waiting = null;
        w.resolve(w.masks);
      }
    };
    worker.onerror = (event) => fail(event.message || "the link rasteriser stopped");
  });
  return {
    parts: workers.length,
    setLinks(links) {
      // Contiguous shares of about the same number of links.
      const m = links.a.length;
      workers.forEach((worker, k) => {
        const from = Math.floor((m * k) / workers.length);
        const to = Math.floor((m * (k + 1)) / workers.length);
        const share = { a: links.a.slice(from, to), b: links.b.slice(from, to), side: links.side.slice(from, to) };
        worker.postMessage({ kind: "links", links: share } satisfies MaskMessage);
      });
    },
    render(frame, reuse) {
      return new Promise((resolve, reject) => {
        waiting = { masks: [], left: workers.length, resolve, reject };
        workers.forEach((worker, k) => {
          const old = reuse[k] ?? null;
          worker.postMessage({ kind: "frame", frame, reuse: old } satisfies MaskMessage, old ? [old.buffer] : []);
        });
      });
    },
    close() {
      for (const w of workers) w.terminate();
    },
  };
}
