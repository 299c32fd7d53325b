// The Constellation: the vault's notes as a star map in the outline of a brain. The scene is
// built once per graph (and when display-only links arrive); every frame only moves positions,
// curves and opacities in place.
import { useEffect, useRef, useState } from "react";
import type { ViewContext } from "../shell/viewRegistry";
import { buildNoteGraph, DRIFT_FORCES, seedBrainLayout, SETTLE_FORCES, stepForces, type GraphEdge, type GraphSimulation } from "./graph";
import {
  addAdjacency,
  advancePulses,
  curvedEdgePath,
  DISPLAY_LINK_DELAY_MS,
  displayOnlyLinks,
  fitTransform,
  footerText,
  INITIAL_SETTLE_STEPS,
  MAX_PULSES,
  nodeRadius,
  pointOnCurvedEdge,
  PULSE_LIFE_TICKS,
  repelFromPointer,
  SETTLE_TICKS,
  twinkle,
  zoomAt,
  type AdjacencyEntry,
  type Pulse,
  type Transform,
} from "./constellationScene";
import { whenIndexLoaded } from "./indexLoaded";

const SVG = "http://www.w3.org/2000/svg";

function el<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

interface Scene {
  sim: GraphSimulation;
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
  const svgRef = useRef<SVGSVGElement>(null);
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
    setState({ loading: true, error: null, count: 0 });
    setTooltip(null);

