// The Constellation: the vault's notes as a star map in the outline of a brain, drawn on one
// canvas. The drawing data is set up once per graph (and again when display-only links arrive);
// every frame only moves positions, curves and opacities. The pointer finds a node's core in code.
// The simulation steps in a worker: the next frame's steps overlap this frame's drawing. With
// WebGL the links are rasterised in workers of their own into alpha masks; a simulation tick is
// shown once its masks are there (its positions, links and dots together), and between two such
// ticks every display frame draws the newest one again with the twinkle, pulses and hover of now.
import { useEffect, useRef, useState } from "react";
import type { ViewContext } from "../shell/viewRegistry";
import { buildNoteGraph, type GraphEdge, type GraphNode, type LayoutNode } from "./graph";
import { layoutChannel, type FrameRequest, type LayoutChannel, type Positions } from "./layoutRunner";
import {
  addAdjacency,
  advancePulses,
  coreAt,
  curveControl,
  curveSide,
  DISPLAY_LINK_DELAY_MS,
  displayOnlyLinks,
  ellipseCurves,
  fitTransform,
  footerText,
  MAX_PULSES,
  nodeRadius,
  PULSE_LIFE_TICKS,
  SETTLE_TICKS,
  twinkle,
  zoomAt,
  type AdjacencyEntry,
  type Point,
  type Pulse,
  type Transform,
} from "./constellationScene";
import { createRenderer, deviceSize, rgb, type SceneRenderer } from "./constellationRenderer";
import { maskChannel, type MaskChannel } from "./linkRaster";
import { whenIndexLoaded } from "./indexLoaded";

const OUTLINE = rgb("#5c4629");
const LINK = rgb("#8a6b3d");
const GOLD = rgb("#e3b568");
const CORE = rgb("#fbeecf");
const HOVERED = rgb("#fde8b7");
const PULSE = rgb("#ffffff");
const LOBES = [...ellipseCurves(-160, 0, 230, 175, 64), ...ellipseCurves(160, 0, 230, 175, 64)];
const FISSURE_DASH = [6, 4] as const;
const LINK_WIDTH_PX = 1.2;
const LINK_OPACITY = 0.22;

/** A simulation tick on its way to the screen. */
interface FrameJob {
  pos: Positions;
  simTick: number;
  transform: Transform;
  width: number;
  height: number;
  dpr: number;
  masks: Uint8Array[] | null;
}

interface Scene {
  nodes: GraphNode[];
  /** The positions on screen now; the simulation itself runs in the layout worker. */
  pos: Positions;
  channel: LayoutChannel;
  links: GraphEdge[];
  adjacency: Map<string, AdjacencyEntry[]>;
  index: Map<string, number>;
  tick: number;
  pulses: Pulse[];
  transform: Transform;
  hovered: number | null;
  pointer: { x: number; y: number; inside: boolean };
  pan: { startX: number; startY: number; startTx: number; startTy: number } | null;
  drag: { index: number; moved: boolean } | null;
}

interface Tooltip {
  title: string;
  tags: string[];
  x: number;
  y: number;
}

