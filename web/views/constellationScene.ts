/**
 * The Constellation's frame model: ticks, pulses, display-only links, fitting, zoom and the curve
 * geometry. No DOM here; the view draws what this computes.
 */
import type { GraphEdge, GraphSimulation, LayoutNode } from "./graph";
import { graphBounds } from "./graph";

export const SETTLE_TICKS = 180;
export const PULSE_LIFE_TICKS = 38;
export const HOVER_PULSE_PERIOD = 10;
export const PULSES_PER_HOVERED_EDGE = 1;
export const AMBIENT_PULSE_PERIOD = 110;
export const MAX_PULSES = 180;
export const POINTER_REPEL_RADIUS = 90;
export const POINTER_REPEL_STRENGTH = 0.8;
export const INITIAL_SETTLE_STEPS = 60;
export const DISPLAY_LINK_DELAY_MS = 3500;
export const FIT_MARGIN = 80;
export const MAX_FIT_SCALE = 1.2;
export const MIN_SCALE = 0.15;
export const MAX_SCALE = 4;
export const ZOOM_RATE = 0.0015;

export interface Transform {
  tx: number;
  ty: number;
  scale: number;
}

export interface Pulse {
  edgeIndex: number;
  startTick: number;
  reverse: boolean;
}

export interface AdjacencyEntry {
  edgeIndex: number;
  reverseFromHere: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

export function nodeRadius(node: Pick<LayoutNode, "degree">): number {
  return 3 + Math.min(6, Math.sqrt(node.degree) * 1.4);
}

export function twinkle(tick: number, index: number, base: number, amplitude: number): number {
  return clamp(base + Math.sin(tick * 0.025 + index * 1.37) * amplitude, 0, 1);
}

/** The side a link's curve bows to: +1 when the two ids' lengths add up to an even number. */
export function curveSide(a: { id: string }, b: { id: string }): 1 | -1 {
  return (a.id.length + b.id.length) % 2 === 0 ? 1 : -1;
}

/** Writes the control point of the curve from (ax, ay) to (bx, by) into `out`. */
export function curveControl(ax: number, ay: number, bx: number, by: number, side: number, out: Point): Point {
  const dx = bx - ax;
  const dy = by - ay;
  const L = Math.hypot(dx, dy) || 1;
  out.x = (ax + bx) / 2 + (-dy / L) * 0.15 * L * side;
  out.y = (ay + by) / 2 + (dx / L) * 0.15 * L * side;
  return out;
}

function controlPoint(a: Point & { id: string }, b: Point & { id: string }): Point {
  return curveControl(a.x, a.y, b.x, b.y, curveSide(a, b), { x: 0, y: 0 });
}

export function pointOnCurvedEdge(a: Point & { id: string }, b: Point & { id: string }, t: number): Point {
  const c = controlPoint(a, b);
  const u = 1 - t;
  return { x: u * u * a.x + 2 * u * t * c.x + t * t * b.x, y: u * u * a.y + 2 * u * t * c.y + t * t * b.y };
}

/** Link k adds {k, false} to its source and {k, true} to its target. */
export function addAdjacency(links: readonly GraphEdge[]): Map<string, AdjacencyEntry[]> {
  const adj = new Map<string, AdjacencyEntry[]>();
  const add = (id: string, e: AdjacencyEntry) => {
    let list = adj.get(id);
    if (!list) adj.set(id, (list = []));
    list.push(e);
  };
  links.forEach((l, k) => {
    add(l.sourceId, { edgeIndex: k, reverseFromHere: false });
    add(l.targetId, { edgeIndex: k, reverseFromHere: true });
  });
  return adj;
}

/** The transform that shows the whole graph in a W×H view; an empty graph sits centred at 1. */
export function fitTransform(nodes: readonly Pick<LayoutNode, "x" | "y">[], W: number, H: number): Transform {
  if (nodes.length === 0) return { tx: W / 2, ty: H / 2, scale: 1 };
  const b = graphBounds(nodes);
  const w = Math.max(1, b.maxX - b.minX);
  const h = Math.max(1, b.maxY - b.minY);
  const s = Math.min((W - 2 * FIT_MARGIN) / w, (H - 2 * FIT_MARGIN) / h, MAX_FIT_SCALE);
  const scale = Math.max(MIN_SCALE, s);
  return { tx: W / 2 - ((b.minX + b.maxX) / 2) * scale, ty: H / 2 - ((b.minY + b.maxY) / 2) * scale, scale };
}

/** Wheel zoom about the pointer (px, py relative to the view). */
export function zoomAt(t: Transform, px: number, py: number, deltaY: number): Transform {
  const scale = clamp(t.scale * Math.exp(-deltaY * ZOOM_RATE), MIN_SCALE, MAX_SCALE);
  const gx = (px - t.tx) / t.scale;
  const gy = (py - t.ty) / t.scale;
  return { tx: px - gx * scale, ty: py - gy * scale, scale };
}

/** Ambient and hover pulses of one drift tick, then the expired ones dropped. */
export function advancePulses(
  pulses: Pulse[],
  tick: number,
  linkCount: number,
  hovered: readonly AdjacencyEntry[] | null,
): Pulse[] {
  if (tick < SETTLE_TICKS || linkCount === 0) return pulses;
  for (let k = 0; k < linkCount; k++) {
    if ((tick + 7 * k) % AMBIENT_PULSE_PERIOD === 0) pulses.push({ edgeIndex: k, startTick: tick, reverse: k % 2 === 0 });
  }
  if (hovered && tick % HOVER_PULSE_PERIOD === 0) {
    const spacing = Math.floor(PULSE_LIFE_TICKS / PULSES_PER_HOVERED_EDGE);
    for (const entry of hovered) {
      for (let m = 0; m < PULSES_PER_HOVERED_EDGE; m++) {
        pulses.push({ edgeIndex: entry.edgeIndex, startTick: tick + m * spacing, reverse: entry.reverseFromHere });
      }
    }
  }
  return pulses.filter((p) => p.startTick > tick - PULSE_LIFE_TICKS);
}

/** For every node without a link, one link to its nearest other node (ties: the earlier). */
export function displayOnlyLinks(nodes: readonly LayoutNode[], links: readonly GraphEdge[]): GraphEdge[] {
  if (nodes.length < 2) return [];
  const linked = new Set<string>();
  for (const l of links) {
    linked.add(l.sourceId);
    linked.add(l.targetId);
  }
  const have = new Set(links.map((l) => `${l.sourceId}\0${l.targetId}`));
  const out: GraphEdge[] = [];
  nodes.forEach((n, i) => {
    if (linked.has(n.id)) return;
    let best = -1;
    let bestD = Infinity;
    nodes.forEach((m, j) => {
      if (j === i) return;
      const d = Math.hypot(m.x - n.x, m.y - n.y);
      if (d < bestD) {
        bestD = d;
        best = j;
      }
    });
    const link = { sourceId: n.id, targetId: nodes[best].id };
    const key = `${link.sourceId}\0${link.targetId}`;
    if (have.has(key)) return;
    have.add(key);
    out.push(link);
  });
  return out;
}

/** Pushes nodes within the pointer's radius away from it (a graph point). */
export function repelFromPointer(sim: GraphSimulation, px: number, py: number): void {
  const R2 = POINTER_REPEL_RADIUS * POINTER_REPEL_RADIUS;
  for (let k = 0; k < sim.posX.length; k++) {
    const dx = sim.posX[k] - px;
    const dy = sim.posY[k] - py;
    const d2 = dx * dx + dy * dy;
    if (d2 < 0.01 || d2 >= R2) continue;
    const d = Math.sqrt(d2);
    const push = (1 - d / POINTER_REPEL_RADIUS) ** 2 * POINTER_REPEL_STRENGTH;
    sim.velX[k] += (dx / d) * push;
    sim.velY[k] += (dy / d) * push;
  }
}

/**
 * An ellipse as `segments` quadratic curves end to end (x0, y0, control, x2, y2 for each); with
 * 64 of them the drawn outline is within a hundredth of a unit of the true ellipse.
 */
export function ellipseCurves(cx: number, cy: number, rx: number, ry: number, segments: number): number[][] {
  const half = Math.PI / segments;
  const out: number[][] = [];
  for (let s = 0; s < segments; s++) {
    const a0 = 2 * half * s;
    const mid = a0 + half;
    const a1 = a0 + 2 * half;
    const k = 1 / Math.cos(half);
    out.push([
      cx + rx * Math.cos(a0),
      cy + ry * Math.sin(a0),
      cx + rx * Math.cos(mid) * k,
      cy + ry * Math.sin(mid) * k,
      cx + rx * Math.cos(a1),
      cy + ry * Math.sin(a1),
    ]);
  }
  return out;
}

/**
 * The node whose core (radius 0.55 × `radius[k]`) holds the graph point (gx, gy), or null. Where
 * cores overlap, the one painted last (the later node) is the one under the pointer.
 */
export function coreAt(posX: ArrayLike<number>, posY: ArrayLike<number>, radius: ArrayLike<number>, gx: number, gy: number): number | null {
  for (let k = posX.length - 1; k >= 0; k--) {
    const r = 0.55 * radius[k];
    const dx = gx - posX[k];
    const dy = gy - posY[k];
    if (dx * dx + dy * dy <= r * r) return k;
  }
  return null;
}

export function footerText(count: number): string {
  return `${count} notes · drag a dot · scroll to zoom`;
}