    (async () => {
      let scene: Scene;
      try {
        const snapshot = await whenIndexLoaded(ctx.index);
        if (gone) return;
        const graph = buildNoteGraph(snapshot.catalog);
        const sim = seedBrainLayout(graph);
        for (let s = 0; s < INITIAL_SETTLE_STEPS; s++) stepForces(sim, SETTLE_FORCES);
        scene = {
          sim,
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
        if (!gone) setState({ loading: false, error: err instanceof Error ? err.message : String(err), count: 0 });
        return;
      }
      if (gone) return;
      setState({ loading: false, error: null, count: scene.sim.nodes.length });
      // The svg exists once React has committed the shown state, which a frame may come before.
      while (!gone && !svgRef.current) await new Promise((r) => requestAnimationFrame(r));
      const svg = svgRef.current;
      const host = hostRef.current;
      if (gone || !svg || !host) return;
      run(scene, svg, host);
    })();

    function run(scene: Scene, svg: SVGSVGElement, host: HTMLDivElement) {
      const { sim } = scene;
      const nodes = sim.nodes;
      const rect = host.getBoundingClientRect();
      scene.transform = fitTransform(nodes, rect.width, rect.height);

      // ---- the scene, built once
      svg.replaceChildren();
      const root = el("g", {});
      const outline = el("g", { fill: "none", stroke: "#5c4629", "stroke-opacity": 0.18 });
      const lobes = [-160, 160].map((cx) => el("ellipse", { cx, cy: 0, rx: 230, ry: 175 }));
      const fissure = el("line", { x1: 0, y1: -148.75, x2: 0, y2: 148.75, "stroke-opacity": 0.3 });
      outline.append(...lobes, fissure);
      const linkLayer = el("g", { fill: "none", stroke: "#8a6b3d", "stroke-opacity": 0.22 });
      const nodeLayer = el("g", { fill: "#e3b568" });
      const circles = nodes.map((n, k) => {
        const R = nodeRadius(n);
        const outer = el("circle", { r: 2 * R, "pointer-events": "none" });
        const middle = el("circle", { r: 1.25 * R, "pointer-events": "none" });
        const core = el("circle", { r: 0.55 * R, fill: "#fbeecf", cursor: "pointer", "data-note": n.id });
        core.addEventListener("pointerenter", () => {
          if (scene.drag) return;
          setHover(k);
        });
        core.addEventListener("pointerleave", () => {
          if (scene.hovered === k) setHover(null);
        });
        core.addEventListener("pointerdown", (e) => {
          if (e.button !== 0) return;
          e.stopPropagation();
          e.preventDefault();
          scene.drag = { index: k, moved: false };
        });
        nodeLayer.append(outer, middle, core);
        return [outer, middle, core] as const;
      });
      const hoverDisc = el("circle", { fill: "#fde8b7", opacity: 0.2, "pointer-events": "none", visibility: "hidden" });
      const pulseLayer = el("g", { fill: "#ffffff", "pointer-events": "none" });
      const pool = Array.from({ length: MAX_PULSES }, () => el("circle", { r: 1.2, opacity: 0 }));
      pulseLayer.append(...pool);
      root.append(outline, linkLayer, nodeLayer, hoverDisc, pulseLayer);
      svg.append(root);

      let curves: SVGPathElement[] = [];
      const buildLinks = () => {
        curves = scene.links.map(() => el("path", {}));
        linkLayer.replaceChildren(...curves);
        scene.adjacency = addAdjacency(scene.links);
      };
      buildLinks();

      const applyTransform = () => {
        const { tx, ty, scale } = scene.transform;
        root.setAttribute("transform", `translate(${tx},${ty}) scale(${scale})`);
        outline.setAttribute("stroke-width", String(1.5 / scale));
        fissure.setAttribute("stroke-dasharray", `${6 / scale} ${4 / scale}`);
        linkLayer.setAttribute("stroke-width", String(1.2 / scale));
        for (const [, , core] of circles) core.setAttribute("stroke-width", String(1 / scale));
        for (const dot of pool) dot.setAttribute("r", String(1.2 / scale));
      };
      applyTransform();

      const placeHoverDisc = () => {
        const k = scene.hovered;
        if (k === null) return hoverDisc.setAttribute("visibility", "hidden");
        hoverDisc.setAttribute("visibility", "visible");
        hoverDisc.setAttribute("cx", String(sim.posX[k]));
        hoverDisc.setAttribute("cy", String(sim.posY[k]));
        hoverDisc.setAttribute("r", String(2.2 * nodeRadius(nodes[k])));
      };
      const setHover = (k: number | null) => {
        const prev = scene.hovered;
        if (prev === k) return;
        if (prev !== null) {
          circles[prev][2].setAttribute("fill", "#fbeecf");
          circles[prev][2].removeAttribute("stroke");
        }
        scene.hovered = k;
        if (k !== null) {
          circles[k][2].setAttribute("fill", "#fde8b7");
          circles[k][2].setAttribute("stroke", "#ffffff");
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
      let lastClient = { x: 0, y: 0 };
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
          applyTransform();
        }
      };
      const onWindowUp = () => {
        const drag = scene.drag;
        scene.pan = null;
        if (!drag) return;
        scene.drag = null;
        if (drag.moved) {
          sim.velX[drag.index] = 0;
          sim.velY[drag.index] = 0;
        } else {
          openNoteRef.current(nodes[drag.index].id);
        }
      };
      const onHostMove = (e: PointerEvent) => {
        scene.pointer.inside = true;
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
        setHover(null);
      };
      const onHostDown = (e: PointerEvent) => {
        if (e.button !== 0 || scene.drag) return;
        const { tx, ty } = scene.transform;
        scene.pan = { startX: e.clientX, startY: e.clientY, startTx: tx, startTy: ty };
      };
      const onWheel = (e: WheelEvent) => {
        e.preventDefault();
        const r = host.getBoundingClientRect();
        scene.transform = zoomAt(scene.transform, e.clientX - r.left, e.clientY - r.top, e.deltaY);
        applyTransform();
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
        const extra = displayOnlyLinks(nodes, scene.links);
        if (extra.length === 0) return;
        scene.links = [...scene.links, ...extra];
        buildLinks();
      }, DISPLAY_LINK_DELAY_MS);

      // ---- the frame loop
      const draw = () => {
        const { tick } = scene;
        for (let k = 0; k < nodes.length; k++) {
          const x = String(sim.posX[k]);
          const y = String(sim.posY[k]);
          const [outer, middle, core] = circles[k];
          outer.setAttribute("cx", x);
          outer.setAttribute("cy", y);
          outer.setAttribute("opacity", String(twinkle(tick, k, 0.14, 0.06)));
          middle.setAttribute("cx", x);
          middle.setAttribute("cy", y);
          middle.setAttribute("opacity", String(twinkle(tick, k, 0.36, 0.14)));
          core.setAttribute("cx", x);
          core.setAttribute("cy", y);
          core.setAttribute("opacity", String(twinkle(tick, k, 0.92, 0.15)));
        }
        scene.links.forEach((l, i) => {
          const a = scene.index.get(l.sourceId);
          const b = scene.index.get(l.targetId);
          if (a === undefined || b === undefined) return;
          curves[i].setAttribute("d", curvedEdgePath(nodes[a], nodes[b]));
        });
        let m = 0;
        for (const p of scene.pulses) {
          if (m >= MAX_PULSES) break;
          const l = scene.links[p.edgeIndex];
          const a = l && scene.index.get(l.sourceId);
          const b = l && scene.index.get(l.targetId);
          if (a === undefined || b === undefined) continue;
          const t = (tick - p.startTick) / PULSE_LIFE_TICKS;
          if (t < 0 || t > 1) continue;
          const pt = pointOnCurvedEdge(nodes[a], nodes[b], p.reverse ? 1 - t : t);
          const dot = pool[m++];
          dot.setAttribute("cx", String(pt.x));
          dot.setAttribute("cy", String(pt.y));
          dot.setAttribute("opacity", String(Math.sin(Math.PI * t)));
        }
        for (; m < MAX_PULSES; m++) pool[m].setAttribute("opacity", "0");
      };

      const loop = () => {
        if (gone) return;
        scene.tick++;
        const forces = scene.tick < SETTLE_TICKS ? SETTLE_FORCES : DRIFT_FORCES;
        // The dot under the pointer holds still, so a click lands on it at any frame rate.
        const held = scene.drag ? null : scene.hovered;
        const heldX = held === null ? 0 : sim.posX[held];
        const heldY = held === null ? 0 : sim.posY[held];
        stepForces(sim, forces);
        stepForces(sim, forces);
        if (held !== null) {
          sim.posX[held] = heldX;
          sim.posY[held] = heldY;
          sim.velX[held] = 0;
          sim.velY[held] = 0;
        }
        if (scene.drag) {
          const k = scene.drag.index;
          sim.posX[k] = scene.pointer.x;
          sim.posY[k] = scene.pointer.y;
          sim.velX[k] = 0;
          sim.velY[k] = 0;
        } else if (scene.pointer.inside) {
          repelFromPointer(sim, scene.pointer.x, scene.pointer.y);
        }
        const hovered = scene.hovered === null ? null : (scene.adjacency.get(nodes[scene.hovered].id) ?? []);
        scene.pulses = advancePulses(scene.pulses, scene.tick, scene.links.length, hovered);
        draw();
        frame = requestAnimationFrame(loop);
      };
      draw();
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
          <svg ref={svgRef} className="absolute inset-0 h-full w-full" />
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