export function ConstellationView({ ctx }: { ctx: ViewContext }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [state, setState] = useState<{ loading: boolean; error: string | null; count: number }>({
    loading: true,
    error: null,
    count: 0,
  });
  const [tooltip, setTooltip] = useState<Tooltip | null>(null);
  const openNoteRef = useRef(ctx.openNote);
  openNoteRef.current = ctx.openNote;

  useEffect(() => {
    let gone = false;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const cleanups: (() => void)[] = [];
    const fail = (err: unknown) => {
      if (!gone) setState({ loading: false, error: err instanceof Error ? err.message : String(err), count: 0 });
    };
    setState({ loading: true, error: null, count: 0 });
    setTooltip(null);

    (async () => {
      let scene: Scene;
      const channel = layoutChannel(
        typeof Worker === "undefined" ? null : () => new Worker(new URL("./layout.worker.ts", import.meta.url), { type: "module" }),
      );
      cleanups.push(() => channel.close());
      try {
        const snapshot = await whenIndexLoaded(ctx.index);
        if (gone) return;
        const graph = buildNoteGraph(snapshot.catalog);
        // The worker builds the same graph, seeds it and runs the settle steps.
        const pos = await channel.start(snapshot.catalog);
        if (gone) return;
        scene = {
          nodes: graph.nodes,
          pos,
          channel,
          links: [...graph.edges],
          adjacency: addAdjacency(graph.edges),
          index: new Map(graph.nodes.map((n, i) => [n.id, i])),
          tick: 0,
          pulses: [],
          transform: { tx: 0, ty: 0, scale: 1 },
          hovered: null,
          pointer: { x: 0, y: 0, inside: false },
          pan: null,
          drag: null,
        };
      } catch (err) {
        fail(err);
        return;
      }
      if (gone) return;
      setState({ loading: false, error: null, count: scene.nodes.length });
      // React commits the shown state on its own schedule, on a busy page several frames later.
      while (!gone && !canvasRef.current) await new Promise((r) => requestAnimationFrame(r));
      const canvas = canvasRef.current;
      const host = hostRef.current;
      if (gone || !canvas || !host) return;
      let renderer: SceneRenderer;
      try {
        renderer = createRenderer(canvas);
      } catch (err) {
        fail(err);
        return;
      }
      cleanups.push(() => renderer.dispose());
      let masks: MaskChannel | null = null;
      if (renderer.mask && typeof Worker !== "undefined") {
        // A share of the cores, leaving the page, the simulation and the GL rasteriser theirs.
        const parts = Math.max(1, Math.min(3, Math.floor((navigator.hardwareConcurrency || 2) / 3)));
        masks = maskChannel(() => new Worker(new URL("./linkRaster.worker.ts", import.meta.url), { type: "module" }), parts);
        const channel = masks;
        cleanups.push(() => channel.close());
      }
      run(scene, renderer, masks, host, canvas);
    })();

    function run(scene: Scene, renderer: SceneRenderer, masksIn: MaskChannel | null, host: HTMLDivElement, canvas: HTMLCanvasElement) {
      let masks = masksIn;
      const { nodes } = scene;
      const n = nodes.length;
      const located = () => nodes.map((node, k) => ({ ...node, x: scene.pos.posX[k], y: scene.pos.posY[k] }) as LayoutNode);
      const size = { width: host.clientWidth, height: host.clientHeight };
      scene.transform = fitTransform(located(), size.width, size.height);
      const observer = new ResizeObserver(() => {
        size.width = host.clientWidth;
        size.height = host.clientHeight;
      });
      observer.observe(host);
      cleanups.push(() => observer.disconnect());

      const radius = new Float64Array(n);
      for (let k = 0; k < n; k++) radius[k] = nodeRadius(nodes[k]);

      // Per link: its two node indices (-1 when missing) and the side its curve bows to.
      let linkA = new Int32Array(0);
      let linkB = new Int32Array(0);
      let linkSide = new Int8Array(0);
      const buildLinks = () => {
        const m = scene.links.length;
        linkA = new Int32Array(m);
        linkB = new Int32Array(m);
        linkSide = new Int8Array(m);
        scene.links.forEach((l, i) => {
          linkA[i] = scene.index.get(l.sourceId) ?? -1;
          linkB[i] = scene.index.get(l.targetId) ?? -1;
          linkSide[i] = curveSide({ id: l.sourceId }, { id: l.targetId });
        });
        scene.adjacency = addAdjacency(scene.links);
        masks?.setLinks({ a: linkA, b: linkB, side: linkSide });
      };
      buildLinks();

      // The hover disc follows pointer movements, not frames.
      const disc = { x: 0, y: 0 };
      const placeHoverDisc = () => {
        const k = scene.hovered;
        if (k === null) return;
        disc.x = scene.pos.posX[k];
        disc.y = scene.pos.posY[k];
      };
      let lastClient = { x: 0, y: 0 };
      // Where the hovered node was on screen when the pointer found it: it stays there.
      const heldAt = { x: 0, y: 0 };
      const setHover = (k: number | null) => {
        if (scene.hovered === k) return;
        scene.hovered = k;
        if (k !== null) {
          heldAt.x = scene.pos.posX[k];
          heldAt.y = scene.pos.posY[k];
        }
        placeHoverDisc();
        if (k === null) setTooltip(null);
        else setTooltip({ title: String(nodes[k].title), tags: nodes[k].tags.slice(0, 4), x: lastClient.x, y: lastClient.y });
      };

      // ---- pointer
      const toGraph = (clientX: number, clientY: number) => {
        const r = host.getBoundingClientRect();
        const { tx, ty, scale } = scene.transform;
        return { x: (clientX - r.left - tx) / scale, y: (clientY - r.top - ty) / scale };
      };
      // The core under the pointer at its last movement over the view.
      let underPointer: number | null = null;
      const coreUnder = (clientX: number, clientY: number) => {
        const g = toGraph(clientX, clientY);
        return coreAt(scene.pos.posX, scene.pos.posY, radius, g.x, g.y);
      };
      const onWindowMove = (e: PointerEvent) => {
        lastClient = { x: e.clientX, y: e.clientY };
        const g = toGraph(e.clientX, e.clientY);
        scene.pointer.x = g.x;
        scene.pointer.y = g.y;
        if (scene.drag) scene.drag.moved = true;
        if (scene.pan) {
          scene.transform = {
            ...scene.transform,
            tx: scene.pan.startTx + (e.clientX - scene.pan.startX),
            ty: scene.pan.startTy + (e.clientY - scene.pan.startY),
          };
        }
      };
      const released: number[] = [];
      const onWindowUp = () => {
        const drag = scene.drag;
        scene.pan = null;
        if (!drag) return;
        scene.drag = null;
        if (drag.moved) {
          released.push(drag.index);
        } else {
          openNoteRef.current(nodes[drag.index].id);
        }
      };
      const onHostMove = (e: PointerEvent) => {
        scene.pointer.inside = true;
        // Entering and leaving a core come before the movement itself, as they would for shapes.
        const k = coreUnder(e.clientX, e.clientY);
        if (k !== underPointer) {
          if (underPointer !== null && scene.hovered === underPointer) setHover(null);
          if (k !== null && !scene.drag) setHover(k);
          underPointer = k;
        }
        host.style.cursor = k === null ? "" : "pointer";
        if (scene.pan || scene.drag) return setHover(null);
        if (scene.hovered === null) return;
        placeHoverDisc();
        setTooltip((t) => (t ? { ...t, x: e.clientX, y: e.clientY } : t));
      };
      const onHostEnter = () => {
        scene.pointer.inside = true;
      };
      const onHostLeave = () => {
        scene.pointer.inside = false;
        underPointer = null;
        host.style.cursor = "";
        setHover(null);
      };
      const onHostDown = (e: PointerEvent) => {
        if (e.button !== 0 || scene.drag) return;
        const k = coreUnder(e.clientX, e.clientY);
        if (k !== null) {
          e.preventDefault();
          // The node jumps to the pointer at the next frame.
          const g = toGraph(e.clientX, e.clientY);
          scene.pointer.x = g.x;
          scene.pointer.y = g.y;
          scene.drag = { index: k, moved: false };
          return;
        }
        const { tx, ty } = scene.transform;
        scene.pan = { startX: e.clientX, startY: e.clientY, startTx: tx, startTy: ty };
      };
      const onWheel = (e: WheelEvent) => {
        e.preventDefault();
        const r = host.getBoundingClientRect();
        scene.transform = zoomAt(scene.transform, e.clientX - r.left, e.clientY - r.top, e.deltaY);
        const g = toGraph(lastClient.x, lastClient.y);
        scene.pointer.x = g.x;
        scene.pointer.y = g.y;
      };
      window.addEventListener("pointermove", onWindowMove);
      window.addEventListener("pointerup", onWindowUp);
      host.addEventListener("pointermove", onHostMove);
      host.addEventListener("pointerenter", onHostEnter);
      host.addEventListener("pointerleave", onHostLeave);
      host.addEventListener("pointerdown", onHostDown);
      host.addEventListener("wheel", onWheel, { passive: false });
      cleanups.push(() => {
        window.removeEventListener("pointermove", onWindowMove);
        window.removeEventListener("pointerup", onWindowUp);
        host.removeEventListener("pointermove", onHostMove);
        host.removeEventListener("pointerenter", onHostEnter);
        host.removeEventListener("pointerleave", onHostLeave);
        host.removeEventListener("pointerdown", onHostDown);
        host.removeEventListener("wheel", onWheel);
      });

      // ---- display-only links, once per load
      timer = setTimeout(() => {
        const extra = displayOnlyLinks(located(), scene.links);
        if (extra.length === 0) return;
        scene.links = [...scene.links, ...extra];
        buildLinks();
      }, DISPLAY_LINK_DELAY_MS);

      // ---- the frame loop
      const control: Point = { x: 0, y: 0 };
      const draw = (job: FrameJob) => {
        const { transform } = job;
        const tick = ++scene.tick;
        // Pulses run from the drift on, however many frames the settling took.
        if (job.simTick >= SETTLE_TICKS) {
          const hoveredLinks = scene.hovered === null ? null : (scene.adjacency.get(nodes[scene.hovered].id) ?? []);
          scene.pulses = advancePulses(scene.pulses, tick, scene.links.length, hoveredLinks);
        }
        holdHovered(job.pos);
        scene.pos = job.pos;
        const X = job.pos.posX;
        const Y = job.pos.posY;
        renderer.begin(transform, job.width, job.height, job.dpr);
        for (const [x0, y0, x1, y1, x2, y2] of LOBES) renderer.curve(x0, y0, x1, y1, x2, y2, 1.5, OUTLINE, 0.18, null);
        renderer.curve(0, -148.75, 0, 0, 0, 148.75, 1.5, OUTLINE, 0.3, FISSURE_DASH);
        if (job.masks) {
          for (const m of job.masks) renderer.mask!(m, LINK);
        } else {
          for (let i = 0; i < linkA.length; i++) {
            const a = linkA[i];
            const b = linkB[i];
            if (a < 0 || b < 0) continue;
            curveControl(X[a], Y[a], X[b], Y[b], linkSide[i], control);
            renderer.curve(X[a], Y[a], control.x, control.y, X[b], Y[b], LINK_WIDTH_PX, LINK, LINK_OPACITY, null);
          }
        }
        const hovered = scene.hovered;
        for (let k = 0; k < n; k++) {
          const x = X[k];
          const y = Y[k];
          const R = radius[k];
          const glow = twinkle(tick, k, 0.14, 0.06);
          const halo = twinkle(tick, k, 0.36, 0.14);
          const core = twinkle(tick, k, 0.92, 0.15);
          if (k === hovered) renderer.dot(x, y, 2 * R, GOLD, glow, 1.25 * R, GOLD, halo, 0.55 * R, HOVERED, core, 1);
          else renderer.dot(x, y, 2 * R, GOLD, glow, 1.25 * R, GOLD, halo, 0.55 * R, CORE, core, 0);
        }
        if (hovered !== null) renderer.circle(disc.x, disc.y, 2.2 * radius[hovered], HOVERED, 0.2, 0);
        let m = 0;
        for (const p of scene.pulses) {
          if (m >= MAX_PULSES) break;
          const i = p.edgeIndex;
          if (i >= linkA.length) continue;
          const a = linkA[i];
          const b = linkB[i];
          if (a < 0 || b < 0) continue;
          const t = (tick - p.startTick) / PULSE_LIFE_TICKS;
          if (t < 0 || t > 1) continue;
          const u = p.reverse ? 1 - t : t;
          const w = 1 - u;
          curveControl(X[a], Y[a], X[b], Y[b], linkSide[i], control);
          const px = w * w * X[a] + 2 * w * u * control.x + u * u * X[b];
          const py = w * w * Y[a] + 2 * w * u * control.y + u * u * Y[b];
          renderer.circle(px, py, 1.2 / transform.scale, PULSE, Math.sin(Math.PI * t), 0);
          m++;
        }
        renderer.end();
        // Frames drawn and the simulation tick they show: both are counted from outside.
        canvas.dataset.tick = String(tick);
        canvas.dataset.simTick = String(job.simTick);
        canvas.dataset.forces = scene.channel.kernel ? "webassembly" : "javascript";
      };

      // The worker steps tick t + 1 while the mask workers rasterise the links of tick t; tick t + 1
      // is handed to them as soon as its positions are there, so they go on to it without waiting
      // for this thread. A tick whose masks are done waits for the next display frame.
      let next: Positions | null = null;
      let simTick = 0;
      // The newest tick drawn, drawn again while no newer one is ready.
      let shown: FrameJob | null = null;
      const ready: FrameJob[] = [];
      // Ticks with the mask workers, at most two, and at most three on their way in all.
      let rasterising = 0;
      // Masks already drawn, filled again by a later frame.
      const spare: Uint8Array[][] = [];
      const ask = () => {
        const { drag, pointer } = scene;
        const request: FrameRequest = {
          settle: simTick + 1 < SETTLE_TICKS,
          released: released.splice(0),
          drag: drag ? { index: drag.index, x: pointer.x, y: pointer.y } : null,
          pointer: !drag && pointer.inside ? { x: pointer.x, y: pointer.y } : null,
          held: drag || scene.hovered === null ? null : { index: scene.hovered, x: heldAt.x, y: heldAt.y },
        };
        scene.channel.frame(request).then(
          (p) => {
            next = p;
            rasterise();
          },
          fail,
        );
      };
      // Ticks already on their way when the hover began still move the node: it is shown held.
      const holdHovered = (pos: Positions) => {
        const k = scene.hovered;
        if (k === null || scene.drag) return;
        pos.posX[k] = heldAt.x;
        pos.posY[k] = heldAt.y;
      };
      const advance = (): FrameJob => {
        const pos = next!;
        next = null;
        holdHovered(pos);
        simTick++;
        ask();
        const { width, height } = size;
        return { pos, simTick, transform: scene.transform, width, height, dpr: window.devicePixelRatio || 1, masks: null };
      };
      const rasterise = () => {
        if (!masks || rasterising >= 2 || rasterising + ready.length >= 3 || !next) return;
        const channel = masks;
        const job = advance();
        const device = deviceSize(job.width, job.height, job.dpr);
        rasterising++;
        channel
          .render(
            {
              posX: job.pos.posX,
              posY: job.pos.posY,
              transform: job.transform,
              dpr: job.dpr,
              width: device.width,
              height: device.height,
              widthPx: LINK_WIDTH_PX,
              opacity: LINK_OPACITY,
            },
            spare.pop() ?? [],
          )
          .then(
            (m) => {
              job.masks = m;
            },
            () => {
              // The links are drawn as curves from now on.
              channel.close();
              if (masks === channel) masks = null;
            },
          )
          .finally(() => {
            rasterising--;
            ready.push(job);
            rasterise();
          });
      };
      const loop = () => {
        if (gone) return;
        const job = ready.shift();
        if (job) {
          if (shown?.masks) spare.push(shown.masks);
          shown = job;
          draw(job);
        } else if (shown?.masks && shown.width === size.width && shown.height === size.height) {
          // Only the dots are drawn anew: the links' masks are on the GPU already. A resized
          // view waits for a tick rasterised at its new size.
          draw(shown);
        }
        if (masks) rasterise();
        else if (next) draw((shown = advance()));
        frame = requestAnimationFrame(loop);
      };
      draw({ pos: scene.pos, simTick: 0, transform: scene.transform, width: size.width, height: size.height, dpr: window.devicePixelRatio || 1, masks: null });
      ask();
      frame = requestAnimationFrame(loop);
    }

    return () => {
      gone = true;
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
      for (const c of cleanups) c();
    };
  }, [ctx.index, ctx.vaultPath]);

  if (state.error !== null) {
    return (
      <div className="flex h-full items-center justify-center bg-[#13213f]">
        <p className="text-sm text-[#c8d4ec]">Constellation error: {state.error}</p>
      </div>
    );
  }

  return (
    <div
      ref={hostRef}
      className="relative h-full w-full cursor-default overflow-hidden bg-[#13213f] select-none dark:bg-[#0b172e]"
      data-testid="constellation"
    >
      {state.loading ? (
        <div className="flex h-full items-center justify-center">
          <p className="text-sm text-[#c8d4ec] italic">Charting your notes…</p>
        </div>
      ) : (
        <>
          <canvas ref={canvasRef} className="absolute inset-0 h-full w-full" data-testid="constellation-canvas" />
          <div className="pointer-events-none absolute right-3 bottom-3 text-[10px] tracking-[0.2em] text-[#8a6b3d] uppercase">
            {footerText(state.count)}
          </div>
        </>
      )}
      {tooltip && (
        <div
          className="pointer-events-none fixed z-30 max-w-[320px] -translate-x-1/2 rounded-md border border-[#5c4629]/60 bg-[#2a2420]/95 px-2.5 py-1.5 font-serif text-[12px] text-[#fbeecf] backdrop-blur"
          style={{ left: tooltip.x, top: tooltip.y + 14 }}
          data-testid="constellation-tooltip"
        >
          <div className="truncate">{tooltip.title}</div>
          {tooltip.tags.length > 0 && <div className="truncate text-[10px] text-[#c9a876]">{tooltip.tags.join(" · ")}</div>}
        </div>
      )}
    </div>
  );
}
