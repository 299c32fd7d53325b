/**
 * Draws the Constellation on one <canvas>. A frame is a list of stroked quadratic curves (the
 * outline, the fissure, the links) and then a list of filled circles (the nodes' three circles,
 * the hover disc, the pulses), each with its own opacity, in painting order. Positions are graph
 * units under the view transform; stroke widths and dash lengths are screen pixels.
 *
 * WebGL 2 draws the whole frame in two instanced calls; software rendering in this engine paints
 * thousands of separate SVG or 2D-canvas shapes at a few frames per second. Where WebGL 2 is not
 * available the 2D context draws the same frame.
 *
 * A WebGL renderer also paints alpha masks of one colour (the links, rasterised elsewhere):
 * after the curves and before the circles, up to four of a colour in one pass.
 */
import type { Transform } from "./constellationScene";
import { LINK_SEGMENTS } from "./linkRaster";

export type Rgb = readonly [number, number, number];

export function rgb(hex: string): Rgb {
  const v = parseInt(hex.slice(1), 16);
  return [((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255];
}

export interface SceneRenderer {
  readonly kind: "webgl2" | "2d";
  /** Starts a frame for a view of `width`×`height` CSS pixels. */
  begin(transform: Transform, width: number, height: number, dpr: number): void;
  /** A stroked quadratic curve p0 → p2 with control point p1; `dash` = [on, off] pixels or null. */
  curve(
    x0: number,
    y0: number,
    x1: number,
    y1: number,
    x2: number,
    y2: number,
    widthPx: number,
    color: Rgb,
    opacity: number,
    dash: readonly [number, number] | null,
  ): void;
  /** A filled circle of radius `r` graph units; `strokePx` > 0 adds a white outline of that width. */
  circle(x: number, y: number, r: number, color: Rgb, opacity: number, strokePx: number): void;
  /**
   * Three circles about one centre, painted in turn (a node's glow, halo and core): the same as
   * three `circle` calls, the last of them with the outline.
   */
  dot(
    x: number,
    y: number,
    r0: number,
    color0: Rgb,
    opacity0: number,
    r1: number,
    color1: Rgb,
    opacity1: number,
    r2: number,
    color2: Rgb,
    opacity2: number,
    strokePx: number,
  ): void;
  /**
   * An alpha mask of the frame's device-pixel size (row 0 at the top) filled with `color`;
   * WebGL only. Masks are painted after the curves, in the order given.
   */
  mask?(alpha: Uint8Array, color: Rgb): void;
  end(): void;
  dispose(): void;
}

/** The drawing surface's size in device pixels for a view of `width`×`height` CSS pixels. */
export function deviceSize(width: number, height: number, dpr: number): { width: number; height: number } {
  return { width: Math.max(1, Math.round(width * dpr)), height: Math.max(1, Math.round(height * dpr)) };
}

export function createRenderer(canvas: HTMLCanvasElement): SceneRenderer {
  const gl = canvas.getContext("webgl2", { antialias: false, premultipliedAlpha: true, alpha: true, depth: false });
  if (gl) {
    try {
      return webglRenderer(canvas, gl);
    } catch {
      // A driver that cannot build the programs leaves the 2D context below.
    }
  }
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("this window cannot draw on a canvas");
  return canvasRenderer(canvas, ctx);
}

function sizeCanvas(canvas: HTMLCanvasElement, width: number, height: number, dpr: number): void {
  const { width: w, height: h } = deviceSize(width, height, dpr);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
}

// ------------------------------------------------------------------ WebGL 2

const CURVE_FLOATS = 13; // p0, p1, p2, width, dash on, dash off, r, g, b, a
// x, y, stroke, -; then radius and opacity of three layers; then the three layers' colours.
const CIRCLE_FLOATS = 21;

const CURVE_VS = `#version 300 es
layout(location=0) in vec2 ts;
layout(location=1) in vec4 p01;
layout(location=2) in vec4 p2w;
layout(location=3) in vec4 colour;
layout(location=4) in float dashOff;
uniform vec3 xf;
uniform vec2 view;
uniform float dpr;
out float vOff;
out float vAlong;
out float vHalf;
out vec2 vDash;
out vec4 vColour;
void main() {
  vec2 a = p01.xy, c = p01.zw, b = p2w.xy;
  float t = ts.x, u = 1.0 - t;
  vec2 p = u * u * a + 2.0 * u * t * c + t * t * b;
  vec2 d = 2.0 * u * (c - a) + 2.0 * t * (b - c);
  if (dot(d, d) < 1e-12) d = b - a;
  if (dot(d, d) < 1e-12) d = vec2(1.0, 0.0);
  vec2 n = normalize(vec2(-d.y, d.x));
  vHalf = p2w.z * dpr * 0.5;
  // Half a pixel beyond the stroke is the last that its edge's coverage reaches.
  float ext = vHalf + 0.5;
  vec2 s = (p * xf.z + xf.xy) * dpr + n * ts.y * ext;
  vOff = ts.y * ext;
  vAlong = t * length(b - a) * xf.z * dpr;
  vDash = vec2(p2w.w, dashOff) * dpr;
  vColour = colour;
  gl_Position = vec4(s.x / view.x * 2.0 - 1.0, 1.0 - s.y / view.y * 2.0, 0.0, 1.0);
}`;

const CURVE_FS = `#version 300 es
precision highp float;
in float vOff;
in float vAlong;
in float vHalf;
in vec2 vDash;
in vec4 vColour;
out vec4 o;
void main() {
  float cov = clamp(vHalf - abs(vOff) + 0.5, 0.0, 1.0);
  if (vDash.x > 0.0 && mod(vAlong, vDash.x + vDash.y) >= vDash.x) cov = 0.0;
  float a = vColour.a * cov;
  o = vec4(vColour.rgb * a, a);
}`;

// A circle instance is up to three concentric layers, composited in the shader in painting
// order; a layer of opacity 0 is left out. The outline belongs to the last layer.
const CIRCLE_VS = `#version 300 es
layout(location=0) in vec2 corner;
layout(location=1) in vec4 geo;
layout(location=2) in vec4 layers01;
layout(location=3) in vec2 layer2;
layout(location=4) in vec3 colour0;
layout(location=5) in vec3 colour1;
layout(location=6) in vec3 colour2;
uniform vec3 xf;
uniform vec2 view;
uniform float dpr;
out vec2 vLocal;
out vec3 vR;
out vec3 vOpacity;
out float vStroke;
out vec3 vFill0;
out vec3 vFill1;
out vec3 vFill2;
void main() {
  vR = vec3(layers01.x, layers01.z, layer2.x) * xf.z * dpr;
  vOpacity = vec3(layers01.y, layers01.w, layer2.y);
  vStroke = geo.z * dpr;
  float r = 0.0;
  if (vOpacity.x > 0.0) r = max(r, vR.x);
  if (vOpacity.y > 0.0) r = max(r, vR.y);
  if (vOpacity.z > 0.0) r = max(r, vR.z + vStroke * 0.5);
  float ext = r + 0.5;
  vLocal = corner * ext;
  vFill0 = colour0;
  vFill1 = colour1;
  vFill2 = colour2;
  vec2 s = (geo.xy * xf.z + xf.xy) * dpr + vLocal;
  gl_Position = vec4(s.x / view.x * 2.0 - 1.0, 1.0 - s.y / view.y * 2.0, 0.0, 1.0);
}`;

const CIRCLE_FS = `#version 300 es
precision highp float;
in vec2 vLocal;
in vec3 vR;
in vec3 vOpacity;
in float vStroke;
in vec3 vFill0;
in vec3 vFill1;
in vec3 vFill2;
out vec4 o;
vec4 disc(float r, vec3 fill, float dist) {
  float cov = clamp(r - dist + 0.5, 0.0, 1.0);
  return vec4(fill * cov, cov);
}
void main() {
  float dist = length(vLocal);
  vec4 c = disc(vR.x, vFill0, dist) * vOpacity.x;
  vec4 l = disc(vR.y, vFill1, dist) * vOpacity.y;
  c = l + c * (1.0 - l.a);
  if (vStroke > 0.0) {
    // The outline straddles the edge and covers the fill beneath it.
    float outer = clamp(vR.z + vStroke * 0.5 - dist + 0.5, 0.0, 1.0);
    float inner = clamp(vR.z - vStroke * 0.5 - dist + 0.5, 0.0, 1.0);
    l = vec4(vec3(1.0) * (outer - inner) + vFill2 * inner, outer) * vOpacity.z;
  } else {
    l = disc(vR.z, vFill2, dist) * vOpacity.z;
  }
  o = l + c * (1.0 - l.a);
}`;

const MASK_VS = `#version 300 es
layout(location=0) in vec2 corner;
void main() {
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

// Up to four masks of one colour in one pass: painted one over another they leave the colour at
// alpha 1 − Π(1 − aᵢ), which is what this pass paints.
const MASKS_PER_PASS = 4;
const MASK_FS = `#version 300 es
precision highp float;
uniform highp sampler2D alpha0;
uniform highp sampler2D alpha1;
uniform highp sampler2D alpha2;
uniform highp sampler2D alpha3;
uniform int count;
uniform vec3 colour;
uniform vec2 view;
out vec4 o;
void main() {
  // Row 0 of a mask is the top of the view.
  ivec2 p = ivec2(gl_FragCoord.x, view.y - gl_FragCoord.y);
  float clear = 1.0 - texelFetch(alpha0, p, 0).r;
  if (count > 1) clear *= 1.0 - texelFetch(alpha1, p, 0).r;
  if (count > 2) clear *= 1.0 - texelFetch(alpha2, p, 0).r;
  if (count > 3) clear *= 1.0 - texelFetch(alpha3, p, 0).r;
  float a = 1.0 - clear;
  o = vec4(colour * a, a);
}`;

function webglRenderer(canvas: HTMLCanvasElement, gl: WebGL2RenderingContext): SceneRenderer {
  const shader = (type: number, src: string) => {
    const s = gl.createShader(type)!;
    gl.shaderSource(s, src);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s) ?? "shader");
    return s;
  };
  const program = (vs: string, fs: string) => {
    const p = gl.createProgram()!;
    gl.attachShader(p, shader(gl.VERTEX_SHADER, vs));
    gl.attachShader(p, shader(gl.FRAGMENT_SHADER, fs));
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p) ?? "program");
    return {
      p,
      xf: gl.getUniformLocation(p, "xf"),
      view: gl.getUniformLocation(p, "view"),
      dpr: gl.getUniformLocation(p, "dpr"),
    };
  };
  const curveProgram = program(CURVE_VS, CURVE_FS);
  const circleProgram = program(CIRCLE_VS, CIRCLE_FS);
  const maskProgram = program(MASK_VS, MASK_FS);
  const maskColour = gl.getUniformLocation(maskProgram.p, "colour");
  const maskCount = gl.getUniformLocation(maskProgram.p, "count");
  gl.useProgram(maskProgram.p);
  for (let u = 0; u < MASKS_PER_PASS; u++) gl.uniform1i(gl.getUniformLocation(maskProgram.p, `alpha${u}`), u);

  const staticBuffer = (data: Float32Array) => {
    const b = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, b);
    gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
    return b;
  };
  const instanced = (loc: number, size: number, strideFloats: number, offsetFloats: number) => {
    gl.enableVertexAttribArray(loc);
    gl.vertexAttribPointer(loc, size, gl.FLOAT, false, strideFloats * 4, offsetFloats * 4);
    gl.vertexAttribDivisor(loc, 1);
  };

  const strip = new Float32Array((LINK_SEGMENTS + 1) * 4);
  for (let i = 0; i <= LINK_SEGMENTS; i++) strip.set([i / LINK_SEGMENTS, -1, i / LINK_SEGMENTS, 1], i * 4);
  const curveVao = gl.createVertexArray();
  gl.bindVertexArray(curveVao);
  staticBuffer(strip);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  const curveBuffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, curveBuffer);
  instanced(1, 4, CURVE_FLOATS, 0);
  instanced(2, 4, CURVE_FLOATS, 4);
  instanced(3, 4, CURVE_FLOATS, 8);
  instanced(4, 1, CURVE_FLOATS, 12);

  // One unit square, the corners of every circle and of the full-view mask pass.
  const square = staticBuffer(new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]));
  const squareCorners = () => {
    gl.bindBuffer(gl.ARRAY_BUFFER, square);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  };
  const circleVao = gl.createVertexArray();
  gl.bindVertexArray(circleVao);
  squareCorners();
  const circleBuffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, circleBuffer);
  instanced(1, 4, CIRCLE_FLOATS, 0);
  instanced(2, 4, CIRCLE_FLOATS, 4);
  instanced(3, 2, CIRCLE_FLOATS, 8);
  instanced(4, 3, CIRCLE_FLOATS, 12);
  instanced(5, 3, CIRCLE_FLOATS, 15);
  instanced(6, 3, CIRCLE_FLOATS, 18);
  const maskVao = gl.createVertexArray();
  gl.bindVertexArray(maskVao);
  squareCorners();
  gl.bindVertexArray(null);
  // One texture per mask of a frame, kept from frame to frame.
  const maskTextures: { texture: WebGLTexture; width: number; height: number; source: Uint8Array | null }[] = [];
  const masks: { alpha: Uint8Array; color: Rgb }[] = [];

  let curves: Float32Array<ArrayBuffer> = new Float32Array(1024 * CURVE_FLOATS);
  let circles: Float32Array<ArrayBuffer> = new Float32Array(1024 * CIRCLE_FLOATS);
  let nCurves = 0;
  let nCircles = 0;
  let xf: Transform = { tx: 0, ty: 0, scale: 1 };
  let dpr = 1;

  const grow = (a: Float32Array<ArrayBuffer>, need: number): Float32Array<ArrayBuffer> => {
    if (need <= a.length) return a;
    const b = new Float32Array(Math.max(need, a.length * 2));
    b.set(a);
    return b;
  };

  const drawMasks = () => {
    const { width, height } = canvas;
    const size = width * height;
    // A mask made for another size (the view was resized meanwhile) is left out of this frame.
    const fit = masks.filter((m) => m.alpha.length === size);
    for (let start = 0; start < fit.length; ) {
      const color = fit[start].color;
      let end = start + 1;
      while (end < fit.length && end - start < MASKS_PER_PASS && fit[end].color === color) end++;
      for (let k = start; k < end; k++) {
        gl.activeTexture(gl.TEXTURE0 + k - start);
        upload(k, fit[k].alpha);
      }
      gl.useProgram(maskProgram.p);
      gl.uniform2f(maskProgram.view, width, height);
      gl.uniform3f(maskColour, color[0], color[1], color[2]);
      gl.uniform1i(maskCount, end - start);
      gl.bindVertexArray(maskVao);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      start = end;
    }
    gl.activeTexture(gl.TEXTURE0);
  };
  /** Binds mask slot `k` to the active texture unit, holding `alpha`. */
  const upload = (k: number, alpha: Uint8Array) => {
    const { width, height } = canvas;
    let slot = maskTextures[k];
    if (!slot) {
      slot = maskTextures[k] = { texture: gl.createTexture()!, width: 0, height: 0, source: null };
      gl.bindTexture(gl.TEXTURE_2D, slot.texture);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    }
    gl.bindTexture(gl.TEXTURE_2D, slot.texture);
    // The same mask drawn again (a frame between two simulation ticks) is there already: a
    // mask's bytes never change once it is handed over.
    if (slot.source === alpha) return;
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    if (slot.width !== width || slot.height !== height) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8, width, height, 0, gl.RED, gl.UNSIGNED_BYTE, alpha);
      slot.width = width;
      slot.height = height;
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RED, gl.UNSIGNED_BYTE, alpha);
    }
    slot.source = alpha;
  };

  return {
    kind: "webgl2",
    begin(transform, width, height, ratio) {
      sizeCanvas(canvas, width, height, ratio);
      xf = transform;
      dpr = ratio;
      nCurves = 0;
      nCircles = 0;
      masks.length = 0;
    },
    curve(x0, y0, x1, y1, x2, y2, widthPx, color, opacity, dash) {
      curves = grow(curves, (nCurves + 1) * CURVE_FLOATS);
      const o = nCurves++ * CURVE_FLOATS;
      const c = curves;
      c[o] = x0;
      c[o + 1] = y0;
      c[o + 2] = x1;
      c[o + 3] = y1;
      c[o + 4] = x2;
      c[o + 5] = y2;
      c[o + 6] = widthPx;
      c[o + 7] = dash ? dash[0] : 0;
      c[o + 8] = color[0];
      c[o + 9] = color[1];
      c[o + 10] = color[2];
      c[o + 11] = opacity;
      c[o + 12] = dash ? dash[1] : 0;
    },
    circle(x, y, r, color, opacity, strokePx) {
      this.dot(x, y, 0, color, 0, 0, color, 0, r, color, opacity, strokePx);
    },
    dot(x, y, r0, color0, opacity0, r1, color1, opacity1, r2, color2, opacity2, strokePx) {
      circles = grow(circles, (nCircles + 1) * CIRCLE_FLOATS);
      const o = nCircles++ * CIRCLE_FLOATS;
      const c = circles;
      c[o] = x;
      c[o + 1] = y;
      c[o + 2] = strokePx;
      c[o + 4] = r0;
      c[o + 5] = opacity0;
      c[o + 6] = r1;
      c[o + 7] = opacity1;
      c[o + 8] = r2;
      c[o + 9] = opacity2;
      c.set(color0, o + 12);
      c.set(color1, o + 15);
      c.set(color2, o + 18);
    },
    mask(alpha, color) {
      masks.push({ alpha, color });
    },
    end() {
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      for (const [prog, vao, buffer, data, count, vertices] of [
        [curveProgram, curveVao, curveBuffer, curves, nCurves * CURVE_FLOATS, (LINK_SEGMENTS + 1) * 2],
        [circleProgram, circleVao, circleBuffer, circles, nCircles * CIRCLE_FLOATS, 4],
      ] as const) {
        if (prog === circleProgram) drawMasks();
        if (count === 0) continue;
        gl.useProgram(prog.p);
        gl.uniform3f(prog.xf, xf.tx, xf.ty, xf.scale);
        gl.uniform2f(prog.view, canvas.width, canvas.height);
        gl.uniform1f(prog.dpr, dpr);
        gl.bindVertexArray(vao);
        gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
        gl.bufferData(gl.ARRAY_BUFFER, data.subarray(0, count), gl.STREAM_DRAW);
        gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, vertices, count / (prog === curveProgram ? CURVE_FLOATS : CIRCLE_FLOATS));
      }
      gl.bindVertexArray(null);
    },
    dispose() {
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    },
  };
}

// ------------------------------------------------------------------ 2D context

function canvasRenderer(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D): SceneRenderer {
  const css = (c: Rgb) => `rgb(${Math.round(c[0] * 255)},${Math.round(c[1] * 255)},${Math.round(c[2] * 255)})`;
  let scale = 1;
  return {
    kind: "2d",
    begin(transform, width, height, dpr) {
      sizeCanvas(canvas, width, height, dpr);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.setTransform(transform.scale * dpr, 0, 0, transform.scale * dpr, transform.tx * dpr, transform.ty * dpr);
      scale = transform.scale;
    },
    curve(x0, y0, x1, y1, x2, y2, widthPx, color, opacity, dash) {
      ctx.globalAlpha = opacity;
      ctx.strokeStyle = css(color);
      ctx.lineWidth = widthPx / scale;
      ctx.setLineDash(dash ? [dash[0] / scale, dash[1] / scale] : []);
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.quadraticCurveTo(x1, y1, x2, y2);
      ctx.stroke();
    },
    circle(x, y, r, color, opacity, strokePx) {
      ctx.globalAlpha = opacity;
      ctx.fillStyle = css(color);
      ctx.beginPath();
      ctx.arc(x, y, r, 0, 2 * Math.PI);
      ctx.fill();
      if (strokePx > 0) {
        ctx.setLineDash([]);
        ctx.strokeStyle = "#ffffff";
        ctx.lineWidth = strokePx / scale;
        ctx.stroke();
      }
    },
    dot(x, y, r0, color0, opacity0, r1, color1, opacity1, r2, color2, opacity2, strokePx) {
      this.circle(x, y, r0, color0, opacity0, 0);
      this.circle(x, y, r1, color1, opacity1, 0);
      this.circle(x, y, r2, color2, opacity2, strokePx);
    },
    end() {},
    dispose() {},
  };
}
